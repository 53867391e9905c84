// "Noch nicht kalibriert", centred in a camera tile's picture area (area_width × area_height) at
// its natural size, in the window's default font. Takes no input.
import QtQuick
import Orvane.Ui

Text {
    property real area_width: 0
    property real area_height: 0

    objectName: "not_calibrated_badge"
    x: (area_width - width) / 2
    y: (area_height - height) / 2
    width: implicitWidth
    height: implicitHeight
    text: Tr.t("Noch nicht kalibriert")
    textFormat: Text.PlainText
    color: "#8a96a8"
    verticalAlignment: Text.AlignVCenter
    maximumLineCount: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
