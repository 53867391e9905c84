// The banner of a capture that waits for review, above the page header.
// Not built yet: the main frame gives it its place (x 22 in the page column, the column's width
// less 44) and sizes it by its implicitHeight, at least 142 px; it shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
