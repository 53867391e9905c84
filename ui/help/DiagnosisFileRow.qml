// The button "Datei im Ordner zeigen" beside the problem card's buttons, while a diagnosis,
// dump or analysis folder was written: it asks for that folder in the file manager. It never
// waits for other commands.
import QtQuick
import Orvane.Ui

ActionButton {
    required property RootState root

    objectName: "diagnosis_file_row"
    width: 190
    height: 40
    text: "Datei im Ordner zeigen"
    onClicked: root.show_diagnostics_file()
}
