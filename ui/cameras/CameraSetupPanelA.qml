// The camera set-up panel of the wide layout: one 64 px strip with the resolution drop-down
// (taking the width the others leave), the 135 px frame-rate drop-down, the 170 px board
// start/stop button (not while the guided set-up runs) and the 200 px next-step button, 10 px
// apart, 12 px in from the panel's edges, all 40 px high at y 12. The camera page sizes it to its
// content width.
import QtQuick
import Orvane.Ui

Item {
    id: panel

    required property RootState root

    readonly property bool board_button_shown: !root.setup_wizard_active
    readonly property real resolution_width: Math.max(0, width - 24 - 10 - 135 - 10 - 200
                                                      - (board_button_shown ? 170 + 10 : 0))

    objectName: "camera_setup_panel_a"
    implicitHeight: 64
    height: 64

    ResolutionDropDown {
        id: resolution
        root: panel.root
        x: 12
        y: 12
        width: panel.resolution_width
    }

    FrameRateDropDown {
        id: frameRate
        root: panel.root
        x: resolution.x + resolution.width + 10
        y: 12
    }

    Loader {
        id: boardSlot
        x: frameRate.x + frameRate.width + 10
        y: 12
        width: 170
        height: 40
        active: panel.board_button_shown
        sourceComponent: BoardStartStopButton {
            root: panel.root
            width: 170
        }
    }

    SetupNextStepButton {
        root: panel.root
        x: panel.board_button_shown ? boardSlot.x + 170 + 10 : frameRate.x + frameRate.width + 10
        y: 12
        width: 200
    }
}
