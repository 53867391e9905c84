// The frame of a confirmation before a destructive action: the whole window dimmed and closed to
// the pointer, a centred card with title (one line, cut with "…"), message, "Abbrechen" and a red
// confirm button at the bottom right. The confirm button is disabled while a command runs (busy). No key closes the
// dialog and a click beside the card does nothing; nothing takes the focus when it opens.
// Each instance gives its texts, sizes and the two actions.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root
    property string title
    property string message
    property string cancel_text: "Abbrechen"
    property string confirm_text
    property real panel_height: 270
    property real panel_max_width: 540
    property real confirm_button_width: 210

    signal cancel()
    signal confirm()

    readonly property real panel_width: Math.min(root.window_width - 48, panel_max_width)

    DialogBackdrop {
        objectName: "confirm_backdrop"
        anchors.fill: parent
        color: "#e605070d"
    }

    Rectangle {
        id: panel
        objectName: "confirm_panel"
        x: (dialog.root.window_width - width) / 2
        y: (dialog.root.window_height - height) / 2
        width: dialog.panel_width
        height: dialog.panel_height
        radius: 18
        color: "#111723"
        border.width: 1
        border.color: "#4a1f25"

        Text {
            id: titleText
            objectName: "confirm_title"
            x: 24
            y: 24
            width: Math.max(0, panel.width - 48)
            text: Tr.t(dialog.title)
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
            id: messageText
            objectName: "confirm_message"
            x: 24
            y: titleText.y + titleText.implicitHeight + 14
            width: Math.max(0, panel.width - 48)
            text: Tr.t(dialog.message)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#c3cede"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            id: buttonRow
            objectName: "confirm_button_row"
            x: 24
            // At the bottom while the texts leave room; else pushed down past the card's edge
            // (the empty filler between message and row still keeps its gap).
            y: Math.max(panel.height - 64, messageText.y + messageText.implicitHeight + 14 + 14)
            width: Math.max(0, panel.width - 48)
            height: 40

            ActionButton {
                objectName: "confirm_cancel_button"
                x: buttonRow.width - dialog.confirm_button_width - 12 - 140
                width: 140
                height: 40
                text: dialog.cancel_text
                onClicked: dialog.cancel()
            }
            ActionButton {
                objectName: "confirm_confirm_button"
                x: buttonRow.width - dialog.confirm_button_width
                width: dialog.confirm_button_width
                height: 40
                primary: true
                text: dialog.confirm_text
                usable: !dialog.root.busy
                onClicked: dialog.confirm()
            }
        }
    }

    ModalFocus {
        scope: dialog
    }
}
