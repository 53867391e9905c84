// The open-file dialog for one file: chosen(url) with the picked file, or cancelled().
import QtQuick
import QtQuick.Dialogs

FileDialog {
    id: dialog
    objectName: "file_choice_dialog"

    signal chosen(string url)
    signal cancelled()

    fileMode: FileDialog.OpenFile
    onAccepted: dialog.chosen(dialog.selectedFile.toString())
    onRejected: dialog.cancelled()
}
