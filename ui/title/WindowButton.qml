// One window button of the title bar: a rounded field with its symbol. A click takes the focus
// first, then raises activated(); Return or Space does the same while focused.
import QtQuick
import QtQuick.Layouts
import Orvane.Ui

Activatable {
    id: button

    property string symbol
    property string accessibleLabel
    property bool danger: false

    Layout.fillWidth: true
    Layout.preferredWidth: symbolText.implicitWidth + 32
    Layout.preferredHeight: 36
    implicitHeight: 36

    Rectangle {
        id: body
        objectName: button.objectName + "_body"
        anchors.fill: parent
        radius: 10
        border.width: 1
        color: button.danger
               ? (touch.pressed ? "#c93c41" : touch.containsMouse ? "#f05a5f" : "#e5484d")
               : (touch.pressed ? "#222d42" : touch.containsMouse ? "#1e2839" : "#161e2d")
        border.color: button.activeFocus ? "#3ec6ff"
                      : button.danger ? (touch.containsMouse ? "#f05a5f" : "#e5484d")
                      : (touch.containsMouse ? "#3a4a66" : "#222c3d")
        Behavior on color { ControlColorTransition {} }
        Behavior on border.color { ControlColorTransition {} }
        Accessible.role: Accessible.Button
        Accessible.name: Tr.t(button.accessibleLabel)

        Text {
            id: symbolText
            anchors.centerIn: parent
            height: 36
            text: Tr.t(button.symbol)
            textFormat: Text.PlainText
            color: "#f3f6fb"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activate()
    }
}
