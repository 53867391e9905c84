// The message bar: a green bar near the top of the window, min(W − 32, 560) × 52 px at y 64,
// with the translated message and an "OK" button that empties message_text. Not modal: only the
// button takes input, clicks elsewhere (the bar included) reach what lies beneath.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root

    readonly property real bar_width: Math.min(root.window_width - 32, 560)

    Rectangle {
        id: bar
        objectName: "message_bar"
        x: (dialog.root.window_width - width) / 2
        y: 64
        width: dialog.bar_width
        height: 52
        radius: 12
        color: "#10331f"
        border.width: 1
        border.color: "#3ccf7a"

        Text {
            objectName: "message_text"
            x: 18
            y: 0
            width: bar.width - 94
            height: 52
            text: Tr.t(dialog.root.message_text)
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: "#ffffff"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            // The bar does not grow: a longer text ends in "…" on its second line.
            maximumLineCount: 2
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ActionButton {
            objectName: "message_ok_button"
            x: bar.width - 66
            y: 0
            width: 56
            height: 40
            text: "OK"
            onClicked: dialog.root.message_text = ""
        }
    }

    ModalFocus {
        scope: dialog
    }
}
