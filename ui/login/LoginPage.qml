// The sign-in page, while no account is signed in: below the title bar a scroll area with the
// brand panel (from 1000 px of width) and the sign-in card (right-aligned beside the panel, else
// centred). The card's column: access heading, greeting, intro, the user name and password
// fields, the status line, the sign-in button, the take-over button (while the cloud offers
// one), the button that checks the stored session again (while one is stored), the document
// links and the storage hint; below 650 px of height the heading, intro and hint drop out and the
// card tightens.
// The page keeps no state: the field texts live in username_text and password_text.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property real window_w: root.window_width
    readonly property real window_h: root.window_height
    readonly property bool compact: window_h < 650
    readonly property bool brand_shown: window_w >= 1000
    readonly property real card_inset: compact ? 20 : 32
    readonly property real card_spacing: compact ? 8 : 18
    readonly property real content_width: 456 - 2 * card_inset
    // A long status line (a damaged file's path and what to do) grows the card rather than pushing
    // its last rows past the border.
    readonly property real card_height: Math.max(Math.min(620, Math.max(400, window_h - 86)), needed_height)
    readonly property real card_x: brand_shown ? window_w - 488 : (window_w - 456) / 2
    readonly property real card_y: Math.max(20, (window_h - 54 - card_height) / 2)
    readonly property bool sign_in_possible: !root.login_busy && root.username_text !== ""
                                             && root.password_text !== ""

    // The rows of fixed height, the text rows' own heights and the gaps between the rows present;
    // what the card leaves over goes in equal parts to the text rows (greeting, intro, hint).
    readonly property real fixed_rows: (compact ? 0 : 24) + 46 + 46 + status_line.height
                                       + (root.takeover_available ? 40 : 0) + 40
                                       + (root.session_stored ? 40 : 0) + 18
    readonly property real text_rows: greeting.implicitHeight + (intro.item ? intro.item.implicitHeight : 0)
                                      + (hint.item ? hint.item.implicitHeight : 0)
    // The rows the column shows (the ones it leaves out are hidden).
    readonly property int row_count: column.visibleChildren.length
    readonly property real needed_height: 2 * card_inset + fixed_rows + text_rows + (row_count - 1) * card_spacing
    readonly property real text_share: Math.max(0, card_height - needed_height) / (compact ? 1 : 3)

    function sign_in() {
        if (page.sign_in_possible)
            page.root.login(page.root.username_text, page.root.password_text)
    }

    // The page below the title bar.
    Item {
        id: area
        objectName: "login_page"
        x: 0
        y: 54
        width: page.window_w
        height: page.window_h - 54
    }

    WheelScrollArea {
        id: scroll
        objectName: "login_scroll"
        anchors.fill: area
        contentWidth: page.window_w - 16
        contentHeight: Math.max(page.window_h - 54, page.card_height + 40)

        Loader {
            objectName: "slot_brand_panel"
            active: page.brand_shown
            sourceComponent: BrandPanel { root: page.root }
        }

        Rectangle {
            id: card
            objectName: "sign_in_card"
            x: page.card_x
            y: page.card_y
            width: 456
            height: page.card_height
            radius: 28
            color: "#141820"
            border.width: 1
            border.color: "#2b3546"

            Column {
                id: column
                objectName: "sign_in_column"
                x: page.card_inset
                y: page.card_inset
                width: page.content_width
                spacing: page.card_spacing

                Loader {
                    objectName: "slot_access_heading"
                    active: !page.compact
                    visible: active
                    width: column.width
                    height: active ? 24 : 0
                    sourceComponent: AccessHeading {}
                }
                Text {
                    id: greeting
                    objectName: "welcome_heading"
                    width: column.width
                    height: implicitHeight + page.text_share
                    text: Tr.t("Willkommen zurück.")
                    textFormat: Text.PlainText
                    font.pixelSize: 27
                    font.weight: Font.Bold
                    color: "#f0f4f8"
                    verticalAlignment: Text.AlignTop
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Loader {
                    id: intro
                    objectName: "slot_login_intro"
                    active: !page.compact
                    visible: active
                    width: column.width
                    height: item ? item.implicitHeight + page.text_share : 0
                    sourceComponent: LoginIntro {}
                }
                LoginField {
                    id: userField
                    objectName: "username_field"
                    root: page.root
                    width: column.width
                }
                LoginField {
                    objectName: "password_field"
                    root: page.root
                    width: column.width
                    password: true
                    onSubmitted: page.sign_in()
                }
                Text {
                    id: status_line
                    objectName: "login_status_line"
                    width: column.width
                    readonly property real base_height: page.root.takeover_available ? 60 : 44
                    // A last line may hang into the smallest gap below (8 px); a longer text (a
                    // folder's path after a deletion) grows the line instead of painting over the button.
                    height: implicitHeight > base_height + 8 ? implicitHeight : base_height
                    text: Tr.t(page.root.login_message)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    color: page.root.takeover_available ? "#f5b54a" : "#69daff"
                    verticalAlignment: Text.AlignTop
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ActionButton {
                    objectName: "sign_in_button"
                    width: column.width
                    height: 40
                    text: !page.root.login_busy ? "Anmelden"
                          : page.root.login_by_password ? "Anmeldung läuft …" : "Sitzung wird geprüft …"
                    primary: !page.root.takeover_available
                    usable: page.sign_in_possible
                    onClicked: page.sign_in()
                }
                Loader {
                    objectName: "slot_takeover_card"
                    active: page.root.takeover_available
                    visible: active
                    width: column.width
                    height: active ? 40 : 0
                    sourceComponent: SessionTakeoverCard { root: page.root }
                }
                // Only while a session is stored: after a sign-out there is none to check.
                Loader {
                    objectName: "slot_session_recheck"
                    active: page.root.session_stored
                    visible: active
                    width: column.width
                    height: active ? 40 : 0
                    sourceComponent: ActionButton {
                        objectName: "session_recheck_button"
                        text: "Gespeicherte Sitzung erneut prüfen"
                        usable: !page.root.login_busy
                        onClicked: page.root.restore_session()
                    }
                }
                Item {
                    objectName: "document_links_row"
                    width: column.width
                    height: 18

                    Row {
                        id: links
                        x: (parent.width - width) / 2
                        height: 18
                        spacing: 16

                        Repeater {
                            // The three legal documents; a link opens the document of its place.
                            model: ["Impressum", "Datenschutz", "AGB"]
                            delegate: LegalLinkItem { root: page.root }
                        }
                    }
                }
                Loader {
                    id: hint
                    objectName: "slot_storage_hint"
                    active: !page.compact
                    visible: active
                    width: column.width
                    height: item ? item.implicitHeight + page.text_share : 0
                    sourceComponent: SessionStorageHint { stored: page.root.session_stored }
                }
            }
        }
    }
}
