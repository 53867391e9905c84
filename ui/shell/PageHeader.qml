// The 52 px header of the pages: the breadcrumb ("ORVANE / " and the page's name), the page
// heading (Orbitron, 18 px below a window width of 1000, else 23 px) and at the right end the
// 120 × 28 px board state badge (ready, checking or stopped). Display only.
import QtQuick
import Orvane.Ui

Item {
    id: header

    required property RootState root

    readonly property string breadcrumb: {
        switch (root.page) {
        case 1: return "ORVANE / EINRICHTEN"
        case 4:
        case 6: return "ORVANE / EINSTELLUNGEN"
        case 5: return "ORVANE / KALIBRIERUNG"
        case 9: return "ORVANE / RECHTLICHES"
        default: return "ORVANE / HILFE"
        }
    }
    readonly property string heading: {
        if (root.setup_wizard_active)
            return root.needs_setup ? "Dein Board einrichten" : "Kalibrierung prüfen & speichern"
        switch (root.page) {
        case 1: return "Kameras & Kalibrierung"
        case 4:
        case 6: return "Deine Einstellungen"
        case 5: return "Dein Board präzise kalibrieren."
        case 9: return "Rechtliches & Datenschutz"
        default: return "Hilfe & Support"
        }
    }

    height: 52
    implicitHeight: 52

    // The title column takes the width the badge leaves; the spare height of its 52 px is shared
    // equally by the two lines, each drawn at the top of its share.
    Item {
        id: titleColumn
        x: 0
        y: 0
        width: header.width - badge.width
        height: 52

        readonly property real spare: Math.max(0, 52 - 5 - crumb.implicitHeight - title.implicitHeight)

        Text {
            id: crumb
            objectName: "page_breadcrumb"
            x: 0
            y: 0
            width: titleColumn.width
            height: implicitHeight + titleColumn.spare / 2
            text: Tr.t(header.breadcrumb)
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.letterSpacing: 1
            color: "#b8becd"
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: title
            objectName: "page_heading"
            x: 0
            y: crumb.height + 5
            width: titleColumn.width
            height: implicitHeight + titleColumn.spare / 2
            text: Tr.t(header.heading)
            textFormat: Text.PlainText
            font.family: "Orbitron"
            font.weight: Font.Bold
            font.pixelSize: header.root.window_width < 1000 ? 18 : 23
            color: "#edf4fb"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Rectangle {
        id: badge
        objectName: "board_state_badge"
        x: header.width - 120
        y: 0
        width: 120
        height: 28
        radius: 14
        border.width: 0
        color: header.root.board_ready ? "#0f3a2c" : "#1a2230"

        Text {
            objectName: "board_state_label"
            x: (120 - width) / 2
            y: (28 - height) / 2
            text: Tr.t(header.root.board_ready ? "●  SPIELBEREIT"
                                               : header.root.board_running ? "●  PRÜFUNG" : "○  ANGEHALTEN")
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: header.root.board_running ? "#69daff" : "#c4c9d8"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
