// One entry of a drop-down list: a 42 px rounded box with the entry's text (translated),
// centred while it fits between the 12 px paddings and cut with an ellipsis when it does not. It
// lights up under the pointer, darkens while pressed and shows a bright border while it has the
// keyboard focus; no row marks the current entry. A click (after taking the focus), Return or
// Space raises activated(); other keys pass on.
import QtQuick
import Orvane.Ui

Activatable {
    id: row

    required property int index
    property string text

    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed

    height: 42
    implicitHeight: 42

    Rectangle {
        id: frame
        objectName: "drop_down_row_frame"
        anchors.fill: parent
        radius: 10
        border.width: 1
        color: row.pressed ? "#222d42" : row.hovered ? "#1e2839" : "#161e2d"
        border.color: row.activeFocus ? "#3ec6ff" : row.hovered ? "#3a4a66" : "#222c3d"
        Behavior on color { ControlColorTransition {} }
        Behavior on border.color { ControlColorTransition {} }

        Accessible.role: Accessible.Button
        Accessible.name: label.text
    }

    Text {
        id: label
        objectName: "drop_down_row_label"
        x: Math.max(12, (row.width - width) / 2)
        y: 0
        width: Math.max(0, Math.min(implicitWidth, row.width - 24))
        height: 42
        text: Tr.t(row.text)
        textFormat: Text.PlainText
        color: "#f3f6fb"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.letterSpacing: 0
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.activate()
    }
}
