// One entry of the navigation column: a 44 px rounded box (192 px wide, 48 px compact) with the
// red indicator bar while current, the icon (and in the wide form the label). While interactive,
// a click (after taking the keyboard focus) or Return/Space while focused raises activated();
// otherwise a press still takes the focus and keys pass on.
import QtQuick
import Orvane.Ui

Activatable {
    id: entry

    required property string label
    required property string motif
    required property bool compact
    required property bool current
    required property bool interactive

    readonly property bool hovered: touch.containsMouse && entry.interactive

    width: compact ? 48 : 192
    height: 44
    usable: interactive

    Rectangle {
        id: box
        objectName: entry.objectName + "_box"
        anchors.fill: parent
        radius: 10
        border.width: 0
        color: entry.current ? "#1b2436" : entry.hovered ? "#151c2a" : "#00000000"
        Behavior on color { ControlColorTransition {} }
        Accessible.role: Accessible.Button
        Accessible.name: Tr.t(entry.label)

        Rectangle {
            objectName: entry.objectName + "_indicator"
            x: 0
            y: 11
            width: 3
            height: 22
            radius: 2
            color: entry.current ? "#e5484d" : "#00000000"
        }

        Loader {
            active: entry.compact
            sourceComponent: NavIcon {
                motif: entry.motif
                current: entry.current
                hovered: entry.hovered
            }
        }

        Loader {
            active: !entry.compact
            sourceComponent: NavIconLabelled {
                motif: entry.motif
                label: entry.label
                current: entry.current
                hovered: entry.hovered
            }
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: entry.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onPressed: entry.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: entry.activate()
    }
}
