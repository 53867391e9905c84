// A drop-down: the 40 px field that shows the chosen entry of `model` (translated; while
// current_index is -1 or past the end the dimmed placeholder, when the holder gives one) and
// opens the list of all entries (DropDownPopup) under or above itself. A click or Return opens a fresh list (closing the one still open); the arrow
// keys step current_index and raise selected() even when the index stays; choosing a row of the
// list sets current_index, raises selected() and closes the list; Escape closes it unchanged. A
// holder links current_index to a root property by binding it and writing the root property in
// onIndex_written: the field reports every new index there before it raises selected(), so the
// holder's handler reads the new index from the root. While not usable the field is dimmed and
// takes neither keys nor clicks, but stays reachable by Tab and keeps the focus; a pointer resting
// on it shows `reason` (why it cannot be used, when the holder gives one).
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Orvane.Ui

FocusScope {
    id: field

    property var model: []
    property int current_index: -1
    property real popup_width: width
    // False: dimmed, no list, the keys pass on; the focus stays.
    property bool usable: true
    // Why the field cannot be used (German, translated when shown); empty: nothing is said.
    property string reason: ""
    // Shown dimmed (German, translated) while no entry is chosen; empty: the field stays blank.
    property string placeholder: ""

    // The handle of the list this field opened last (0: none). A list closed by a click outside
    // leaves its handle here; closing it again does nothing.
    property int popup_handle: 0

    signal index_written(int index)
    signal selected()

    readonly property int count: model ? model.length : 0
    readonly property string current_text: current_index >= 0 && current_index < count
                                           ? Tr.t(String(model[current_index])) : ""

    // The field's top edge in window coordinates, taken when the list opens and again when the
    // window's height or the entries change.
    property real anchor_y: 0
    readonly property real window_height: Window.height
    // Room under the field (12 px margin at the window's bottom) and above it (below the 62 px
    // reserve at the window's top).
    readonly property real space_below: Math.max(window_height - anchor_y - 40 - 12, 0)
    readonly property real space_above: Math.max(anchor_y - 62, 0)
    // At most six rows of 42 px plus 4 px above and below, never more than the larger room.
    readonly property real popup_height: Math.min(Math.min(count, 6) * 42 + 8, Math.max(space_above, space_below))
    // 4 px under the field when the list fits there or there is no more room above; else it ends
    // 4 px above the field.
    readonly property real popup_y: space_below >= popup_height || space_below >= space_above ? 44 : -4 - popup_height

    property DropDownPopup open_popup: null
    property int last_handle: 0

    function refresh_anchor() {
        anchor_y = field.mapToItem(null, 0, 0).y
    }

    // Opens a fresh list (a click gives the field the keyboard focus first).
    function open_list(by_click) {
        if (!field.usable)
            return
        if (by_click)
            field.forceActiveFocus(Qt.MouseFocusReason)
        if (popup_handle !== 0) {
            const previous = popup_handle
            popup_handle = 0
            close_handle(previous)
        }
        refresh_anchor()
        last_handle += 1
        const popup = listComponent.createObject(field, { field: field, handle: last_handle })
        open_popup = popup
        popup_handle = last_handle
        popup.open()
    }

    function close_handle(handle) {
        if (open_popup !== null && open_popup.handle === handle)
            open_popup.close()
    }

    function write_index(index) {
        field.index_written(index)
        if (field.current_index !== index)
            field.current_index = index
    }

    // A row of the list was chosen: the index first, then selected(), then the list closes.
    function choose(index) {
        write_index(index)
        field.selected()
        const handle = popup_handle
        popup_handle = 0
        if (handle !== 0)
            close_handle(handle)
    }

    function popup_closed(popup) {
        if (open_popup === popup)
            open_popup = null
    }

    onWindow_heightChanged: refresh_anchor()
    onCountChanged: refresh_anchor()
    Component.onCompleted: refresh_anchor()
    Component.onDestruction: {
        if (open_popup !== null)
            open_popup.close()
    }

    implicitHeight: 40
    height: 40
    activeFocusOnTab: true
    opacity: usable ? 1.0 : 0.5

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape && field.popup_handle !== 0) {
            // The open list closes; the choice stays.
            event.accepted = true
            const handle = field.popup_handle
            field.popup_handle = 0
            field.close_handle(handle)
        } else if (!field.usable) {
            event.accepted = false
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            field.open_list(false)
        } else if (event.key === Qt.Key_Down) {
            event.accepted = true
            field.write_index(Math.min(field.count - 1, field.current_index + 1))
            field.selected()
        } else if (event.key === Qt.Key_Up) {
            event.accepted = true
            field.write_index(Math.max(field.current_index - 1, 0))
            field.selected()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        id: box
        objectName: "drop_down_box"
        x: 0
        y: 0
        width: field.width
        height: 40
        radius: 10
        border.width: 1
        color: touch.containsMouse && field.usable ? "#1e2839" : "#161e2d"
        border.color: field.activeFocus ? "#3ec6ff" : touch.containsMouse && field.usable ? "#3a4a66" : "#222c3d"

        Accessible.role: Accessible.ComboBox
        Accessible.name: field.current_text
        Accessible.description: field.current_text

        Text {
            objectName: "drop_down_text"
            x: 12
            y: (40 - height) / 2
            width: Math.max(0, field.width - 40)
            height: implicitHeight
            readonly property bool placeholder_shown: field.current_text.length === 0
            text: placeholder_shown ? Tr.t(field.placeholder) : field.current_text
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: placeholder_shown ? "#7c8799" : "#e8ecf1"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Image {
            objectName: "drop_down_chevron"
            x: field.width - 28
            y: 11
            width: 20
            height: 20
            source: "qrc:/orv/images/chevron_down.svg"
            sourceSize: Qt.size(20, 20)
            Accessible.role: Accessible.Graphic
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: field.usable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: field.open_list(true)
    }

    ToolTip {
        objectName: "drop_down_reason"
        visible: !field.usable && field.reason.length > 0 && (touch.containsMouse || field.activeFocus)
        delay: 300
        text: Tr.t(field.reason)
    }

    Component {
        id: listComponent
        DropDownPopup {}
    }
}
