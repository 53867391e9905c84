// The calibration step's row of two buttons, 10 px apart, sharing the row from their labels'
// widths (at least 110 px each): "Alle Pfeile entfernt" (its mark tells whether the empty board
// is confirmed; a click flips the confirmation) and, once confirmed, "Automatisch kalibrieren" or,
// in the manual calibration, "Leerbilder aufnehmen". Both need the running preview and no
// command in progress.
import QtQuick
import Orvane.Ui

Item {
    id: row

    required property RootState root

    readonly property bool usable: root.preview_only && !root.busy
    readonly property var widths: share.widths

    objectName: "empty_board_capture_row"
    implicitHeight: 40
    implicitWidth: Math.max(110, check.natural_width) + Math.max(110, capture.natural_width) + 10

    WidthShares {
        id: share
        available: row.width - 10
        preferred: [Math.max(110, check.natural_width), Math.max(110, capture.natural_width)]
        minimum: [110, 110]
    }

    ActionButton {
        id: check
        objectName: "darts_removed_check_button"
        x: 0
        y: 0
        width: row.widths[0]
        height: 40
        text: (row.root.board_empty_confirmed ? "✓  " : "○  ") + "Alle Pfeile entfernt"
        usable: row.usable
        onClicked: row.root.board_empty_confirmed = !row.root.board_empty_confirmed
    }

    ActionButton {
        id: capture
        objectName: "empty_capture_button"
        x: row.widths[0] + 10
        y: 0
        width: row.widths[1]
        height: 40
        text: row.root.manual_calibration_mode ? "Leerbilder aufnehmen" : "Automatisch kalibrieren"
        usable: row.usable && row.root.board_empty_confirmed
        onClicked: {
            if (row.root.manual_calibration_mode)
                row.root.capture_empty_references()
            else
                row.root.calibrate_all_cameras()
        }
    }
}
