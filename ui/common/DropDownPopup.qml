// The list of a drop-down field: a popup at the field's left edge, under or above it (the
// field's popup_y), as wide as the field's popup_width and popup_height high, closed by a click
// outside it. Its frame holds a scrolling column of DropDownRows, one per entry, 4 px in from
// the frame's edges; the scroll bars show only while the rows need more room than the popup has,
// and the list opens at its top with no row marked. A chosen row goes to the field's choose().
// Made by DropDownField only; it destroys itself once closed.
import QtQuick
import QtQuick.Controls.Basic
import Orvane.Ui

Popup {
    id: popup

    required property Item field
    property int handle: 0

    // The rows need 42 px each plus 4 px above and below, and at least 110 px of width.
    readonly property real list_height: field.count * 42 + 8
    readonly property real list_width: 118

    objectName: "drop_down_popup"
    parent: field
    x: 0
    y: field.popup_y
    width: field.popup_width
    height: field.popup_height
    padding: 0
    margins: -1
    modal: false
    focus: false
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    enter: null
    exit: null

    onClosed: {
        popup.field.popup_closed(popup)
        popup.destroy()
    }

    background: Rectangle {
        objectName: "drop_down_popup_frame"
        color: "#161e2d"
        border.width: 1
        border.color: "#34445e"
        radius: 10
    }

    contentItem: Item {
        id: view
        objectName: "drop_down_popup_view"
        clip: true

        Flickable {
            id: scroll
            objectName: "drop_down_popup_scroll"
            anchors.fill: parent
            // Scrolled by the wheel and the scroll bars, never by dragging.
            interactive: false
            boundsBehavior: Flickable.StopAtBounds
            // The rows end where the vertical scroll bar begins.
            contentWidth: Math.max(width - (verticalBar.needed ? verticalBar.width : 0), popup.list_width)
            contentHeight: Math.max(height, popup.list_height)
            contentX: 0
            contentY: 0
            ScrollBar.vertical: verticalBar
            ScrollBar.horizontal: horizontalBar

            WheelScroll {
                flickable: scroll
            }

            Column {
                x: 4
                y: 4
                width: scroll.contentWidth - 8
                spacing: 0

                Repeater {
                    model: popup.field.model
                    delegate: DropDownRow {
                        required property var modelData
                        objectName: "drop_down_row_" + index
                        width: scroll.contentWidth - 8
                        text: modelData === undefined || modelData === null ? "" : String(modelData)
                        onActivated: popup.field.choose(index)
                    }
                }
            }
        }

        ScrollBar {
            id: verticalBar
            objectName: "drop_down_popup_vertical_bar"
            readonly property bool needed: scroll.contentHeight > scroll.height
            x: view.width - width
            y: 0
            width: 14
            height: view.height - (horizontalBar.needed ? horizontalBar.height : 0)
            orientation: Qt.Vertical
            policy: needed ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            visible: needed
        }

        ScrollBar {
            id: horizontalBar
            objectName: "drop_down_popup_horizontal_bar"
            readonly property bool needed: scroll.contentWidth > scroll.width
            x: 0
            y: view.height - height
            width: view.width - (verticalBar.needed ? verticalBar.width : 0)
            height: 14
            orientation: Qt.Horizontal
            policy: needed ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            visible: needed
        }
    }
}
