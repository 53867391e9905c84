// The board status panel of the start card: the heading "BOARD-STATUS", the status row (a dot in
// the accent colour inside a faint ring of the same colour, then the status word in large type),
// the status line and the detail line. It shows only what the start card hands it; the texts are
// translated here. The rows keep their natural heights and are centred as a block between 22 px
// paddings; in a panel too low for them they start 22 px from the top.
import QtQuick
import Orvane.Ui

Rectangle {
    id: panel

    property color accent_color: "#8e98aa"
    property string status_word
    property string status_line
    property string detail_line

    readonly property real row_height: Math.max(22, word.implicitHeight)
    readonly property real content_height: heading.implicitHeight + row_height + statusLine.implicitHeight
                                           + detailLine.implicitHeight + 3 * 8
    readonly property real rows_top: 22 + Math.max(0, (height - 44 - content_height) / 2)
    // Widths the start cards share out: the widest row (texts at their natural one-line widths),
    // and the least the unbreakable parts need.
    readonly property real preferred_width: 44 + Math.max(headingMetrics.advanceWidth, 34 + wordMetrics.advanceWidth,
                                                          lineMetrics.advanceWidth, detailMetrics.advanceWidth)
    readonly property real minimum_width: 44 + Math.max(headingMetrics.advanceWidth, 34)

    implicitHeight: 44 + content_height
    implicitWidth: preferred_width
    color: "#111723"
    border.width: 1
    border.color: "#222c3d"
    radius: 16

    TextMetrics { id: headingMetrics; font: heading.font; text: heading.text }
    TextMetrics { id: wordMetrics; font: word.font; text: word.text }
    TextMetrics { id: lineMetrics; font: statusLine.font; text: statusLine.text }
    TextMetrics { id: detailMetrics; font: detailLine.font; text: detailLine.text }

    Text {
        id: heading
        objectName: "board_status_heading"
        x: 22
        y: panel.rows_top
        width: panel.width - 44
        height: implicitHeight
        clip: true
        text: Tr.t("BOARD-STATUS")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.letterSpacing: 1.5
        color: "#8a96a8"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: statusRow
        objectName: "board_status_row"
        x: 22
        y: heading.y + heading.height + 8
        width: panel.width - 44
        height: panel.row_height

        Rectangle {
            id: ring
            objectName: "board_status_ring"
            x: 0
            y: (statusRow.height - 22) / 2
            width: 22
            height: 22
            radius: 11
            border.width: 0
            color: Qt.rgba(panel.accent_color.r, panel.accent_color.g, panel.accent_color.b, 46 / 255)

            Rectangle {
                objectName: "board_status_dot"
                x: 5
                y: 5
                width: 12
                height: 12
                radius: 6
                border.width: 0
                color: panel.accent_color
            }
        }

        Text {
            id: word
            objectName: "board_status_word"
            x: 34
            y: 0
            width: Math.max(0, statusRow.width - 34)
            height: statusRow.height
            clip: true
            text: Tr.t(panel.status_word)
            textFormat: Text.PlainText
            font.family: "Orbitron"
            font.pixelSize: 30
            font.weight: Font.Bold
            color: "#ffffff"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Text {
        id: statusLine
        objectName: "board_status_line"
        x: 22
        y: statusRow.y + statusRow.height + 8
        width: panel.width - 44
        height: implicitHeight
        clip: true
        text: Tr.t(panel.status_line)
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: "#c3cede"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: detailLine
        objectName: "board_status_detail"
        x: 22
        y: statusLine.y + statusLine.height + 8
        width: panel.width - 44
        height: implicitHeight
        clip: true
        text: Tr.t(panel.detail_line)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#8a96a8"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
