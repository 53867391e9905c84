// The explanation of one dart of the round (root.explained_dart, a row of root.hit_explanations)
// over the dimmed window: a fixed heading, the explanation, a note that the web game holds the
// binding score, and "Schließen", which sets explained_dart back to -1. Clicks beside the panel
// do nothing; the title bar stays usable above it. The dialog keeps the dart it was opened for:
// it follows that dart's row (a cloud verdict, a timing) while the row describes it, and holds
// the last text once the cards clear after the takeout or the row goes on to another dart.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root

    readonly property real panel_width: Math.min(width - 64, 620)
    property string explanation: ""
    // The dart whose row the explanation came from, and whether that row has left it.
    property int shown_dart: -1
    property bool held: false

    function close() {
        root.explained_dart = -1
    }

    function first_line(text) {
        const end = text.indexOf("\n")
        return end < 0 ? text : text.substring(0, end)
    }

    function follow_row() {
        const rows = root.hit_explanations
        const index = root.explained_dart
        const row = rows && index >= 0 && index < rows.length ? String(rows[index]) : ""
        if (index !== shown_dart) {
            shown_dart = index
            held = false
            explanation = row
            return
        }
        if (held)
            return
        // An emptied row (the cards cleared) or one that names another dart no longer describes it.
        if (explanation.length > 0 && (row.length === 0 || first_line(row) !== first_line(explanation))) {
            held = true
            return
        }
        explanation = row
    }

    Component.onCompleted: follow_row()

    Connections {
        target: dialog.root
        function onHit_explanationsChanged() { dialog.follow_row() }
        function onExplained_dartChanged() { dialog.follow_row() }
    }

    objectName: "hit_explanation_dialog"

    // Takes every click, wheel turn and hover beside the panel.
    DialogBackdrop {
        objectName: "hit_explanation_backdrop"
        anchors.fill: parent
        color: "#ed05070d"
    }

    Rectangle {
        id: panel
        objectName: "hit_explanation_panel"
        x: (dialog.width - width) / 2
        y: (dialog.height - height) / 2
        width: dialog.panel_width
        height: 340
        color: "#151720"
        border.width: 1
        border.color: "#454052"
        radius: 24

        // Heading at the top, button at the bottom, the note right above the button; the
        // explanation takes what is left between heading and note.
        Text {
            id: title
            objectName: "hit_explanation_title"
            x: 26
            y: 26
            width: panel.width - 52
            height: implicitHeight
            text: Tr.t("Dein Treffer · nachvollziehbar")
            textFormat: Text.PlainText
            font.pixelSize: 23
            font.weight: Font.Bold
            color: "#ffffff"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "hit_explanation_text"
            x: 26
            y: title.y + title.height + 18
            width: panel.width - 52
            height: Math.max(0, note.y - 18 - y)
            text: Tr.t(dialog.explanation)
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: "#dbe3ed"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            // A text longer than the room ends its last whole line with "…" instead of a cut line.
            elide: Text.ElideRight
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: note
            objectName: "hit_explanation_note"
            x: 26
            y: closeButton.y - 18 - height
            width: panel.width - 52
            height: implicitHeight
            text: Tr.t("Die Cloudbestätigung zeigt die Verarbeitung. Den verbindlichen Spielstand siehst du im Web-Spiel.")
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#a6afc0"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ActionButton {
            id: closeButton
            objectName: "hit_explanation_close"
            x: 26
            y: panel.height - 26 - 40
            width: Math.max(110, panel.width - 52)
            height: 40
            text: "Schließen"
            onClicked: dialog.close()
        }
    }

    ModalFocus {
        scope: dialog
    }
}
