// "Alles zurücksetzen?": the confirmation before resetting the whole installation, a 250 px card
// at most 520 px wide with "Abbrechen" and the red 190 px "Jetzt zurücksetzen". Both close the
// dialog (reset_dialog_open); confirming then raises reset_all.
import QtQuick
import Orvane.Ui

ConfirmDialog {
    id: dialog

    objectName: "reset_dialog"
    title: "Alles zurücksetzen?"
    message: "Das Board wird gestoppt. Kameraauswahl, Einstellungen und die aktive Kalibrierung werden entfernt – beim nächsten Öffnen richtest du alles neu ein. Die alten Dateien werden in einen Sicherungsordner verschoben, nicht gelöscht. Die Anmeldung bleibt."
    confirm_text: "Jetzt zurücksetzen"
    panel_height: 250
    panel_max_width: 520
    confirm_button_width: 190
    onCancel: dialog.root.reset_dialog_open = false
    onConfirm: {
        const root = dialog.root
        root.reset_dialog_open = false
        root.reset_all()
    }
}
