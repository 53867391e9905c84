// The save-and-start footer under the calibration review page.
// Not built yet: the main frame places it above the bottom bar, as wide as the content column,
// and sizes it by its implicitHeight; it shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
