// "Lokale Daten löschen?": confirming closes the dialog, then asks for this account's local data
// to be deleted (the board stops and the account is signed out).
import QtQuick
import Orvane.Ui

ConfirmDialog {
    id: dialog

    objectName: "local_data_delete_dialog"
    title: "Lokale Daten löschen?"
    message: "Das Board wird gestoppt. Kalibrierungen, Einstellungen, Rundenberichte und Diagnose-Dateien deines Kontos werden auf diesem PC endgültig gelöscht und du wirst abgemeldet. Beim nächsten Anmelden richtest du das Board neu ein."
    confirm_text: "Endgültig löschen"
    panel_height: 270
    panel_max_width: 540
    confirm_button_width: 210
    onCancel: dialog.root.local_data_dialog_open = false
    onConfirm: {
        const root = dialog.root
        root.local_data_dialog_open = false
        root.wipe_local_data()
    }
}
