// A check row (the calibration check lists, the consent page's acceptance): a 48 px rounded
// field holding a 22 px check box (with its check mark while ticked) and a one-line label, elided
// when short of room. While usable, a click first takes the keyboard focus, then raises
// toggled(); Return or Space do the same while the row has the focus. An unusable row is drawn at
// half opacity and takes neither clicks nor keys, but keeps its tick and can still take the focus.
import QtQuick
import Orvane.Ui

Activatable {
    id: row

    property string text
    property bool checked: false

    signal toggled()

    // 14 px padding at each end, the 22 px box and 12 px to the label.
    readonly property real natural_width: 62 + label.implicitWidth
    readonly property bool hovered: touch.containsMouse

    implicitWidth: natural_width
    implicitHeight: 48
    opacity: usable ? 1 : 0.5

    onActivated: row.toggled()

    Rectangle {
        objectName: "check_row_box"
        anchors.fill: parent
        radius: 12
        border.width: 2
        color: {
            if (!row.usable)
                return "#10151f"
            if (row.hovered)
                return row.checked ? "#123326" : "#1a2233"
            return row.checked ? "#0f2a20" : "#141b28"
        }
        border.color: row.checked ? "#3ddc97" : row.hovered && row.usable ? "#3a4a66" : "#263146"
        Behavior on color { RowColorTransition {} }
        Behavior on border.color { RowColorTransition {} }

        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: row.checked
        Accessible.name: label.text

        Rectangle {
            objectName: "check_row_square"
            x: 14
            y: 13
            width: 22
            height: 22
            radius: 6
            border.width: 2
            color: row.checked ? "#3ddc97" : "transparent"
            border.color: row.checked ? "#3ddc97" : "#5f6b7e"

            Loader {
                active: row.checked
                sourceComponent: CheckMarkBadge { objectName: "check_row_mark" }
            }
        }

        Text {
            id: label
            objectName: "check_row_label"
            x: 48
            y: 0
            width: Math.max(0, row.width - 62)
            height: 48
            text: Tr.t(row.text)
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: row.checked ? "#dff8ec" : "#d2d9e6"
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: row.usable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.activate()
    }
}
