// The set-up welcome card (page 8): the heading, that the board is linked to the signed-in
// account, the board ID ("Wird geladen …" until the cloud named it), the next steps and the red
// button "Weiter · Kameras auswählen", which moves on to the camera page and, when the camera modes
// are known and the board is stopped, starts the camera preview. From a window width of 1000 the
// picture of darts and the tagline fill the card's right part. The card is 420 px high; the four
// texts share the room the button (40 px at the bottom, 32 px in) leaves them, each at the top of
// its share; texts too long for the card push the button down past its edge, where it is cut off.
import QtQuick
import Orvane.Ui

Rectangle {
    id: card

    required property RootState root

    readonly property bool wide: root.window_width >= 1000
    readonly property real right_padding: wide ? 410 : 32
    readonly property real column_width: Math.max(0, width - 32 - right_padding)
    // What the texts need at the column's width, and the spare room each of them gets.
    readonly property real texts_height: title.implicitHeight + link.implicitHeight + boardId.implicitHeight
                                         + nextSteps.implicitHeight
    readonly property real spare: Math.max(0, 420 - 32 - 32 - 4 * 20 - 40 - texts_height) / 4

    function go_on() {
        const root = card.root
        const preview = root.camera_selection_saved && !root.board_running
        const mode = root.selected_camera_mode
        root.setup_wizard_step = 1
        root.page = Page.Cameras
        if (preview)
            root.start_preview(mode)
    }

    objectName: "setup_intro_page"
    implicitHeight: 420
    color: "#121a27"
    border.width: 1
    border.color: "#29344b"
    radius: 28

    // The card's inside: everything below is cut to it.
    Item {
        id: inside
        objectName: "setup_intro_clip"
        x: 1
        y: 1
        width: Math.max(0, card.width - 2)
        height: 418
        clip: true

        Item {
            x: -1
            y: -1
            width: card.width
            height: 420

            Loader {
                active: card.wide
                x: card.width - 380
                y: 12
                width: 364
                height: 364
                sourceComponent: Image {
                    objectName: "setup_hero_image"
                    width: 364
                    height: 364
                    source: "qrc:/orv/images/setup_hero.svg"
                    // Drawn at its displayed size (3:2, so 364 × 243 px).
                    sourceSize: Qt.size(728, 486)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    Accessible.ignored: true
                }
            }

            Loader {
                active: card.wide
                x: card.width - 360
                y: 377
                width: 320
                sourceComponent: Text {
                    objectName: "setup_tagline"
                    width: 320
                    text: Tr.t("DEIN SETUP. DEIN ORVANE.")
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.Normal
                    font.letterSpacing: 2
                    color: "#92cada"
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.NoWrap
                    Accessible.ignored: true
                }
            }

            Text {
                id: title
                objectName: "setup_intro_title"
                x: 32
                y: 32
                width: card.column_width
                height: implicitHeight + card.spare
                text: Tr.t("Einmal einrichten. Danach einfach spielen.")
                textFormat: Text.PlainText
                font.family: "Orbitron"
                font.pixelSize: 25
                font.weight: Font.Bold
                color: "#ffffff"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: link
                objectName: "setup_intro_link"
                x: 32
                y: title.y + title.height + 20
                width: card.column_width
                height: implicitHeight + card.spare
                text: Tr.t("Dein Board ist mit deinem angemeldeten Konto verknüpft. Diese Gerätekennung wird automatisch angelegt und auf diesem PC gespeichert.")
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: boardId
                objectName: "setup_intro_board_id"
                x: 32
                y: link.y + link.height + 20
                width: card.column_width
                height: implicitHeight + card.spare
                text: Tr.compose("BOARD-ID  ·  {}", [card.root.board_id.length > 0 ? card.root.board_id : "Wird geladen …"])
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#79efb6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: nextSteps
                objectName: "setup_intro_next_steps"
                x: 32
                y: boardId.y + boardId.height + 20
                width: card.column_width
                height: implicitHeight + card.spare
                text: Tr.t("Als Nächstes: drei Kameras auswählen, das Board automatisch kalibrieren und einmal die leere Scheibe sowie die 20 prüfen.")
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                verticalAlignment: Text.AlignTop
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            ActionButton {
                objectName: "setup_intro_button"
                x: 32
                y: nextSteps.y + nextSteps.height + 20
                width: card.column_width
                height: 40
                primary: true
                text: "Weiter · Kameras auswählen"
                usable: card.root.board_id.length > 0 && !card.root.busy
                onClicked: card.go_on()
            }
        }
    }
}
