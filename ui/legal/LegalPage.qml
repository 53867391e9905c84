// The legal page (page 9): five cards, 14 px apart: the imprint from the cloud (with the button
// that opens it in the browser), privacy in the app (the short notice, the privacy policy and
// terms, the two voluntary consents and, while web corrections are shared, their state line),
// the account's data at Orvane (export and deletion requests with their state line), the data on
// this PC (the local deletion) and the open-source licences (the notice, the components of the
// licences folder beside the program and the button that opens it). The consents show the root's
// flags and raise their callbacks; the deletions only open their confirmation dialogs.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property real card_width: width

    objectName: "legal_page"
    implicitHeight: column.height

    Column {
        id: column
        x: 0
        y: 0
        width: page.card_width
        spacing: 14

        PageCard {
            objectName: "legal_imprint_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "IMPRESSUM"
            }
            Text {
                objectName: "imprint_text"
                width: parent.width
                text: Tr.t(page.root.legal_info_text.length > 0 ? page.root.legal_info_text : "Angaben werden geladen …")
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#e5edf5"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    objectName: "imprint_button"
                    x: 0
                    width: 200
                    height: 40
                    text: "Impressum im Browser"
                    onClicked: page.root.open_document("impressum.html")
                }
            }
        }

        PageCard {
            objectName: "legal_privacy_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "DATENSCHUTZ IN DER APP"
            }
            Text {
                objectName: "privacy_notice"
                width: parent.width
                text: Tr.t(page.root.privacy_summary)
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    id: privacyButton
                    objectName: "privacy_policy_button"
                    x: 0
                    width: 260
                    height: 40
                    text: "Vollständige Datenschutzerklärung"
                    onClicked: page.root.open_document("datenschutz.html")
                }
                ActionButton {
                    objectName: "terms_button"
                    x: 272
                    width: 220
                    height: 40
                    text: "AGB & Nutzungsbedingungen"
                    onClicked: page.root.open_document("agb.html")
                }
            }
            SwitchCard {
                objectName: "correction_consent"
                width: parent.width
                title: "Web-Korrekturen mit Wurfbildern automatisch teilen (freiwillig)"
                checked: page.root.share_correction_samples
                interactive: !page.root.busy
                description: checked
                             ? "Bei einer Web-Korrektur werden passende ursprüngliche Wurfbilder, Erkennung, korrigiertes Feld und Geometrie an Orvane gesendet. Originalposition ist markiert. Upload läuft im Hintergrund; abschaltbar."
                             : "Keine automatische Übertragung von Korrekturbildern. Lokale Diagnose bleibt verfügbar."
                onToggled: page.root.set_share_correction_samples(!page.root.share_correction_samples)
            }
            Loader {
                objectName: "slot_legal_info_message"
                active: page.root.share_correction_samples
                visible: active
                width: parent.width
                sourceComponent: Text {
                    objectName: "legal_info_message"
                    text: Tr.t(page.root.correction_text)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#8ba7bd"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            SwitchCard {
                objectName: "calibration_consent"
                width: parent.width
                title: "Kalibrierbilder zur Verbesserung senden (freiwillig)"
                checked: page.root.share_calibration_samples
                interactive: !page.root.busy
                description: checked
                             ? "Zugestimmt: Scheitert die automatische Kalibrierung, gehen die drei Kalibrierbilder ohne Namen und E-Mail an Orvane. Widerruf jederzeit hier oder unter Einstellungen."
                             : "Keine Zustimmung: Es werden keine Kalibrierbilder gesendet. Die Kalibrierung funktioniert genauso."
                onToggled: page.root.set_share_calibration_samples(!page.root.share_calibration_samples)
            }
        }

        PageCard {
            objectName: "legal_data_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "DEINE DATEN BEI ORVANE"
            }
            Text {
                width: parent.width
                text: Tr.t("Datenexport: Orvane stellt alle zu deinem Konto gespeicherten Daten zusammen; die Nachricht zum Herunterladen kommt in dein Postfach im Web-Portal. Kontolöschung: Dein Konto wird nach 30 Tagen endgültig gelöscht; bis dahin kannst du im Web-Portal widerrufen.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    objectName: "data_export_button"
                    x: 0
                    width: 210
                    height: 40
                    text: "Datenexport anfordern"
                    usable: !page.root.busy
                    onClicked: {
                        page.root.data_request_text = "Anfrage wird gesendet …"
                        page.root.data_request("export")
                    }
                }
                ActionButton {
                    objectName: "account_deletion_button"
                    x: 222
                    width: 230
                    height: 40
                    text: "Kontolöschung beantragen"
                    usable: !page.root.busy && !page.root.admin_account
                    onClicked: page.root.account_deletion_dialog_open = true
                }
            }
            Loader {
                objectName: "slot_legal_request_message"
                active: page.root.data_request_text.length > 0
                visible: active
                width: parent.width
                sourceComponent: Text {
                    objectName: "legal_request_message"
                    text: Tr.t(page.root.data_request_text)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#79efb6"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        PageCard {
            objectName: "legal_local_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "DATEN AUF DIESEM PC"
            }
            Text {
                width: parent.width
                text: Tr.t("Entfernt für dein Konto auf diesem PC: Kalibrierungen, Kamera- und Spieleinstellungen, Rundenberichte, Diagnose-Dateien und Zwischenspeicher. Danach wirst du abgemeldet. Deine Daten bei Orvane (Konto, Statistiken) bleiben davon unberührt.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    objectName: "local_data_button"
                    x: 0
                    width: 210
                    height: 40
                    text: "Lokale Daten löschen"
                    usable: !page.root.busy
                    onClicked: page.root.local_data_dialog_open = true
                }
            }
        }

        PageCard {
            objectName: "legal_licenses_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "OPEN-SOURCE-LIZENZEN"
            }
            Text {
                objectName: "open_source_notice"
                width: parent.width
                text: Tr.t("Orvane Kelmora verwendet Open-Source-Software. Die Oberfläche nutzt Qt (LGPL 3.0; der Hinweis des Qt-Projekts steht auf der Hilfeseite), die Bildauswertung OpenCV (Apache 2.0) und die lokale Datenbank SQLite (gemeinfrei). Die Schriften Space Grotesk und Orbitron stehen unter der SIL Open Font License 1.1. Die weiteren Bibliotheken des Programms stehen unter freien Lizenzen wie MIT, BSD, Apache 2.0, der Boost Software License und der curl-Lizenz; die Liste unten nennt jede mit Version und Lizenz. Die vollständigen Texte aller dieser Lizenzen liegen im Programmordner im Ordner „licenses“.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // What the licences folder holds, one component a line, as the build collected it.
            Text {
                objectName: "license_list"
                visible: page.root.license_rows.length > 0
                width: parent.width
                text: page.root.license_rows.join("\n")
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
                    objectName: "licenses_button"
                    x: 0
                    width: 200
                    height: 40
                    text: "Lizenzen anzeigen"
                    onClicked: page.root.open_document("licenses")
                }
            }
        }
    }
}
