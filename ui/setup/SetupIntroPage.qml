// The set-up welcome page.
// Not built yet: the main frame gives it its place (x 22 in the page column, the column's width
// less 44) and a height of 420 px; it shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
