// The board's start/stop button of the camera set-up panel: the root's board button text, a play
// triangle while the board is stopped and a stop square while it runs. A click hands the decision
// to the root's toggle_board (stop, start, or the set-up page when no configuration exists).
// Dimmed and inert while a command runs.
import QtQuick
import Orvane.Ui

ActionButton {
    id: button

    required property RootState root

    objectName: "board_start_stop_button"
    height: 40
    text: root.board_button_text
    icon: root.board_running ? "qrc:/orv/images/icon_stop.svg" : "qrc:/orv/images/icon_play.svg"
    usable: !root.busy
    onClicked: button.root.toggle_board()
}
