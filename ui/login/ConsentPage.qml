// The privacy consent page of a signed-in account that has not accepted the current terms: it
// covers the window below the title bar and holds a card with the heading, the lead, the privacy
// summary (scrolling), the three document buttons, the voluntary calibration-picture choice, the
// acceptance check box and the footer with "Abmelden" and "Zustimmen & weiter". Accepting is
// possible while the box is ticked and no command runs; it sends the choice with the acceptance.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property real card_width: Math.min(root.window_width - 48, 760)
    readonly property real card_height: Math.min(root.window_height - 86, 640)
    readonly property real content_width: card_width - 48
    readonly property bool accept_enabled: root.consent_checked && !root.busy
    // Height of the summary's cell: what the other rows, the padding and the gaps leave, at
    // least 50.
    readonly property real summary_height: Math.max(50, card_height - 48 - title.implicitHeight
                                                        - subtitle.implicitHeight - 36 - shareCard.implicitHeight
                                                        - 48 - 44 - 6 * 12)

    // The page below the title bar: the dimmed backdrop that swallows every click beside the
    // card.
    DialogBackdrop {
        id: area
        objectName: "consent_page"
        x: 0
        y: 54
        width: page.root.window_width
        height: page.root.window_height - 54
        color: "#f205070d"
    }

    Rectangle {
        id: card
        objectName: "consent_card"
        x: (area.width - width) / 2
        y: area.y + (area.height - height) / 2
        width: page.card_width
        height: page.card_height
        radius: 18
        color: "#111723"
        border.width: 1
        border.color: "#2a3548"

        Column {
            x: 24
            y: 24
            width: page.content_width
            spacing: 12

            Text {
                id: title
                objectName: "consent_title"
                width: parent.width
                text: Tr.t("Datenschutz & Nutzungsbedingungen")
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Font.Bold
                color: "#ffffff"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                id: subtitle
                width: parent.width
                text: Tr.t("Bevor es losgeht: So geht Orvane mit deinen Daten um.")
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#a6afc0"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            WheelScrollArea {
                id: summaryScroll
                objectName: "consent_summary_scroll"
                width: parent.width
                height: page.summary_height
                contentWidth: width
                contentHeight: summary.implicitHeight + 8

                Text {
                    id: summary
                    objectName: "consent_summary"
                    x: 8
                    y: 4
                    width: page.content_width - 16
                    text: Tr.t(page.root.privacy_summary)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#d2d9e6"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Item {
                objectName: "consent_document_links"
                width: parent.width
                height: 36

                Row {
                    spacing: 12

                    ActionButton {
                        objectName: "consent_privacy_button"
                        width: 220
                        height: 40
                        text: "Vollständige Erklärung"
                        onClicked: page.root.open_document("datenschutz.html")
                    }
                    ActionButton {
                        objectName: "consent_terms_button"
                        width: 150
                        height: 40
                        text: "AGB"
                        onClicked: page.root.open_document("agb.html")
                    }
                    ActionButton {
                        objectName: "consent_imprint_button"
                        width: 150
                        height: 40
                        text: "Impressum"
                        onClicked: page.root.open_document("impressum.html")
                    }
                }
            }
            ConsentShareCard {
                id: shareCard
                objectName: "consent_share_card"
                root: page.root
                width: parent.width
                height: implicitHeight
            }
            ConsentTermsCard {
                objectName: "consent_terms_card"
                root: page.root
                width: parent.width
                height: 48
            }
            Item {
                objectName: "consent_footer"
                width: parent.width
                height: 44

                ActionButton {
                    objectName: "consent_logout_button"
                    x: 0
                    width: 150
                    height: 40
                    text: "Abmelden"
                    onClicked: page.root.logout()
                }
                ActionButton {
                    objectName: "consent_accept_button"
                    x: parent.width - 220
                    width: 220
                    height: 40
                    primary: true
                    text: "Zustimmen & weiter"
                    usable: page.accept_enabled
                    onClicked: page.root.accept_legal(page.root.consent_share_calibration)
                }
            }
        }
    }

    ModalFocus {
        scope: page
    }
}
