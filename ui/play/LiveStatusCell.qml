// One card of the live status strip: a caption, and a value line with a coloured dot in front.
// An interactive card shows the hover colours and the pointing hand and raises activated() on a
// click. The strip sets its place and size; the card reports the sizes its content asks for.
import QtQuick
import Orvane.Ui

Rectangle {
    id: cell

    property string label
    property string value
    property color dot_color: "#8a96a8"
    property bool interactive: false

    signal activated()

    readonly property bool hovered: interactive && touch.containsMouse
    readonly property real row_height: Math.max(9, valueText.implicitHeight)
    readonly property real content_height: caption.implicitHeight + 8 + row_height
    // Widths the strip's layouts share out: the caption is never cut short, the value is elided.
    readonly property real preferred_width: 32 + Math.max(caption.implicitWidth, 18 + valueText.implicitWidth)
    readonly property real minimum_width: 32 + Math.max(caption.implicitWidth, 18)

    implicitHeight: Math.max(92, 16 + content_height + 16)
    implicitWidth: preferred_width
    radius: 14
    border.width: 1
    color: hovered ? "#172033" : "#111723"
    border.color: hovered ? "#34445e" : "#222c3d"
    Behavior on color { ControlColorTransition {} }
    Behavior on border.color { ControlColorTransition {} }

    Text {
        id: caption
        objectName: "caption"
        x: 16
        y: (cell.height - cell.content_height) / 2
        width: cell.width - 32
        height: implicitHeight
        clip: true
        text: Tr.t(cell.label)
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.letterSpacing: 1.5
        color: "#8a96a8"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: valueRow
        x: 16
        y: caption.y + caption.height + 8
        width: cell.width - 32
        height: cell.row_height

        Rectangle {
            objectName: "dot"
            x: 0
            y: (valueRow.height - 9) / 2
            width: 9
            height: 9
            radius: 5
            border.width: 0
            color: cell.dot_color
        }

        Text {
            id: valueText
            objectName: "value"
            x: 18
            y: 0
            width: Math.max(0, valueRow.width - 18)
            height: valueRow.height
            text: Tr.t(cell.value)
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: "#eef2f8"
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: cell.interactive
        hoverEnabled: true
        cursorShape: cell.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: cell.activated()
    }
}
