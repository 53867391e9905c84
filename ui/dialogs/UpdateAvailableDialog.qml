// The update offer over the whole window: a dimmed backdrop closed to the pointer and a card with
// the title, a scrolling body (the updater's status line, or the downloaded text with the hint
// that blocks installing now, the release notes and the line that sign-in and calibration stay)
// and two buttons: "Weiterspielen" dismisses the offer, the right one downloads again or asks
// to install. Installing happens only on that click and only while the board is idle.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root

    readonly property real panel_width: Math.min(root.window_width - 24, 620)
    readonly property real panel_height: Math.min(root.window_height - 24, 430)
    readonly property bool downloaded: root.update_downloaded
    readonly property bool install_blocked: downloaded && !root.update_install_allowed
    readonly property bool action_enabled: downloaded ? root.update_install_allowed : !root.update_busy

    DialogBackdrop {
        objectName: "update_backdrop"
        anchors.fill: parent
        color: "#e605070d"
    }

    Rectangle {
        id: panel
        objectName: "update_panel"
        x: (dialog.root.window_width - width) / 2
        y: (dialog.root.window_height - height) / 2
        width: dialog.panel_width
        height: dialog.panel_height
        radius: 20
        color: "#111723"
        border.width: 2
        border.color: "#69daff"

        Text {
            id: title
            objectName: "update_title"
            x: 24
            y: 24
            width: panel.width - 48
            text: Tr.t("Update {v} verfügbar".split("{v}").join(dialog.root.update_version))
            textFormat: Text.PlainText
            font.pixelSize: 25
            font.weight: Font.Bold
            color: "#ffffff"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        WheelScrollArea {
            id: body
            objectName: "update_body"
            x: 24
            y: title.y + title.implicitHeight + 12
            width: panel.width - 48
            height: Math.max(50, panel.height - 24 - 56 - 12 - y)
            contentWidth: width
            contentHeight: lines.height + 8

            Column {
                id: lines
                x: 4
                y: 4
                width: body.width - 8
                spacing: 12

                Text {
                    objectName: "update_body_text"
                    width: lines.width
                    text: dialog.downloaded
                          ? Tr.t("Geladen und geprüft. Beende dein Spiel in Ruhe. Das Update wird erst installiert, wenn du auf Jetzt installieren klickst.")
                          : Tr.t(dialog.root.update_status_text)
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    color: "#d2d9e6"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Loader {
                    objectName: "slot_update_install_hint"
                    active: dialog.install_blocked
                    visible: active
                    sourceComponent: Text {
                        objectName: "update_install_hint"
                        width: lines.width
                        text: Tr.t("Zum Installieren zuerst die Pfeile ziehen und eine laufende Einrichtung abschließen.")
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: "#a6afc0"
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Loader {
                    objectName: "slot_update_notes"
                    active: dialog.root.update_notes !== ""
                    visible: active
                    sourceComponent: Text {
                        objectName: "update_notes"
                        width: lines.width
                        text: Tr.t("Neu: {text}".split("{text}").join(dialog.root.update_notes))
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: "#a6afc0"
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Text {
                    objectName: "update_keep_note"
                    width: lines.width
                    text: Tr.t("Anmeldung und Kalibrierung bleiben erhalten.")
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: "#a6afc0"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        // Two buttons sharing the row: each starts from its label's width plus 24 (at least 110)
        // and gets half of what is left.
        Item {
            id: buttonRow
            objectName: "update_button_row"
            x: 24
            y: body.y + body.height + 12
            width: panel.width - 48
            height: 56

            WidthShares {
                id: buttonShares
                available: buttonRow.width - 14
                preferred: [Math.max(110, keep.implicitWidth), Math.max(110, install.implicitWidth)]
            }

            ActionButton {
                id: keep
                objectName: "update_keep_playing_button"
                x: 0
                width: buttonShares.widths[0]
                height: 40
                text: "Weiterspielen"
                onClicked: dialog.root.update_dialog_dismissed = true
            }
            ActionButton {
                id: install
                objectName: "update_install_button"
                x: keep.width + 14
                width: buttonShares.widths[1]
                height: 40
                primary: true
                text: dialog.downloaded ? "Jetzt installieren" : dialog.root.update_busy ? "Wird geladen …" : "Erneut laden"
                usable: dialog.action_enabled
                onClicked: {
                    if (dialog.downloaded)
                        dialog.root.request_install_update()
                    else
                        dialog.root.download_update()
                }
            }
        }
    }

    ModalFocus {
        scope: dialog
    }
}
