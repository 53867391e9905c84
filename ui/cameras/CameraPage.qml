// The camera page: in one column, 14 px apart, the camera set-up card (the wide panel in a 64 px
// card, the compact one in a 164 px card), the hint line for the board's state, the camera tile
// grid (wide or compact), the camera search's message line (while there is one), the board-view
// row (while the board scores outside the guided set-up), the row of "Kameras suchen" (with the
// reason it is off beside it) and the "Erweitert" toggle, and the advanced actions (while open,
// with the reason "Kalibrierung importieren" is off under it). The main frame gives the page its
// place (x 22 in the page column, the column's width less 44) and sizes it by its implicitHeight;
// the tile grid takes the height the page area leaves it, at least its preferred height.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property bool wide: root.wide_layout
    readonly property bool message_shown: root.camera_message.length > 0
    readonly property bool board_view_shown: root.board_running && !root.preview_only && !root.setup_wizard_active
    readonly property bool actions_shown: root.camera_advanced_open
    // Why "Kameras suchen" and "Kalibrierung importieren" are off: not while the cameras run for
    // the preview or the board. Shown beside the one and under the other.
    readonly property string cameras_running_reason: !root.board_running ? ""
                                                     : root.preview_only ? "Nicht während die Kameravorschau läuft · zuerst oben stoppen"
                                                     : "Nicht während das Board läuft · zuerst oben stoppen"

    readonly property string hint: {
        const root = page.root
        if (root.setup_wizard_active && root.preview_only)
            return "Livebild läuft. Prüfe die drei Perspektiven und die Auflösung, dann oben „Weiter · kalibrieren“."
        if (root.setup_wizard_active)
            return "Wähle für jede Perspektive eine Kamera · das Livebild startet automatisch."
        if (root.board_running && root.preview_only)
            return "Vorschau läuft · Board leer machen, dann kalibrieren."
        if (root.board_running && root.live_preview_running)
            return "Noch keine gespeicherte Kalibrierung · Board leer machen und kalibrieren."
        if (root.board_running)
            return "Deine Kalibrierung · Bild anklicken, um Spinne und rote 20 nachzustellen."
        return "Wähle für jede Perspektive eine Kamera. Eine andere Auflösung wird direkt übernommen und automatisch neu kalibriert."
    }

    // The main frame's scrolled page area, when the page sits in it; the page's room is its
    // height below the page's top (the column 22 px in at the top and the bottom), else 0.
    property Item scroller: null
    // Taken when the page area or the page's place changes (a binding would run in a loop with
    // the column that places the page).
    property real room: 0
    function measure_room() {
        let r = 0
        if (scroller && page.parent && page.parent.parent)
            r = scroller.height - 22 - page.parent.parent.y - page.parent.y - 22
        if (Math.abs(r - room) >= 0.5)
            room = r
    }
    Connections {
        target: page.scroller
        function onHeightChanged() { Qt.callLater(page.measure_room) }
    }
    Connections {
        target: page.parent
        function onYChanged() { Qt.callLater(page.measure_room) }
    }
    Component.onCompleted: measure_room()

    // Set by "Erweitert ▾": once the column has placed the opened actions, the page area scrolls
    // them into view with 12 px to spare (they open below the fold on a short window).
    property bool reveal_actions: false
    function show_actions() {
        if (!scroller || !actionsSlot.item)
            return
        const bottom = actionsSlot.mapToItem(scroller, 0, actionsSlot.height).y
        const over = bottom - (scroller.height - 12)
        if (over > 0)
            scroller.contentY = scroller.contentY + over
    }

    // Everything but the grid, with the gaps.
    readonly property real others_height: card.height + 14 + hintLine.height + 14
                                          + (message_shown ? 14 + messageSlot.height : 0)
                                          + (board_view_shown ? 14 + 40 : 0) + 14 + 40
                                          + (actions_shown ? 14 + 40 : 0)
                                          + (importReason.shown ? 14 + importReason.height : 0)
    readonly property real grid_preferred: wide ? 414 : 3 * 414 + 24
    readonly property real grid_height: Math.max(grid_preferred, room - others_height)

    objectName: "camera_page"
    implicitHeight: column.height

    Column {
        id: column
        x: 0
        y: 0
        width: page.width
        spacing: 14

        onPositioningComplete: {
            if (page.reveal_actions) {
                page.reveal_actions = false
                Qt.callLater(page.show_actions)
            }
        }

        Rectangle {
            id: card
            objectName: "camera_setup_card"
            width: column.width
            height: page.wide ? 64 : 164
            color: "#111723"
            radius: 14
            border.width: 1
            border.color: "#222c3d"

            Loader {
                objectName: "slot_camera_setup_panel"
                x: 0
                y: 0
                width: card.width
                sourceComponent: page.wide ? panelA : panelB
            }
        }

        Text {
            id: hintLine
            objectName: "camera_page_hint"
            width: column.width
            text: Tr.t(page.hint)
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#8a96a8"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "slot_camera_tile_grid"
            width: column.width
            height: page.grid_height
            sourceComponent: page.wide ? gridA : gridB
        }

        Loader {
            id: messageSlot
            objectName: "slot_camera_search_message"
            active: page.message_shown
            visible: active
            width: column.width
            height: item ? item.implicitHeight : 0
            sourceComponent: CameraSearchMessage { root: page.root }
        }

        Loader {
            objectName: "slot_board_view_check"
            active: page.board_view_shown
            visible: active
            width: column.width
            height: active ? 40 : 0
            sourceComponent: BoardViewCheck { root: page.root }
        }

        Item {
            objectName: "camera_page_buttons"
            width: column.width
            height: 40

            ActionButton {
                objectName: "search_cameras_button"
                x: 0
                y: 0
                width: 170
                height: 40
                text: "Kameras suchen"
                usable: !page.root.busy && !page.root.board_running
                onClicked: page.root.search_cameras()
            }

            UnusableReason {
                objectName: "search_cameras_reason"
                x: 170 + 12
                y: (40 - height) / 2
                width: Math.max(0, parent.width - 170 - 140 - 24)
                maximumLineCount: 2
                elide: Text.ElideRight
                reason: page.cameras_running_reason
            }

            ActionButton {
                objectName: "advanced_toggle"
                x: parent.width - 140
                y: 0
                width: 140
                height: 40
                text: page.root.camera_advanced_open ? "Erweitert ▴" : "Erweitert ▾"
                onClicked: {
                    page.reveal_actions = !page.root.camera_advanced_open
                    page.root.camera_advanced_open = !page.root.camera_advanced_open
                }
            }
        }

        Loader {
            id: actionsSlot
            objectName: "slot_calibration_actions_bar"
            active: page.actions_shown
            visible: active
            width: column.width
            height: active ? 40 : 0
            sourceComponent: CalibrationActionsBar { root: page.root }
        }

        // Under "Kalibrierung importieren", the right half of the actions.
        UnusableReason {
            id: importReason
            objectName: "import_calibration_reason"
            readonly property real half: Math.max(110, (column.width - 10) / 2)
            x: half + 10
            width: Math.max(0, column.width - half - 10)
            reason: page.actions_shown ? page.cameras_running_reason : ""
        }
    }

    Component {
        id: panelA
        CameraSetupPanelA { root: page.root }
    }
    Component {
        id: panelB
        CameraSetupPanelB { root: page.root }
    }
    Component {
        id: gridA
        CameraTileGridA { root: page.root }
    }
    Component {
        id: gridB
        CameraTileGridB { root: page.root }
    }
}
