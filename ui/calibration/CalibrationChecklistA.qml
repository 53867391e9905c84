// The calibration check list of the wide layout: one 48 px strip with the rows "Board ist leer ·
// keine Pfeile" and "Spinne und rote 20 geprüft" and the 280 px button that calibrates again,
// 10 px apart. The rows share what the button leaves (each its label's width plus an equal share,
// shrinking alike when short). Each row flips its root flag; the second works only while all
// three cameras are recognised, and until then a line under the strip says which are still open.
import QtQuick
import Orvane.Ui

Item {
    id: list

    required property RootState root

    readonly property bool all_recognised: root.camera_1_calibrated && root.camera_2_calibrated
                                           && root.camera_3_calibrated
    // The width the waiting check's line wraps in: its holder gives one that does not follow the
    // page area's scroll bar, which the line's height would move.
    property real reason_width: width

    objectName: "calibration_checklist_a"
    implicitHeight: reason.shown ? 48 + 6 + reason.height : 48

    WidthShares {
        id: shares
        available: Math.max(0, list.width - 280 - 20)
        preferred: [emptyRow.natural_width, wiresRow.natural_width]
        minimum: [0, 0]
    }

    CheckRow {
        id: emptyRow
        objectName: "checklist_a_empty_row"
        x: 0
        y: 0
        width: shares.widths[0]
        height: 48
        text: "Board ist leer · keine Pfeile"
        checked: list.root.board_empty_confirmed
        usable: !list.root.busy
        onToggled: list.root.board_empty_confirmed = !list.root.board_empty_confirmed
    }

    CheckRow {
        id: wiresRow
        objectName: "checklist_a_wires_row"
        x: emptyRow.width + 10
        y: 0
        width: shares.widths[1]
        height: 48
        text: "Spinne und rote 20 geprüft"
        checked: list.root.calibration_checked
        usable: list.all_recognised && !list.root.busy
        onToggled: list.root.calibration_checked = !list.root.calibration_checked
    }

    CalibrationCheckReason {
        id: reason
        root: list.root
        x: 0
        y: 48 + 6
        width: list.reason_width
    }

    CheckListButton {
        objectName: "checklist_a_button"
        root: list.root
        x: wiresRow.x + wiresRow.width + 10
        y: 0
        width: 280
        height: 48
    }
}
