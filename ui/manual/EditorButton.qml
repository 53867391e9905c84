// The manual editor's button: a dark rounded field (lighter under the pointer) with a centred
// one-line label. Disabled it is dimmed to 0.4 (unless `dims` is off) and ignores the pointer; a
// click raises clicked(). It takes no keyboard focus. The instance sets its size.
import QtQuick
import Orvane.Ui

Item {
    id: button

    property string text
    property color fill: "#222632"
    property color hover_fill: "#303747"
    property bool dims: true

    readonly property bool hovered: touch.containsMouse
    // The label as shown (translated).
    readonly property string shown: label.text

    signal clicked()

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    opacity: enabled || !dims ? 1.0 : 0.4

    Accessible.role: Accessible.Button
    Accessible.name: label.text

    Rectangle {
        objectName: "editor_button_body"
        anchors.fill: parent
        radius: 11
        color: button.hovered ? button.hover_fill : button.fill

        Text {
            id: label
            x: (button.width - width) / 2
            y: (button.height - height) / 2
            width: implicitWidth
            height: implicitHeight
            text: Tr.t(button.text)
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#edf1fa"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        MouseArea {
            id: touch
            anchors.fill: parent
            enabled: button.enabled
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }
}
