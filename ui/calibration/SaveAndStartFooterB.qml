// The save-and-start footer under the calibration review page: a dark band (142 px in the wide
// layout, else 196, taller by the check list's line while its check waits) with a separator line on top, the calibration check list (A in the wide
// layout, B otherwise) and below it the large red "Speichern & Board starten" with its play icon,
// 52 px high, 22 px from the column's edges. The button raises save_calibration once the board is
// confirmed empty, the check is set, the pictures are in, all three cameras are recognised and
// nothing runs.
import QtQuick
import Orvane.Ui

Rectangle {
    id: footer

    required property RootState root

    readonly property bool wide: root.wide_layout
    // The check list's height: 48 or 100, more while it says why its check waits.
    readonly property real list_height: {
        const shown = wide ? slotA.item : slotB.item
        return shown ? shown.implicitHeight : wide ? 48 : 100
    }
    // The width the rows span (22 px in from both ends): the cards' column above, which leaves
    // out the page area's scroll bar. The band itself spans the whole footer.
    property real row_width: width

    objectName: "save_and_start_footer_b"
    implicitHeight: wide ? list_height + 94 : list_height + 96
    color: "#0d121c"

    Rectangle {
        objectName: "footer_b_separator"
        x: 0
        y: 0
        width: footer.width
        height: 1
        color: "#1c2433"
    }

    Loader {
        id: slotA
        objectName: "slot_calibration_checklist_a"
        x: 22
        y: 12
        width: Math.max(0, footer.row_width - 44)
        height: footer.wide ? footer.list_height : 48
        active: footer.wide
        visible: active
        sourceComponent: CalibrationChecklistA {
            root: footer.root
            reason_width: Math.max(0, footer.width - 44)
        }
    }
    Loader {
        id: slotB
        objectName: "slot_calibration_checklist_b"
        x: 22
        y: 12
        width: Math.max(0, footer.row_width - 44)
        height: footer.wide ? 100 : footer.list_height
        active: !footer.wide
        visible: active
        sourceComponent: CalibrationChecklistB {
            root: footer.root
            reason_width: Math.max(0, footer.width - 44)
        }
    }

    ActionButton {
        objectName: "footer_b_save_button"
        x: 22
        y: 12 + footer.list_height + 10
        width: Math.max(110, footer.row_width - 44)
        height: 52
        text: "Speichern & Board starten"
        icon: "qrc:/orv/images/icon_play.svg"
        primary: true
        fontSize: 17
        fontWeight: Font.Bold
        letterSpacing: 0.5
        usable: footer.root.board_empty_confirmed && footer.root.calibration_checked
                 && footer.root.calibration_running && footer.root.camera_1_calibrated
                 && footer.root.camera_2_calibrated && footer.root.camera_3_calibrated && !footer.root.busy
        onClicked: footer.root.save_calibration()
    }
}
