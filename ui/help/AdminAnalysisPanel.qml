// The administrator's detection analysis panel (only for the configured administrator
// account): the recording's state line, the takeout-guard line while there is one, the note, and
// two buttons: record for at most 5 minutes or stop (only while the board scores) and export the
// analysis as a ZIP (only while the board is stopped). Neither button waits for its command.
import QtQuick
import Orvane.Ui

Rectangle {
    id: panel

    required property RootState root

    objectName: "admin_analysis_panel"
    implicitHeight: column.height + 40
    color: "#14283b"
    border.width: 1
    border.color: "#305275"
    radius: 16

    Column {
        id: column
        x: 20
        y: 20
        width: panel.width - 40
        spacing: 12

        CardHeading {
            width: parent.width
            heading_text: "PEMMICK · ERKENNUNGSANALYSE"
        }
        Text {
            objectName: "analysis_recording_line"
            width: parent.width
            text: Tr.t(panel.root.analysis_recording_text)
            textFormat: Text.PlainText
            color: "#e5edf5"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Loader {
            objectName: "slot_analysis_status_message"
            active: panel.root.miss_proof_text.length > 0
            visible: active
            width: parent.width
            sourceComponent: AnalysisStatusMessage { root: panel.root }
        }
        Text {
            width: parent.width
            text: Tr.t("Nur dein Konto: Hand, Bewegung und Takeout als begrenzte Zusatzaufzeichnung. Originalwürfe, Bilder und 3D-Berichte bleiben erhalten. Nach dem Problem Board stoppen und als ZIP exportieren.")
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#a6afc0"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            width: parent.width
            height: 40

            ActionButton {
                objectName: "analysis_record_button"
                x: 0
                width: 245
                height: 40
                text: panel.root.analysis_recording ? "Zusatzaufzeichnung stoppen" : "5 Minuten aufzeichnen"
                usable: panel.root.board_running && !panel.root.preview_only && !panel.root.busy
                onClicked: panel.root.set_analysis_recording(!panel.root.analysis_recording)
            }
            ActionButton {
                objectName: "analysis_export_button"
                x: 257
                width: 195
                height: 40
                text: "Analyse + ZIP exportieren"
                usable: !panel.root.board_running && !panel.root.busy
                onClicked: panel.root.export_analysis()
            }
        }
    }
}
