// The manual crossing editor.
// Not built yet: the block has its place in the window and shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
