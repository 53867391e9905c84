// The label of a hovered camera tile's picture: what a click does, "Vergrößern" while the tiles
// are live, else "Nachkalibrieren". Centred in the picture area at its natural size; the click
// itself belongs to the tile's touch area above it.
import QtQuick
import Orvane.Ui

Text {
    property bool live: false
    property real area_width: 0
    property real area_height: 0

    objectName: "tile_action"
    x: (area_width - width) / 2
    y: (area_height - height) / 2
    width: implicitWidth
    height: implicitHeight
    text: Tr.t(live ? "Vergrößern" : "Nachkalibrieren")
    textFormat: Text.PlainText
    color: "#ffffff"
    font.pixelSize: 14
    font.weight: Font.DemiBold
    verticalAlignment: Text.AlignVCenter
    maximumLineCount: 1
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
