// The board control bar of the title bar.
// Not built yet: the block has its place in the window and shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
