// "Konto wirklich löschen lassen?": confirming closes the dialog, shows "Anfrage wird gesendet …"
// on the legal page and asks the cloud to delete the account.
import QtQuick
import Orvane.Ui

ConfirmDialog {
    id: dialog

    objectName: "account_deletion_dialog"
    title: "Konto wirklich löschen lassen?"
    message: "Dein Orvane-Konto mit Statistiken, Spielen und Einstellungen wird in 30 Tagen endgültig gelöscht. Bis dahin kannst du die Löschung im Web-Portal zurücknehmen. Laufende Abos kündigst du bitte separat."
    confirm_text: "Löschung beantragen"
    panel_height: 270
    panel_max_width: 540
    confirm_button_width: 210
    onCancel: dialog.root.account_deletion_dialog_open = false
    onConfirm: {
        const root = dialog.root
        root.account_deletion_dialog_open = false
        root.data_request_text = "Anfrage wird gesendet …"
        root.data_request("delete")
    }
}
