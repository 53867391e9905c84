// The save-and-start footer under the calibration step page.
// Not built yet: the main frame places it above the bottom bar, as wide as the content column
// and 44 px high; it shows nothing.
import QtQuick
import Orvane.Ui

Item {
    required property RootState root
}
