// The save-and-start footer under the calibration step page: a 44 px strip with two 40 px
// buttons, 22 px from the column's edges and 10 px apart, each its label's width (at least 110)
// plus an equal share. "○/✓  Spinne und rote 20 geprüft" flips the check once all three cameras
// are recognised (until then a line under the strip names those still open, and the footer grows
// by it); "Speichern & Board starten" raises save_calibration once the board is confirmed
// empty, the check is set, the pictures are in, all three cameras are recognised and nothing runs.
import QtQuick
import Orvane.Ui

Item {
    id: footer

    required property RootState root

    readonly property bool all_recognised: root.camera_1_calibrated && root.camera_2_calibrated
                                           && root.camera_3_calibrated

    // The width the buttons span (22 px in from both ends): the cards' column above, which
    // leaves out the page area's scroll bar.
    property real row_width: width

    objectName: "save_and_start_footer_a"
    implicitHeight: reason.shown ? 40 + 4 + reason.height + 6 : 44

    WidthShares {
        id: shares
        available: Math.max(0, footer.row_width - 44 - 10)
        preferred: [checkButton.natural_width, saveButton.natural_width]
        minimum: [110, 110]
    }

    ActionButton {
        id: checkButton
        objectName: "footer_a_check_button"
        x: 22
        y: 0
        width: shares.widths[0]
        height: 40
        text: (footer.root.calibration_checked ? "✓  " : "○  ") + "Spinne und rote 20 geprüft"
        usable: footer.all_recognised && !footer.root.busy
        onClicked: footer.root.calibration_checked = !footer.root.calibration_checked
    }

    // Under the strip, while the check waits for the cameras.
    CalibrationCheckReason {
        id: reason
        root: footer.root
        x: 22
        y: 40 + 4
        // The footer's own width, not the rows': those follow the page area's scroll bar, which
        // the line's height moves.
        width: Math.max(0, footer.width - 44)
    }

    ActionButton {
        id: saveButton
        objectName: "footer_a_save_button"
        x: checkButton.x + checkButton.width + 10
        y: 0
        width: shares.widths[1]
        height: 40
        text: "Speichern & Board starten"
        primary: true
        usable: footer.root.board_empty_confirmed && footer.root.calibration_checked
                 && footer.root.calibration_running && footer.all_recognised && !footer.root.busy
        onClicked: footer.root.save_calibration()
    }
}
