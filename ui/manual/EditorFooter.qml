// The manual editor's footer row: the status line (green while the spider on screen belongs to
// the current points, else orange), the confirmation "Spinne & 20 stimmen" and the save button.
// Saving needs the current spider, the confirmation and an idle window.
import QtQuick
import Orvane.Ui

Item {
    id: footer

    // The ManualCrossingEditor this part belongs to.
    required property Item editor

    readonly property string status: {
        const e = footer.editor
        if (e.busy)
            return "Spinne wird aktualisiert …"
        if (e.preview_current && e.editing_saved)
            return "Gespeichertes Bild · Speichern übernimmt die Korrektur und startet das Board neu."
        if (e.preview_current)
            return "Spinne und rote 20 am Board prüfen."
        return e.status_text
    }
    readonly property string save_label: {
        const e = footer.editor
        if (e.editing_saved)
            return "Speichern & neu starten"
        if (e.camera_sequence && e.camera_index < 2)
            return Tr.compose("Übernehmen · weiter zu Kamera {}", [e.camera_index + 2])
        return "Änderungen übernehmen"
    }

    Text {
        objectName: "footer_status_text"
        x: 0
        y: 0
        width: footer.width - 204 - 216 - 32
        height: 56
        text: Tr.t(footer.status)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: footer.editor.preview_current ? "#82d8b4" : "#efb88b"
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    EditorButton {
        objectName: "confirm_toggle_button"
        x: footer.width - 216 - 16 - 204
        y: 0
        width: 204
        height: 38
        text: (footer.editor.confirmed ? "✓  " : "○  ") + "Spinne & 20 stimmen"
        enabled: footer.editor.preview_current && !footer.editor.busy
        onClicked: footer.editor.confirmed = !footer.editor.confirmed
    }

    EditorButton {
        objectName: "save_button"
        x: footer.width - 216
        y: 0
        width: 216
        height: 38
        text: footer.save_label
        fill: "#bb2935"
        hover_fill: "#bb2935"
        enabled: footer.editor.preview_current && footer.editor.confirmed && !footer.editor.busy
        onClicked: footer.editor.finished(true)
    }
}
