// The calibration page while an earlier calibration is taken over from its file. From the top,
// 18 px apart: "Zur automatischen Kalibrierung" (back to the calibration step), the title, the
// path hint, the path field (its text is import_path, every edit written at once; the board's
// calibration, config_path, changes only with a confirmed import), "Kalibrierungs-
// datei auswählen" (the file dialog; a chosen file is imported at once), "Kalibrierung
// importieren" (imports the path as it stands), the three stored empty-board pictures of cameras
// 1 to 3 of the imported calibration (none before an import) with their caption, the check that no dart sticks in them, the red "Leerbilder
// bestätigen" (activates the imported calibration) and a closing note. Nothing but the back
// button works while the board runs; a line under "Kalibrierung importieren" then says why. The main frame places it (x 22, its page column's width)
// and sizes it by its implicitHeight.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property bool stopped: !root.board_running
    // The pictures are the imported calibration's only while its import stands: another
    // calibration's pictures (a quick calibration's, with every import refused) are not shown.
    readonly property bool imported: root.calibration_imported
    // The pictures share the row from their natural widths, growing or shrinking alike.
    readonly property var picture_widths: share.widths

    objectName: "calibration_import_page"
    implicitHeight: note.y + 54

    WidthShares {
        id: share
        available: page.width - 24
        preferred: [picture1.implicitWidth, picture2.implicitWidth, picture3.implicitWidth]
        minimum: [0, 0, 0]
    }

    ActionButton {
        id: back
        objectName: "import_back_button"
        x: 0
        y: 0
        width: page.width
        height: 40
        text: "Zur automatischen Kalibrierung"
        onClicked: page.root.calibration_import_open = false
    }

    Text {
        id: title
        objectName: "import_title"
        x: 0
        y: back.y + 40 + 18
        width: page.width
        height: implicitHeight
        text: Tr.t("Deine Kalibrierung übernehmen")
        textFormat: Text.PlainText
        font.pixelSize: 24
        font.weight: Font.Bold
        color: "#f0f4f8"
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: pathHint
        objectName: "import_path_hint"
        x: 0
        y: title.y + title.height + 18
        width: page.width
        height: implicitHeight
        // A refused import takes the hint's place, right above the file it names.
        readonly property bool refused: page.root.import_message !== ""
        text: refused ? Tr.t(page.root.import_message)
                      : Tr.t("Pfad zu deiner orvanecali.json. Kamerazuordnung und Prüfsummen werden kontrolliert. Die Originaldatei bleibt erhalten.")
        textFormat: Text.PlainText
        color: refused ? "#ff8a80" : "#c4c9d8"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: pathField
        objectName: "import_path_field"
        x: 0
        y: pathHint.y + pathHint.height + 18
        width: page.width
        height: 42
        radius: 8
        color: "#101117"

        TextInput {
            id: pathInput
            objectName: "import_path_input"
            x: 12
            y: 10
            width: Math.max(0, page.width - 24)
            height: 42
            text: page.root.import_path
            color: "#f0f4f8"
            // The window palette's selection (a plain text input has a navy of its own).
            selectionColor: palette.highlight
            selectedTextColor: palette.highlightedText
            cursorDelegate: Rectangle {
                width: 1
                color: "#f0f4f8"
                visible: pathInput.cursorVisible
            }
            clip: true
            selectByMouse: true
            activeFocusOnTab: true
            horizontalAlignment: TextInput.AlignLeft
            verticalAlignment: TextInput.AlignTop
            onTextEdited: page.root.import_path = text
            Accessible.role: Accessible.EditableText
            Accessible.description: text
        }
    }

    ActionButton {
        id: chooseButton
        objectName: "import_choose_button"
        x: 0
        y: pathField.y + 42 + 18
        width: page.width
        height: 40
        text: "Kalibrierungsdatei auswählen"
        usable: page.stopped && !page.root.busy
        onClicked: page.root.choose_calibration_file()
    }

    ActionButton {
        id: importButton
        objectName: "import_file_button"
        x: 0
        y: chooseButton.y + 40 + 18
        width: page.width
        height: 40
        text: "Kalibrierung importieren"
        usable: page.stopped
        onClicked: page.root.import_calibration(page.root.import_path)
    }

    // Why choosing and importing are off: not while the cameras run.
    UnusableReason {
        id: stoppedReason
        objectName: "import_stopped_reason"
        x: 0
        y: importButton.y + 40 + 10
        width: page.width
        reason: page.stopped ? "" : page.root.preview_only ? "Nicht während die Kameravorschau läuft · zuerst oben stoppen"
                                                           : "Nicht während das Board läuft · zuerst oben stoppen"
    }

    Item {
        id: pictures
        objectName: "import_reference_row"
        x: 0
        y: importButton.y + 40 + 18 + (stoppedReason.shown ? stoppedReason.height + 10 : 0)
        width: page.width
        height: 180

        Image {
            id: picture1
            objectName: "import_reference_1"
            x: 0
            y: 0
            width: page.picture_widths[0]
            height: 180
            source: page.imported ? page.root.camera_1_overlay : ""
            fillMode: Image.PreserveAspectFit
            smooth: true
            cache: false
            Accessible.role: Accessible.Graphic
        }
        Image {
            id: picture2
            objectName: "import_reference_2"
            x: page.picture_widths[0] + 12
            y: 0
            width: page.picture_widths[1]
            height: 180
            source: page.imported ? page.root.camera_2_overlay : ""
            fillMode: Image.PreserveAspectFit
            smooth: true
            cache: false
            Accessible.role: Accessible.Graphic
        }
        Image {
            id: picture3
            objectName: "import_reference_3"
            x: page.picture_widths[0] + page.picture_widths[1] + 24
            y: 0
            width: page.picture_widths[2]
            height: 180
            source: page.imported ? page.root.camera_3_overlay : ""
            fillMode: Image.PreserveAspectFit
            smooth: true
            cache: false
            Accessible.role: Accessible.Graphic
        }
    }

    Text {
        id: caption
        objectName: "import_reference_caption"
        x: 0
        y: pictures.y + 180 + 18
        width: page.width
        height: implicitHeight
        text: Tr.t("Gespeicherte Referenzbilder · Kamera 1 / 2 / 3")
        textFormat: Text.PlainText
        color: "#69daff"
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: checkButton
        objectName: "import_references_check_button"
        x: 0
        y: caption.y + caption.height + 18
        width: page.width
        height: 40
        text: (page.root.import_references_confirmed ? "✓  " : "○  ") + "Alle drei Referenzbilder geprüft: keine steckenden Pfeile"
        usable: page.root.calibration_imported && page.stopped
        onClicked: page.root.import_references_confirmed = !page.root.import_references_confirmed
    }

    ActionButton {
        id: confirmButton
        objectName: "import_confirm_button"
        x: 0
        y: checkButton.y + 40 + 18
        width: page.width
        height: 40
        primary: true
        text: "Leerbilder bestätigen"
        usable: page.root.calibration_imported && page.root.import_references_confirmed && page.stopped
        onClicked: page.root.confirm_imported_calibration(page.root.import_path)
    }

    Text {
        id: note
        objectName: "import_note"
        x: 0
        y: confirmButton.y + 40 + 18
        width: page.width
        height: 54
        text: Tr.t("Hier wird eine bestehende Kalibrierung übernommen. Neue Kamera-Setups benötigen zunächst eine eigene Kalibrierung.")
        textFormat: Text.PlainText
        color: "#c4c9d8"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
