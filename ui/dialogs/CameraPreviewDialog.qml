// The single-camera preview: over a dark backdrop that swallows every click, a card 28 px in from
// the window's sides and 74 px from its top (20 px below the title bar, which stays usable)
// holding the title "Kamera 0n · Vorschau", the freeze button ("Originalbild festhalten" /
// "Live fortsetzen", raising hold_preview_image with the opposite of preview_held) and the close
// button (preview_camera -1, then set_preview_camera(-1)), the status line (green while the
// picture is current, else amber) and the picture, fitted into its frame (dimmed to 25 % while it
// is not current). No Escape, no closing by a click beside the card.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root

    readonly property real card_width: root.window_width - 56
    readonly property real card_height: root.window_height - 100
    readonly property real frame_y: 24 + 44 + 16 + status.height + 16

    objectName: "camera_preview_dialog"

    DialogBackdrop {
        blocker_name: "camera_preview_blocker"
        objectName: "camera_preview_backdrop"
        x: 0
        y: 0
        width: dialog.root.window_width
        height: dialog.root.window_height
        color: "#eb05070d"
    }

    Rectangle {
        id: card
        objectName: "camera_preview_card"
        x: 28
        y: 74
        width: dialog.card_width
        height: dialog.card_height
        color: "#151720"
        radius: 28
        border.width: 1
        border.color: "#3b4052"

        Item {
            id: header
            objectName: "camera_preview_header"
            x: 24
            y: 24
            width: dialog.card_width - 48
            height: 44

            Text {
                objectName: "camera_preview_title"
                x: 0
                y: 0
                width: Math.max(0, header.width - 330)
                height: 44
                text: Tr.compose("Kamera 0{} · Vorschau", [dialog.root.preview_camera + 1])
                textFormat: Text.PlainText
                color: "#ffffff"
                font.pixelSize: 22
                font.weight: Font.Bold
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            ActionButton {
                objectName: "camera_preview_freeze"
                x: header.width - 330
                y: 0
                width: 210
                height: 40
                text: dialog.root.preview_held ? "Live fortsetzen" : "Originalbild festhalten"
                onClicked: dialog.root.hold_preview_image(!dialog.root.preview_held)
            }

            ActionButton {
                objectName: "camera_preview_close"
                x: header.width - 120
                y: 0
                width: 120
                height: 40
                text: "Schließen"
                onClicked: {
                    const root = dialog.root
                    root.preview_camera = -1
                    root.set_preview_camera(-1)
                }
            }
        }

        Text {
            id: status
            objectName: "camera_preview_status"
            x: 24
            y: 24 + 44 + 16
            width: dialog.card_width - 48
            height: implicitHeight
            text: Tr.t(dialog.root.preview_text)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: dialog.root.preview_image_ready ? "#79efb6" : "#d6bc8e"
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            id: frame
            objectName: "camera_preview_frame"
            x: 24
            y: dialog.frame_y
            width: dialog.card_width - 48
            height: Math.max(0, dialog.card_height - dialog.frame_y - 24)
            color: "#08090d"
            radius: 20
            clip: true

            Image {
                objectName: "camera_preview_picture"
                x: 8
                y: 8
                width: Math.max(0, frame.width - 16)
                height: Math.max(0, frame.height - 16)
                opacity: dialog.root.preview_image_ready ? 1.0 : 0.25
                source: dialog.root.preview_image
                fillMode: Image.PreserveAspectFit
                cache: false
                smooth: true
                Accessible.role: Accessible.Graphic
            }
        }
    }

    ModalFocus {
        scope: dialog
    }
}
