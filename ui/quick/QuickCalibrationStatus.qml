// The quick calibration's actions: three 40 px buttons 12 px apart across the dialog's row (each
// its label's width, at least 110, plus an equal share). The first calibrates the three cameras
// (again) while the preview runs, and on the running board takes the empty-board pictures again
// after they were refused; while the station itself waits for the visit's darts to be pulled it
// is off, and a line above the row says why. The second flips the check that spider and red 20
// are right once all three cameras are recognised; the red third saves and starts the board once
// the check is set as well. Every button rests while a command runs.
import QtQuick
import Orvane.Ui

Item {
    id: panel

    required property RootState root

    readonly property bool all_recognised: root.camera_1_calibrated && root.camera_2_calibrated
                                           && root.camera_3_calibrated

    readonly property real reason_height: reason.shown ? reason.implicitHeight + 6 : 0

    objectName: "quick_calibration_status"
    implicitHeight: reason_height + 44

    UnusableReason {
        id: reason
        objectName: "quick_recalibrate_reason"
        x: 0
        y: 0
        width: panel.width
        reason: panel.root.busy ? "" : panel.root.quick_snapshot_wait_reason
    }

    WidthShares {
        id: shares
        available: Math.max(0, panel.width - 24)
        preferred: [recalibrate.natural_width, check.natural_width, save.natural_width]
        minimum: [110, 110, 110]
    }

    ActionButton {
        id: recalibrate
        objectName: "quick_recalibrate_button"
        x: 0
        y: panel.reason_height
        width: shares.widths[0]
        height: 40
        text: panel.root.busy ? "Erkennung läuft …"
              : panel.root.calibration_running ? "Erneut kalibrieren" : "Board leer · jetzt kalibrieren"
        usable: !panel.root.busy && (panel.root.preview_only
                                     || (panel.root.board_running && panel.root.quick_snapshot_wait_reason.length === 0))
        onClicked: panel.root.preview_only ? panel.root.calibrate_all_cameras() : panel.root.start_quick_calibration()
    }

    ActionButton {
        id: check
        objectName: "quick_check_button"
        x: recalibrate.width + 12
        y: panel.reason_height
        width: shares.widths[1]
        height: 40
        text: (panel.root.calibration_checked ? "✓  " : "○  ") + "Spinne & 20 stimmen"
        usable: panel.all_recognised && !panel.root.busy
        onClicked: panel.root.calibration_checked = !panel.root.calibration_checked
    }

    ActionButton {
        id: save
        objectName: "quick_save_button"
        x: check.x + check.width + 12
        y: panel.reason_height
        width: shares.widths[2]
        height: 40
        text: "Speichern & starten"
        primary: true
        usable: panel.root.calibration_checked && panel.all_recognised && !panel.root.busy
        onClicked: panel.root.save_calibration()
    }
}
