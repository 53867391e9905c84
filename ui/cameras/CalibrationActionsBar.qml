// The camera page's advanced actions: "Manuell kalibrieren" (the manual calibration with the
// chosen camera mode; usable once the camera modes are known) and "Kalibrierung importieren"
// (the calibration page's import; not while the board runs), side by side, 10 px apart, equally
// wide and at least 110 px each. Neither works while a command runs.
import QtQuick
import Orvane.Ui

Item {
    id: bar

    required property RootState root

    readonly property real button_width: Math.max(110, (width - 10) / 2)

    objectName: "calibration_actions_bar"
    implicitHeight: 40
    height: 40

    ActionButton {
        objectName: "manual_calibration_button"
        x: 0
        y: 0
        width: bar.button_width
        height: 40
        text: "Manuell kalibrieren"
        usable: !bar.root.busy && bar.root.camera_selection_saved
        onClicked: bar.root.prepare_manual_calibration(bar.root.selected_camera_mode)
    }

    ActionButton {
        objectName: "import_calibration_button"
        x: bar.button_width + 10
        y: 0
        width: bar.button_width
        height: 40
        text: "Kalibrierung importieren"
        usable: !bar.root.busy && !bar.root.board_running
        onClicked: {
            const root = bar.root
            root.page = Page.Calibration
            root.calibration_import_open = true
        }
    }
}
