// The program's push button: a rounded field with a one-line label (and an optional 16 px icon),
// primary (red), secondary (dark) or outlined (a red frame on a dark fill, a light red label). The
// button translates its label: callers give the German text. A click first takes the keyboard
// focus, then raises clicked(); Return or Space does the same while focused. A button that is not usable is dimmed
// and raises nothing, its keys pass on; it stays reachable by Tab and keeps and shows the focus
// (a click that makes it unusable, through busy, leaves the focus border on it).
import QtQuick
import Orvane.Ui

Activatable {
    id: button

    // The label's German text, translated here; a label with parts gives its template ("{}"
    // placeholders) and the parts that fill it.
    property string text
    property var parts: []
    property bool primary: false
    property bool outline: false
    // A secondary button shows its dimmed fill while busy.
    property bool busy: false
    property url icon: ""
    property int fontSize: 13
    property int fontWeight: Font.DemiBold
    property real letterSpacing: 0
    property int borderWidth: 1
    property color textColor: outline && usable ? "#ff9a9e" : "#f3f6fb"

    signal clicked()

    implicitHeight: 40
    implicitWidth: natural_width
    opacity: usable ? 1 : 0.45

    // The label as shown, in the window's language.
    readonly property string shown: label.text
    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed
    readonly property bool has_icon: icon.toString().length > 0
    // The width that shows icon and label whole: 12 px padding at each end, the 16 px icon and
    // 8 px gap when there is one, the label at its natural width.
    readonly property real natural_width: 24 + (has_icon ? 24 : 0) + label.implicitWidth

    onActivated: button.clicked()

    Rectangle {
        id: body
        objectName: "action_button_body"
        anchors.fill: parent
        radius: 10
        border.width: button.borderWidth
        color: {
            if (!button.usable || button.busy)
                return "#121823"
            if (button.primary)
                return button.pressed ? "#c93c41" : button.hovered ? "#f05a5f" : "#e5484d"
            if (button.outline)
                return button.pressed ? "#3a161b" : button.hovered ? "#2c1519" : "#1a1117"
            return button.pressed ? "#222d42" : button.hovered ? "#1e2839" : "#161e2d"
        }
        border.color: {
            if (button.activeFocus)
                return "#3ec6ff"
            if (!button.usable)
                return "#222c3d"
            if (button.primary || button.outline)
                return button.hovered ? "#f05a5f" : "#e5484d"
            return button.hovered ? "#3a4a66" : "#222c3d"
        }
        Behavior on color { ControlColorTransition {} }
        Behavior on border.color { ControlColorTransition {} }

        Accessible.role: Accessible.Button
        Accessible.name: label.text

        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            x: Math.max(12, (parent.width - implicitWidth) / 2)
            width: Math.min(implicitWidth, parent.width - 24)
            spacing: 8

            Image {
                objectName: "action_button_icon"
                visible: button.has_icon
                source: button.icon
                width: visible ? 16 : 0
                height: 16
                sourceSize: Qt.size(16, 16)
                anchors.verticalCenter: parent.verticalCenter
            }

            Text {
                id: label
                text: Tr.compose(button.text, button.parts)
                textFormat: Text.PlainText
                color: button.textColor
                font.pixelSize: button.fontSize
                font.weight: button.fontWeight
                font.letterSpacing: button.letterSpacing
                elide: Text.ElideRight
                width: Math.max(0, Math.min(implicitWidth, button.width - 24 - (button.has_icon ? 24 : 0)))
                height: button.height
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: button.usable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activate()
    }
}
