// The help page (page 2; page 3 is the same page without the header): the legal card that opens
// the legal page and loads the imprint, the problem card (diagnosis and dump, the row that shows
// the written folder and the result line), the cameras and connection card, the administrator's
// analysis panel and the round reports card where the account has them, and the about card,
// 14 px apart. Display and callbacks only.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property real card_width: width

    objectName: "help_page"
    implicitHeight: column.height

    Column {
        id: column
        x: 0
        y: 0
        width: page.card_width
        spacing: 14

        PageCard {
            objectName: "help_legal_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "RECHTLICHES & DATENSCHUTZ"
            }
            Text {
                width: parent.width
                text: Tr.t("Impressum, Datenschutzhinweise, AGB, Open-Source-Lizenzen · Datenexport, Kontolöschung und lokale Daten löschen.")
                textFormat: Text.PlainText
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    objectName: "help_legal_button"
                    x: 0
                    width: 250
                    height: 40
                    text: "Rechtliches & Datenschutz"
                    onClicked: {
                        page.root.page = Page.Legal
                        page.root.load_legal_info()
                    }
                }
            }
        }

        PageCard {
            objectName: "help_problem_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "PROBLEM MELDEN"
            }
            Text {
                width: parent.width
                text: Tr.t("Erstellt einen Diagnoseordner mit Messwerten, Bewegungsverlauf, Kamera- und Verbindungsstatus und aktuellen Kamerabildern. Schick ihn an den Support.")
                textFormat: Text.PlainText
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // Diagnosis (red), dump and, once a folder was written, the button that shows it.
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    objectName: "diagnosis_button"
                    x: 0
                    width: 210
                    height: 40
                    text: "Diagnose erstellen"
                    primary: true
                    usable: !page.root.busy
                    onClicked: page.root.export_diagnostics()
                }
                ActionButton {
                    objectName: "dump_button"
                    x: 222
                    width: 170
                    height: 40
                    text: "Dump speichern"
                    usable: !page.root.busy
                    onClicked: page.root.save_dump()
                }
                Loader {
                    objectName: "slot_diagnosis_file_row"
                    x: 404
                    width: 190
                    height: 40
                    active: page.root.diagnostics_file.length > 0
                    visible: active
                    sourceComponent: DiagnosisFileRow { root: page.root }
                }
            }
            Loader {
                objectName: "slot_help_page_message"
                active: page.root.diagnostics_message.length > 0
                visible: active
                width: parent.width
                sourceComponent: HelpPageMessage { root: page.root }
            }
        }

        HelpCameraCard {
            width: column.width
            root: page.root
        }

        Loader {
            objectName: "slot_admin_analysis_panel"
            active: page.root.admin_account
            visible: active
            width: column.width
            height: item ? item.implicitHeight : 0
            sourceComponent: AdminAnalysisPanel { root: page.root }
        }

        Loader {
            objectName: "slot_round_reports_card"
            active: page.root.account_id_present
            visible: active
            width: column.width
            height: item ? item.implicitHeight : 0
            sourceComponent: RoundReportsCard { root: page.root }
        }

        HelpAboutCard {
            width: column.width
            root: page.root
        }
    }
}
