// The camera set-up panel of the compact layout: three rows of 40 px, 10 px apart, 12 px in from
// the panel's edges: the resolution drop-down and the 135 px frame-rate drop-down side by side,
// the board start/stop button (not while the guided set-up runs) and the next-step button, both
// as wide as the panel less 24 px (at least 110). The panel is 164 px high, 114 px without the
// start/stop button (the next-step button then moves up into its row).
import QtQuick
import Orvane.Ui

Item {
    id: panel

    required property RootState root

    readonly property bool board_button_shown: !root.setup_wizard_active
    readonly property real row_width: Math.max(110, width - 24)

    objectName: "camera_setup_panel_b"
    implicitHeight: board_button_shown ? 164 : 114

    Item {
        id: fieldsRow
        objectName: "camera_setup_fields_row"
        x: 12
        y: 12
        width: Math.max(0, panel.width - 24)
        height: 40

        ResolutionDropDown {
            id: resolution
            root: panel.root
            x: 0
            y: 0
            width: Math.max(0, fieldsRow.width - 10 - 135)
        }

        FrameRateDropDown {
            root: panel.root
            x: resolution.width + 10
            y: 0
        }
    }

    Loader {
        x: 12
        y: 62
        width: panel.row_width
        height: 40
        active: panel.board_button_shown
        sourceComponent: BoardStartStopButton {
            root: panel.root
            width: panel.row_width
        }
    }

    SetupNextStepButton {
        root: panel.root
        x: 12
        y: panel.board_button_shown ? 112 : 62
        width: panel.row_width
    }
}
