// The check lists' button "Erneut automatisch kalibrieren": a red-outlined button that runs the
// automatic calibration of the three cameras again (calibrate_all_cameras). It reads
// "Erkennung läuft …" while a command runs and works only while nothing runs and the cameras
// show their preview.
import QtQuick
import Orvane.Ui

ActionButton {
    id: button

    required property RootState root

    text: root.busy ? "Erkennung läuft …" : "Erneut automatisch kalibrieren"
    outline: true
    borderWidth: 2
    usable: !root.busy && root.preview_only
    onClicked: button.root.calibrate_all_cameras()
}
