// The calibration check list of narrow or upright windows, 100 px high: the rows "Board ist
// leer" and "Spinne & 20 geprüft" side by side in a 48 px strip (8 px apart, each its label's
// width plus an equal share), and 8 px below them the 44 px button that calibrates again, across
// the whole width. Each row flips its root flag; the second works only while all three cameras
// are recognised, and until then a line between the rows and the button says which are open.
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

    readonly property real reason_height: reason.shown ? reason.height + 8 : 0

    objectName: "calibration_checklist_b"
    implicitHeight: 100 + reason_height

    WidthShares {
        id: shares
        available: Math.max(0, list.width - 8)
        preferred: [emptyRow.natural_width, wiresRow.natural_width]
        minimum: [0, 0]
    }

    CheckRow {
        id: emptyRow
        objectName: "checklist_b_empty_row"
        x: 0
        y: 0
        width: shares.widths[0]
        height: 48
        text: "Board ist leer"
        checked: list.root.board_empty_confirmed
        usable: !list.root.busy
        onToggled: list.root.board_empty_confirmed = !list.root.board_empty_confirmed
    }

    CheckRow {
        id: wiresRow
        objectName: "checklist_b_wires_row"
        x: emptyRow.width + 8
        y: 0
        width: shares.widths[1]
        height: 48
        text: "Spinne & 20 geprüft"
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
        objectName: "checklist_b_button"
        root: list.root
        x: 0
        y: 56 + list.reason_height
        width: list.width
        height: 44
    }
}
