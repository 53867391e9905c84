// The camera set-up panel's red next-step button with the focus-frame icon. On a board that runs
// beyond the camera preview it starts the quick calibration; otherwise it starts the guided
// set-up (setup_wizard_active) and asks the controller to prepare the cameras for it with the
// chosen camera mode. Its label says which: "Weiter · kalibrieren" while the set-up runs,
// "Schnellkalibrierung" on a running board, else "Board kalibrieren". Usable while no command runs
// and the board runs or the camera modes are known.
import QtQuick
import Orvane.Ui

ActionButton {
    id: button

    required property RootState root

    readonly property bool quick: root.board_running && !root.preview_only

    objectName: "setup_next_step_button"
    height: 40
    primary: true
    icon: "qrc:/orv/images/icon_calibrate.svg"
    text: root.setup_wizard_active ? "Weiter · kalibrieren" : quick ? "Schnellkalibrierung" : "Board kalibrieren"
    usable: !root.busy && (root.board_running || root.camera_selection_saved)
    onClicked: {
        const root = button.root
        if (root.board_running && !root.preview_only) {
            root.start_quick_calibration()
            return
        }
        root.setup_wizard_active = true
        root.prepare_setup_cameras(root.selected_camera_mode)
    }
}
