// A card of the settings, legal and help pages: a rounded panel (#111723 with a 1 px #222c3d
// border, radius 16) whose children stand in one column 20 px inside it, 12 px apart. The card is
// as high as its column plus 20 above and below; a child of no height (an absent conditional
// part) takes neither room nor a gap.
import QtQuick
import Orvane.Ui

Rectangle {
    id: card

    default property alias content: column.data
    // The width of the card's texts and rows.
    readonly property real inner_width: width - 40

    implicitHeight: column.height + 40
    color: "#111723"
    border.width: 1
    border.color: "#222c3d"
    radius: 16

    Column {
        id: column
        x: 20
        y: 20
        width: card.inner_width
        spacing: 12
    }
}
