// "Spinne manuell nachstellen": leaves the quick calibration for the calibration page, where the
// spider is set by hand. It closes the dialog, ends the set-up flow and the import, confirms the
// empty board and shows page 5; nothing goes to the controller.
import QtQuick
import Orvane.Ui

ActionButton {
    id: link

    required property RootState root

    objectName: "manual_adjust_link"
    implicitHeight: 38
    text: "Spinne manuell nachstellen"

    onClicked: {
        const root = link.root
        root.quick_calibration_open = false
        root.quick_calibration_running = false
        root.setup_wizard_active = false
        root.calibration_import_open = false
        root.board_empty_confirmed = true
        root.page = Page.Calibration
    }
}
