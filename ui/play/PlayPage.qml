// The play page: the round, its darts and the live status.
// Not built yet: the main frame gives it its place (x 22 in the page column, the column's width
// less 44) and sizes it by its implicitHeight; it shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
