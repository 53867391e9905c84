// The settings page (pages 4 and 6): five cards, "SPIEL" (automatic board start), "ERKENNUNG"
// (throw confirmation, automatic re-alignment, the round-report switch where the account may
// record reports, the scaling note), "VERBESSERUNG & DATENSCHUTZ" (calibration pictures),
// "UPDATES" and "KONTO" (account lines and sign-out), 14 px apart, and below them the note of the
// last failed command while there is one. Every switch and choice shows the root's value and
// raises its callback; the controller writes the stored value back, so a refused save shows the
// old value again. Only the automatic start is written here at once, as the callback carries it.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property real content_width: width

    objectName: "settings_page"
    implicitHeight: column.height

    Column {
        id: column
        x: 0
        y: 0
        width: page.content_width
        spacing: 14

        PageCard {
            objectName: "settings_game_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "SPIEL"
            }
            SwitchCard {
                objectName: "autostart_row"
                width: parent.width
                title: "Board beim Programmstart automatisch starten"
                checked: page.root.auto_start_board
                interactive: !page.root.busy
                description: checked
                             ? "Das Board startet beim Öffnen der App von selbst, sobald die Web-Verbindung steht."
                             : "Das Board startet erst, wenn du oben auf „Board starten“ drückst."
                onToggled: {
                    page.root.auto_start_board = !page.root.auto_start_board
                    page.root.save_start_behaviour(page.root.auto_start_board, page.root.local_test)
                }
            }
        }

        PageCard {
            id: detectionCard
            objectName: "settings_detection_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "ERKENNUNG"
            }
            Text {
                width: parent.width
                text: Tr.t("Wurfbestätigung")
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "#f0f4f8"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // The two choices share the row: each its label's width (at least 110) plus half of
            // what is left.
            Item {
                id: choiceRow
                objectName: "settle_choice_row"
                width: parent.width
                height: 40

                readonly property alias widths: choiceShares.widths

                WidthShares {
                    id: choiceShares
                    available: choiceRow.width - 12
                    preferred: [safeChoice.implicitWidth, fastChoice.implicitWidth]
                    minimum: [110, 110]
                }

                ActionButton {
                    id: safeChoice
                    objectName: "safe_choice_button"
                    x: 0
                    y: 0
                    width: choiceRow.widths[0]
                    height: 40
                    text: page.root.settle_ms === 200 ? "● Sicher (empfohlen)" : "○ Sicher (empfohlen)"
                    primary: page.root.settle_ms === 200
                    usable: !page.root.busy
                    onClicked: page.choose_settle_time(200)
                }
                ActionButton {
                    id: fastChoice
                    objectName: "fast_choice_button"
                    x: safeChoice.width + 12
                    y: 0
                    width: choiceRow.widths[1]
                    height: 40
                    text: page.root.settle_ms === 100 ? "● Schnell" : "○ Schnell"
                    primary: page.root.settle_ms === 100
                    usable: !page.root.busy
                    onClicked: page.choose_settle_time(100)
                }
            }
            Text {
                objectName: "settle_hint"
                width: parent.width
                text: Tr.t(page.root.settle_ms === 200
                           ? "Sicher ist gewählt: die App wartet kurz, bis der Pfeil ruhig steckt · weniger Fehler durch schwingende Flights. Wirkt sofort."
                           : "Schnell ist gewählt: der Treffer erscheint etwas früher · schwingende Flights können öfter stören. Wirkt sofort.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#a6afc0"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                width: parent.width
                text: Tr.t("Kamerabild")
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "#f0f4f8"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            SwitchCard {
                objectName: "auto_realign_row"
                width: parent.width
                title: "Verschobene Kamera automatisch neu ausrichten (empfohlen)"
                checked: page.root.auto_realign
                interactive: !page.root.busy
                description: checked
                             ? "Wird eine Kamera angestoßen, richtet die App sie selbst am Board neu aus und spielt weiter · keine Neukalibrierung nötig. Wirkt sofort."
                             : "Wird eine Kamera angestoßen, spielt die App mit der alten Kalibrierung weiter und zeigt nur einen Hinweis. Treffer können dann danebenliegen · dann Schnellkalibrierung drücken. Wirkt sofort."
                onToggled: page.root.set_auto_realign(!page.root.auto_realign)
            }
            Loader {
                objectName: "slot_round_reports_setting"
                active: page.root.account_id_present
                visible: active
                width: parent.width
                height: item ? item.implicitHeight : 0
                sourceComponent: RoundReportsSetting { root: page.root }
            }
            Text {
                objectName: "scaling_note"
                width: parent.width
                text: Tr.t("Automatische Skalierung · dauerhaft aktiv. Die Erkennungswerte passen sich je Kamera an die sichtbare Boardhöhe an. Classic-Bildschwelle: 16.")
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#91d5e9"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        PageCard {
            objectName: "settings_privacy_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "VERBESSERUNG & DATENSCHUTZ"
            }
            SwitchCard {
                objectName: "share_calibration_row"
                width: parent.width
                title: "Kalibrierbilder zur Verbesserung senden"
                checked: page.root.share_calibration_samples
                interactive: !page.root.busy
                description: checked
                             ? "Scheitert die automatische Kalibrierung oder ist die 20 unsicher, gehen die drei Kalibrierbilder in Originalgröße an Orvane, damit die Erkennung lernt · ohne Namen oder E-Mail, nur für das Orvane-Team, auf Anfrage löschbar."
                             : "Es werden keine Kalibrierbilder gesendet. Die Kalibrierung funktioniert genauso."
                onToggled: page.root.set_share_calibration_samples(!page.root.share_calibration_samples)
            }
        }

        PageCard {
            objectName: "settings_updates_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "UPDATES"
            }
            Text {
                objectName: "update_status_line"
                width: parent.width
                text: Tr.t(page.root.update_status_text)
                textFormat: Text.PlainText
                color: "#d2d9e6"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // The two update buttons at their labels' widths (at least 110), 12 px apart, at the
            // left; the rest of the row stays empty.
            Item {
                width: parent.width
                height: 40

                ActionButton {
                    id: checkButton
                    objectName: "check_update_button"
                    x: 0
                    y: 0
                    width: Math.max(110, implicitWidth)
                    height: 40
                    text: "Jetzt prüfen"
                    usable: !page.root.update_busy
                    onClicked: page.root.check_for_update()
                }
                ActionButton {
                    objectName: "install_update_button"
                    x: checkButton.width + 12
                    y: 0
                    width: Math.max(110, implicitWidth)
                    height: 40
                    text: page.root.update_downloaded ? "Jetzt installieren" : "Update laden"
                    usable: page.root.update_available
                             && (page.root.update_downloaded ? page.root.update_install_allowed
                                                             : !page.root.update_busy && !page.root.busy)
                    primary: usable
                    onClicked: {
                        if (page.root.update_downloaded)
                            page.root.request_install_update()
                        else
                            page.root.download_update()
                    }
                }
            }
            Text {
                width: parent.width
                text: Tr.t("Die App sucht automatisch nach Updates. Installiert wird erst, wenn du auf Jetzt installieren klickst. Dann stoppt sie die Kameras; dein Setup bleibt erhalten.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#a6afc0"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        PageCard {
            objectName: "settings_account_card"
            width: column.width

            CardHeading {
                width: parent.width
                heading_text: "KONTO"
            }
            Text {
                objectName: "signed_in_line"
                width: parent.width
                text: Tr.compose("Angemeldet als {name}", [page.root.user_name])
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "#f0f4f8"
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "account_detail_text"
                width: parent.width
                text: Tr.t(page.root.cloud_status_text)
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: "#a6afc0"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "delivery_line"
                width: parent.width
                text: Tr.t(page.root.last_delivery_text.length > 0
                           ? page.root.last_delivery_text
                           : "Noch keine Übertragungsbestätigung in dieser Sitzung")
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
                    objectName: "sign_out_button"
                    x: 0
                    y: 0
                    width: 160
                    height: 40
                    text: "Abmelden"
                    usable: !page.root.busy
                    textColor: "#a6afc0"
                    onClicked: page.root.logout()
                }

                // Opens the confirmation before the whole set-up is reset (reset_all, which the
                // service allows the administrator only).
                ActionButton {
                    objectName: "reset_all_button"
                    visible: page.root.admin_account
                    x: 172
                    y: 0
                    width: 200
                    height: 40
                    text: "Alles zurücksetzen …"
                    usable: !page.root.busy
                    textColor: "#a6afc0"
                    onClicked: page.root.reset_dialog_open = true
                }
            }
        }

        Loader {
            objectName: "slot_settings_status_message"
            active: page.root.play_note_text.length > 0
            visible: active
            width: column.width
            sourceComponent: SettingsStatusMessage { root: page.root }
        }
    }

    // A choice raises the settle time it stands for, unless it is already the chosen one.
    function choose_settle_time(ms) {
        if (root.settle_ms !== ms)
            root.set_settle_time(ms)
    }
}
