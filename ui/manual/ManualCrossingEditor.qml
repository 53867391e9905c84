// The manual crossing editor: the user places the four wire crossings of the double ring of one
// camera on its picture. Header (camera, title, cancel), a scrolling body with the board view on
// the left and the side panel (magnifier, point buttons, nudge pad, help) on the right, and the
// footer (status line, confirmation, save).
//
// The inputs are bound by ManualCalibrationDialog and never written here; the points stay in the
// root's model: every move is raised as point_moved(index, x, y) (the root's handler limits and
// stores it) and a finished edit as preview_requested(). The editor keeps only the selection, the
// two toggles and the drag flag; all of them start afresh with every opening.
import QtQuick
import Orvane.Ui

Rectangle {
    id: editor

    // Inputs.
    property bool busy: false
    property int camera_index: 0
    property bool camera_sequence: false
    property bool editing_saved: false
    property bool preview_current: false
    property string overlay_image: ""
    property string camera_image: ""
    property int image_width: 1280
    property int image_height: 720
    property var points: null
    property string status_text: ""

    // What the user is editing.
    property int selected: 0
    property bool confirmed: false
    property bool spider_visible: true
    property bool moved: false

    // The picture's size in pixels, at least 1 so that a step never divides by zero.
    readonly property int size_x: Math.max(1, image_width)
    readonly property int size_y: Math.max(1, image_height)

    // Bumped whenever a row of `points` changes, so that the bindings reading rows follow.
    property int points_revision: 0
    readonly property int point_count: { points_revision; return points ? points.count : 0 }
    readonly property real selected_x: point_x(selected)
    readonly property real selected_y: point_y(selected)
    readonly property string selected_label: { points_revision; return row_text(selected, "label") }

    // Side panel width S, its inner width P and the magnifier height M.
    readonly property int side_width: width >= 1000 ? 302 : 272
    readonly property int side_inner: side_width - 32
    readonly property int magnifier_height: Math.max(144, Math.min(238, height - 550))
    readonly property real body_height: height - 160

    signal finished(bool commit)
    signal point_moved(int index, real x, real y)
    signal preview_requested()

    function row_value(index, role) {
        if (!points || index < 0 || index >= points.count)
            return undefined
        return points.get(index)[role]
    }
    function point_x(index) {
        points_revision
        const v = Number(row_value(index, "x"))
        return isFinite(v) ? v : 0
    }
    function point_y(index) {
        points_revision
        const v = Number(row_value(index, "y"))
        return isFinite(v) ? v : 0
    }
    function row_text(index, role) {
        const v = row_value(index, role)
        return v === undefined || v === null ? "" : String(v)
    }

    // Moves the selected point by dx, dy picture pixels: the move first, then the request for a
    // new spider.
    function nudge(dx, dy) {
        confirmed = false
        point_moved(selected, selected_x + dx / size_x, selected_y + dy / size_y)
        preview_requested()
    }

    // Gives the keys 1–4 and the arrows to the editor.
    function take_keys() {
        key_scope.forceActiveFocus(Qt.OtherFocusReason)
    }

    objectName: "manual_crossing_editor"
    color: "#0c0e14"

    Connections {
        target: editor.points
        ignoreUnknownSignals: true
        function onDataChanged() { editor.points_revision++ }
        function onModelReset() { editor.points_revision++ }
        function onRowsInserted() { editor.points_revision++ }
        function onRowsRemoved() { editor.points_revision++ }
        function onCountChanged() { editor.points_revision++ }
    }

    // Takes every pointer event over the editor, so that nothing reaches the page underneath.
    DialogBackdrop {
        blocker_name: "editor_blocker"
        anchors.fill: parent
        color: "transparent"
    }

    FocusScope {
        id: key_scope
        objectName: "editor_key_scope"
        anchors.fill: parent
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            event.accepted = false
            if (editor.busy)
                return
            const digit = ["1", "2", "3", "4"].indexOf(event.text)
            if (digit >= 0) {
                editor.selected = digit
                event.accepted = true
                return
            }
            const steps = {}
            steps[Qt.Key_Left] = [-1, 0]
            steps[Qt.Key_Right] = [1, 0]
            steps[Qt.Key_Up] = [0, -1]
            steps[Qt.Key_Down] = [0, 1]
            const step = steps[event.key]
            if (step !== undefined) {
                event.accepted = true
                editor.nudge(step[0], step[1])
            }
        }
    }

    EditorHeader {
        objectName: "editor_header"
        x: 16
        y: 16
        width: editor.width - 32
        height: 48
        editor: editor
    }

    WheelScrollArea {
        id: body
        objectName: "body_scroll_view"
        x: 16
        y: 76
        width: editor.width - 32
        height: editor.body_height
        contentWidth: content.width
        contentHeight: content.height

        Item {
            id: content
            objectName: "body_content"
            width: editor.width - 48
            height: Math.max(editor.body_height, 430)

            BoardViewPanel {
                objectName: "board_view_panel"
                x: 0
                y: 0
                width: content.width - 18 - editor.side_width
                height: content.height
                editor: editor
            }

            SidePanel {
                objectName: "side_panel"
                x: content.width - editor.side_width
                y: 0
                width: editor.side_width
                height: content.height
                editor: editor
            }
        }
    }

    EditorFooter {
        objectName: "editor_footer"
        x: 16
        y: editor.height - 72
        width: editor.width - 32
        height: 56
        editor: editor
    }
}
