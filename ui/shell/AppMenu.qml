// The application menu: an invisible click catcher over the whole window (a click outside the
// panel only closes the menu) and the 288 px panel next to the navigation column, its bottom
// 16 px above the window's: the user's name, the settings entry (not during the first set-up),
// "Hilfe & Info", "Rechtliches & Datenschutz", "Abmelden" and the product's version. Every entry
// closes the menu first.
import QtQuick
import Orvane.Ui

Item {
    id: menu

    required property RootState root

    readonly property real panel_height: root.needs_setup ? 242 : 304

    // Closing the menu destroys it, so each action holds the root state in a local first.
    function open_page(page) {
        const root = menu.root
        root.app_menu_open = false
        root.setup_wizard_active = false
        root.page = page
        return root
    }

    Rectangle {
        objectName: "menu_overlay"
        x: 0
        y: 0
        width: menu.root.window_width
        height: menu.root.window_height
        color: "#00000000"
    }

    MouseArea {
        objectName: "menu_outside_touch"
        x: 0
        y: 0
        width: menu.root.window_width
        height: menu.root.window_height
        onClicked: menu.root.app_menu_open = false
    }

    // The panel's shadow: #70000000, blurred 24 px, no offset.
    Canvas {
        id: shadow
        readonly property real spread: 32
        x: panel.x - spread
        y: panel.y - spread
        width: panel.width + 2 * spread
        height: panel.height + 2 * spread
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.shadowColor = Qt.rgba(0, 0, 0, 0x70 / 255)
            ctx.shadowBlur = 24
            ctx.shadowOffsetX = 0
            ctx.shadowOffsetY = 0
            ctx.fillStyle = "#1b1e28"
            ctx.beginPath()
            ctx.roundedRect(spread, spread, panel.width, panel.height, 20, 20)
            ctx.fill()
        }
    }

    Rectangle {
        id: panel
        objectName: "menu_panel"
        x: menu.root.narrow_layout ? 80 : 224
        y: menu.root.window_height - height - 16
        width: 288
        height: menu.panel_height
        radius: 20
        color: "#1b1e28"
        border.width: 1
        border.color: "#353a48"

        MouseArea {
            objectName: "menu_panel_touch"
            anchors.fill: parent
        }

        // The list: padding 18, 10 px between rows, the entries 40 px each; the height they
        // leave is shared equally by the two text rows, each text at the top of its row.
        readonly property int entry_count: menu.root.needs_setup ? 3 : 4
        readonly property real spare: Math.max(0, height - 36 - (entry_count + 1) * 10 - entry_count * 40
                                                  - title.implicitHeight - version.implicitHeight)
        readonly property real entries_y: 18 + title.implicitHeight + spare / 2 + 10

        Text {
            id: title
            objectName: "menu_title"
            x: 18
            y: 18
            width: 252
            text: menu.root.user_name
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: "#ffffff"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: menu.root.user_name
        }

        Column {
            x: 18
            y: panel.entries_y
            width: 252
            spacing: 10

            Loader {
                active: !menu.root.needs_setup
                visible: active
                width: 252
                height: 40
                sourceComponent: UpdateMenuEntry {
                    objectName: "menu_settings_entry"
                    root: menu.root
                    onClicked: menu.open_page(Page.Settings)
                }
            }
            MenuEntry {
                objectName: "menu_help_entry"
                label: "Hilfe & Info"
                onClicked: menu.open_page(Page.Help)
            }
            MenuEntry {
                objectName: "menu_legal_entry"
                label: "Rechtliches & Datenschutz"
                onClicked: menu.open_page(Page.Legal).load_legal_info()
            }
            MenuEntry {
                objectName: "menu_logout_entry"
                label: "Abmelden"
                onClicked: {
                    const root = menu.root
                    root.app_menu_open = false
                    root.logout()
                }
            }
        }

        Text {
            id: version
            objectName: "menu_version"
            x: 18
            y: panel.entries_y + panel.entry_count * 50
            width: 252
            text: Tr.compose("Kelmora {v}", [menu.root.app_version])
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: "#8e98aa"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    ModalFocus {
        scope: menu
    }
}
