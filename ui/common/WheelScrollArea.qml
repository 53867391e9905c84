// A scroll area scrolled by the mouse wheel and its scroll bar, never by dragging the content.
// The standard vertical scroll bar (14 px at the right edge) shows only while the content is
// taller than the area; there is no horizontal one. Children go into the scrolled content; a
// control in it that takes the keyboard focus is scrolled into view.
import QtQuick
import QtQuick.Controls.Basic
import Orvane.Ui

Item {
    id: area

    property alias contentWidth: flick.contentWidth
    property alias contentHeight: flick.contentHeight
    property alias contentY: flick.contentY
    // The names of the scrolled view and of its bar, for the holder to tell them apart.
    property string flickable_name: "scroll_flickable"
    property string bar_name: "scroll_bar"
    readonly property bool scrollable: flick.contentHeight > flick.height
    default property alias content: flick.flickableData

    clip: true

    Flickable {
        id: flick
        objectName: area.flickable_name
        anchors.fill: parent
        interactive: false
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: bar

        WheelScroll {
            flickable: flick
        }

        FocusReveal {
            flickable: flick
            content: flick.contentItem
        }
    }

    ScrollBar {
        id: bar
        objectName: area.bar_name
        x: area.width - width
        y: 0
        width: 14
        height: area.height
        orientation: Qt.Vertical
        policy: area.scrollable ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        visible: area.scrollable
    }
}
