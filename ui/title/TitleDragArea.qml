// A drag surface of the title bar: a left press raises drag_window (the move follows the pointer
// once it travels), a double click toggle_maximized.
import QtQuick
import Orvane.Ui

MouseArea {
    required property RootState root

    acceptedButtons: Qt.LeftButton
    onPressed: root.drag_window()
    onDoubleClicked: root.toggle_maximized()
}
