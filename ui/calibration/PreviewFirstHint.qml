// The hint in the calibration step's image frame while no camera preview runs: one line, centred
// in the frame at its natural size (a frame narrower than the line lets it overhang both sides
// alike), on a dark plate that keeps it readable over the last camera picture. Display only.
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

    // Under the text (a child with a negative z is drawn below its parent).
    Rectangle {
        objectName: "preview_first_hint_plate"
        x: -14
        y: -8
        z: -1
        width: hint.width + 28
        height: hint.height + 16
        radius: 10
        color: "#0a0d14"
        border.width: 1
        border.color: "#222c3d"
    }
}
