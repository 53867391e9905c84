// One point button "P1" … "P4" of the manual editor's side panel: red while its point is the
// selected one, lighter under the pointer. A click raises picked(); while the editor is busy the
// button is dimmed to 0.4 and ignores the pointer.
import QtQuick
import Orvane.Ui

Item {
    id: marker

    required property int index
    property bool selected: false
    property bool busy: false
    readonly property string label: Tr.t("P" + (index + 1))

    signal picked()

    implicitWidth: Math.max(46, caption.implicitWidth)
    implicitHeight: 38
    opacity: busy ? 0.4 : 1.0

    Rectangle {
        objectName: "point_button_body_" + marker.index
        anchors.fill: parent
        radius: 11
        color: marker.selected ? "#bb2935" : touch.containsMouse ? "#303747" : "#222632"

        Text {
            id: caption
            x: (marker.width - width) / 2
            y: (38 - height) / 2
            width: implicitWidth
            height: implicitHeight
            text: Tr.t(marker.label)
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#edf1fa"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        MouseArea {
            id: touch
            anchors.fill: parent
            enabled: !marker.busy
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: marker.picked()
        }
    }
}
