// The board control bar of the title bar: three 36 px buttons side by side, 8 px apart, in a
// strip as wide as the root's panel_width that ends 242 px before the window's right edge. The
// board button (red while the board is stopped) starts or stops the board through the root's
// toggle_board; "Reset · neue Referenz" takes the current pictures as the new empty-board
// reference (reset_reference); "Schnellkalibrierung" starts the quick calibration. Below a window
// width of 1000 the labels are short ("Start"/"Stopp", "Reset", "Kalibrieren"). The board button
// rests while a command runs, the board still needs setting up or the set-up flow is open; the
// other two work only on a board that runs beyond the camera preview (BoardToolsReason, under the
// bar, says why while they are off).
import QtQuick
import QtQuick.Layouts
import Orvane.Ui

Item {
    id: bar

    required property RootState root

    readonly property bool long_labels: root.window_width >= 1000
    readonly property bool tools_enabled: !root.busy && root.board_running && !root.preview_only

    objectName: "board_control_bar"
    x: root.window_width - 242 - root.panel_width
    y: 9
    width: root.panel_width
    height: 36

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 8

        ActionButton {
            objectName: "board_button"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: natural_width
            Layout.preferredHeight: 36
            text: bar.long_labels ? bar.root.board_button_text : bar.root.board_running ? "Stopp" : "Start"
            icon: bar.root.board_running ? "qrc:/orv/images/icon_stop.svg" : "qrc:/orv/images/icon_play.svg"
            primary: !bar.root.board_running
            usable: !bar.root.busy && !bar.root.needs_setup && !bar.root.setup_wizard_active
            onClicked: bar.root.toggle_board()
        }

        ActionButton {
            objectName: "reset_button"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: natural_width
            Layout.preferredHeight: 36
            text: bar.long_labels ? "Reset · neue Referenz" : "Reset"
            icon: "qrc:/orv/images/icon_reset.svg"
            // Not while the interrupted visit's question waits for its answer (BoardToolsReason).
            usable: bar.tools_enabled && bar.root.interrupted_visit_text.length === 0
            onClicked: bar.root.reset_reference()
        }

        ActionButton {
            objectName: "calibrate_button"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: natural_width
            Layout.preferredHeight: 36
            text: bar.long_labels ? "Schnellkalibrierung" : "Kalibrieren"
            icon: "qrc:/orv/images/icon_calibrate.svg"
            usable: bar.tools_enabled
            onClicked: bar.root.start_quick_calibration()
        }
    }
}
