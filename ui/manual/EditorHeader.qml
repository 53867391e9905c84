// The manual editor's header row: which camera's manual calibration this is and whether a saved
// calibration is corrected, and the cancel button, which ends the edit without saving.
import QtQuick
import Orvane.Ui

Item {
    id: header

    // The ManualCrossingEditor this part belongs to.
    required property Item editor

    Item {
        objectName: "header_title_column"
        x: 0
        y: 0
        width: header.width - 110 - 16
        height: 48

        Text {
            id: kicker
            objectName: "header_kicker"
            x: 0
            y: 0
            width: parent.width
            text: Tr.compose("MANUELLE KALIBRIERUNG  /  KAMERA 0{}", [header.editor.camera_index + 1])
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.letterSpacing: 1
            color: "#ef7782"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "header_title"
            x: 0
            y: kicker.height + 4
            width: parent.width
            text: Tr.t(header.editor.editing_saved ? "Gespeicherte Spinne korrigieren" : "Dein Board. Punktgenau.")
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: "#f3f5fb"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    EditorButton {
        objectName: "cancel_button"
        x: header.width - 110
        y: 0
        width: 110
        height: 38
        text: "Abbrechen"
        enabled: !header.editor.busy
        onClicked: header.editor.finished(false)
    }
}
