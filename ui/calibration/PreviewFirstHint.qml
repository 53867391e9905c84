// The hint in the calibration step's empty image frame while no camera preview runs: one line,
// centred in the frame at its natural size (a frame narrower than the line lets it overhang both
// sides alike). Display only.
import QtQuick
import Orvane.Ui

Text {
    id: hint

    // The frame the hint is centred in.
    property real frame_width: parent ? parent.width : 0
    property real frame_height: 270

    objectName: "preview_first_hint"
    x: (frame_width - width) / 2
    y: (frame_height - height) / 2
    width: implicitWidth
    height: implicitHeight
    text: Tr.t("Zuerst Kameras auswählen und die Vorschau starten")
    textFormat: Text.PlainText
    color: "#c4c9d8"
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
