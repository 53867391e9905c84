// The confirmation before resetting the whole installation: the window dimmed and closed to the
// pointer, a centred 250 px card (at most 520 px wide, 24 px from the window's edges below that)
// with the title, the explanation and, at its bottom right, "Abbrechen" (140 px) and the red
// "Jetzt zurücksetzen" (190 px). Both close the dialog (reset_dialog_open); the confirm button then
// raises reset_all, and rests while a command runs. A click beside the card does nothing.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root

    readonly property real card_width: Math.min(root.window_width - 48, 520)

    function cancel() {
        dialog.root.reset_dialog_open = false
    }

    function confirm() {
        const root = dialog.root
        root.reset_dialog_open = false
        root.reset_all()
    }

    objectName: "reset_dialog"

    Rectangle {
        objectName: "reset_backdrop"
        x: 0
        y: 0
        width: dialog.root.window_width
        height: dialog.root.window_height
        color: "#e605070d"
    }

    // Takes every click, hover and wheel turn beside the card, so nothing behind reacts.
    MouseArea {
        x: 0
        y: 0
        width: dialog.root.window_width
        height: dialog.root.window_height
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    Rectangle {
        id: card
        objectName: "reset_card"
        x: (dialog.root.window_width - width) / 2
        y: (dialog.root.window_height - height) / 2
        width: dialog.card_width
        height: 250
        radius: 18
        color: "#111723"
        border.width: 1
        border.color: "#4a1f25"

        Text {
            id: title
            objectName: "reset_title"
            x: 24
            y: 24
            width: Math.max(0, card.width - 48)
            text: Tr.t("Alles zurücksetzen?")
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: Font.Bold
            color: "#ffffff"
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: body
            objectName: "reset_body"
            x: 24
            y: title.y + title.implicitHeight + 14
            width: Math.max(0, card.width - 48)
            text: Tr.t("Das Board wird gestoppt. Kameraauswahl, Einstellungen und die aktive Kalibrierung werden entfernt – beim nächsten Öffnen richtest du alles neu ein. Die alten Dateien werden in einen Sicherungsordner verschoben, nicht gelöscht. Die Anmeldung bleibt.")
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#c3cede"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // At the card's bottom while the texts leave room; else right below them (the empty
        // spacer between keeps its two gaps), past the card's edge: the card keeps its height.
        Item {
            id: buttonRow
            objectName: "reset_button_row"
            x: 24
            y: Math.max(card.height - 24 - 40, body.y + body.implicitHeight + 14 + 14)
            width: Math.max(0, card.width - 48)
            height: 40

            ActionButton {
                objectName: "reset_cancel_button"
                x: buttonRow.width - 190 - 12 - 140
                y: 0
                width: 140
                height: 40
                text: "Abbrechen"
                onClicked: dialog.cancel()
            }

            ActionButton {
                objectName: "reset_confirm_button"
                x: buttonRow.width - 190
                y: 0
                width: 190
                height: 40
                primary: true
                text: "Jetzt zurücksetzen"
                usable: !dialog.root.busy
                onClicked: dialog.confirm()
            }
        }
    }

    ModalFocus {
        scope: dialog
    }
}
