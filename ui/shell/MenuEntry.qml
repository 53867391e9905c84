// One entry of the application menu: a 40 px row with its translated label at x 12, highlighted
// (#2a2e3a) under the pointer. A click (after taking the keyboard focus) or Return/Space while
// focused raises clicked(); other keys pass on.
import QtQuick
import Orvane.Ui

Activatable {
    id: entry

    property string label

    signal clicked()

    width: 252
    height: 40
    implicitHeight: 40

    onActivated: entry.clicked()

    Rectangle {
        objectName: entry.objectName + "_box"
        anchors.fill: parent
        radius: 8
        border.width: 0
        color: touch.containsMouse ? "#2a2e3a" : "#00000000"
        Accessible.role: Accessible.Button
        Accessible.name: caption.text

        Text {
            id: caption
            x: 12
            y: (40 - height) / 2
            text: Tr.t(entry.label)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#e1e6ee"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.activate()
    }
}
