// The quick calibration over the whole window: a dimmed backdrop closed to the pointer and a
// panel 28 px from the window's sides (at most 640 px high, centred in the band from 64 px below
// the top to 24 px above the bottom) whose content fills it: the camera cards give up height, down
// to their least (a picture still to click), so that the action buttons stay in the panel; below
// that the content scrolls
// with the wheel. The content column, 20 px in: the header (the board figure, the kicker
// "SCHNELLKALIBRIERUNG" with the headline, "Schließen"), the instruction of the current phase,
// the three camera cards (taking the spare height), the progress track with its fill growing
// from the middle (a third per evaluated camera), the status line, and while their conditions
// hold the improvement hint, the link to the manual adjustment and the action buttons. A click
// into a card's picture marks the red 20 there (mark_twenty); "Schließen" raises
// close_quick_calibration. The dialog keeps no state: everything follows the root.
import QtQuick
import Orvane.Ui

Item {
    id: dialog

    required property RootState root

    // The snapshot pictures are in: the cards show them and take clicks.
    readonly property bool snapshot_ready: root.calibration_running
    readonly property bool running: root.quick_calibration_running

    readonly property real panel_height: Math.min(root.window_height - 88, 640)
    readonly property real panel_width: root.window_width - 56
    readonly property real panel_y: 64 + ((root.window_height - 88) - panel_height) / 2
    readonly property real content_width: root.window_width - 72
    readonly property real content_min_height: panel_height
    readonly property real inner_width: content_width - 40

    readonly property bool hint_shown: root.share_calibration_samples
    readonly property bool link_shown: snapshot_ready && !root.busy
    readonly property bool status_shown: !running

    // The column below the camera row: progress track, status line, the optional rows and the
    // bottom padding, each row 14 px after the one before.
    readonly property real tail_height: 14 + 4 + 14 + 40
                                        + (hint_shown ? 14 + hintSlot.height : 0)
                                        + (link_shown ? 14 + 38 : 0)
                                        + (status_shown ? 14 + statusSlot.height : 0) + 20
    readonly property real camera_row_y: instructions.y + instructions.height + 14
    // The cards' least height: their 114 px of title and status, and a picture of at least 60 px
    // or 60 % of its height at the card's full width, whichever is more: the 20 must stay clickable.
    readonly property real card_frame_width: Math.max(0, (inner_width - 28) / 3 - 28)
    readonly property real camera_row_least: 114 + Math.max(60, 0.6 * card_frame_width
                                                                / (root.camera_aspect > 0 ? root.camera_aspect : 1.777778))
    readonly property real camera_row_height: Math.max(camera_row_least, content_min_height - camera_row_y - tail_height)

    objectName: "quick_calibration_dialog"

    // Takes every click, hover and wheel turn beside the panel: the dialog closes only by its
    // button.
    DialogBackdrop {
        blocker_name: "quick_click_shield"
        objectName: "quick_backdrop"
        x: 0
        y: 0
        width: dialog.root.window_width
        height: dialog.root.window_height
        color: "#d9030810"
    }

    // The panel's shadow: #80000000 blurred 30 px, no offset. Drawn as 2 px rings around the
    // panel whose alpha falls off like a blurred edge (a blur over the whole panel would cost the
    // software renderer seconds at every resize).
    Item {
        id: shadow
        objectName: "quick_panel_shadow"
        x: panel.x
        y: panel.y
        width: panel.width
        height: panel.height

        // The share of a blurred edge's darkness at distance d outside it (normal tail, sigma 15).
        function falloff(d) {
            const z = d / 15 / Math.SQRT2
            const t = 1 / (1 + 0.3275911 * z)
            const erf = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741
                        + t * (-1.453152027 + t * 1.061405429)))) * Math.exp(-z * z)
            return 0.5 * (1 - erf)
        }

        Repeater {
            model: 18

            Rectangle {
                required property int index
                readonly property real inset: 2 * (index + 1)
                x: -inset
                y: -inset
                width: shadow.width + 2 * inset
                height: shadow.height + 2 * inset
                radius: 26 + inset
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(0, 0, 0, (0x80 / 255) * shadow.falloff(inset - 1))
            }
        }
    }

    Rectangle {
        id: panel
        objectName: "quick_panel"
        x: 28
        y: dialog.panel_y
        width: dialog.panel_width
        height: dialog.panel_height
        radius: 26
        color: "#12141d"
        border.width: 1
        border.color: "#3b526e"

        WheelScrollArea {
            id: scroll
            objectName: "quick_scroll"
            x: 0
            y: 0
            width: panel.width
            height: panel.height
            contentWidth: dialog.content_width
            contentHeight: content.height

            Item {
                id: content
                objectName: "quick_content"
                width: dialog.content_width
                height: Math.max(dialog.content_min_height,
                                 dialog.camera_row_y + dialog.camera_row_height + dialog.tail_height)

                Item {
                    id: header
                    objectName: "quick_header"
                    x: 20
                    y: 20
                    width: dialog.inner_width
                    height: 52

                    Image {
                        objectName: "quick_board_figure"
                        x: 0
                        y: 0
                        width: 52
                        height: 52
                        source: "qrc:/orv/images/quick_board.svg"
                        sourceSize: Qt.size(104, 104)
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        Accessible.role: Accessible.Graphic
                    }

                    Item {
                        objectName: "quick_title_block"
                        x: 70
                        y: 0
                        width: Math.max(0, header.width - 213)
                        height: 52

                        Text {
                            id: kicker
                            objectName: "quick_kicker"
                            x: 0
                            y: 0
                            width: parent.width
                            text: Tr.t("SCHNELLKALIBRIERUNG")
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.letterSpacing: 1.5
                            color: "#69daff"
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        Text {
                            objectName: "quick_headline"
                            x: 0
                            y: kicker.height + 5
                            width: parent.width
                            height: Math.max(0, 52 - y)
                            text: Tr.t(dialog.running ? "Automatisch. Drei Kameras. Fertig."
                                                      : "Drei Kameras. Eine präzise Spinne.")
                            textFormat: Text.PlainText
                            // In a narrow panel the headline takes a smaller size, down to 15 px,
                            // rather than losing its end.
                            font.pixelSize: 24
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 15
                            font.weight: Font.Bold
                            color: "#f2f6ff"
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    ActionButton {
                        objectName: "quick_close_button"
                        x: header.width - 125
                        y: 0
                        width: 125
                        height: 40
                        text: "Schließen"
                        usable: !dialog.root.busy
                        onClicked: dialog.root.close_quick_calibration()
                    }
                }

                Text {
                    id: instructions
                    objectName: "quick_instructions"
                    x: 20
                    y: 86
                    width: dialog.inner_width
                    height: implicitHeight
                    text: Tr.t(dialog.running
                               ? "Board leer bestätigt. Spinne und Orientierung werden aus neuen Kamerabildern bestimmt. Danach wird gespeichert und die Erkennung direkt gestartet."
                               : dialog.snapshot_ready
                                 ? "Spinne und rote 20 prüfen. Eine falsche 20 kannst du direkt im Bild korrigieren: auf das 20er-Feld des Boards klicken. Wo „20 nicht sicher“ steht, ist keine 20 eingezeichnet."
                                 : "Alle Pfeile entfernen und die drei Livebilder prüfen. Mit „Board leer · jetzt kalibrieren“ neue Referenzen aufnehmen. Gespeichert wird erst nach deiner Prüfung.")
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: "#9fb8d0"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Item {
                    id: cameraRow
                    objectName: "quick_camera_row"
                    readonly property real card_width: Math.max(0, (width - 28) / 3)
                    x: 20
                    y: dialog.camera_row_y
                    width: dialog.inner_width
                    height: dialog.camera_row_height

                    Repeater {
                        model: 3

                        QuickCalibrationCameraCard {
                            required property int index
                            readonly property string n: String(index + 1)

                            objectName: "quick_camera_card_" + n
                            x: index * (cameraRow.card_width + 14)
                            y: 0
                            width: cameraRow.card_width
                            height: cameraRow.height
                            title: ["KAMERA 01", "KAMERA 02", "KAMERA 03"][index]
                            recognised: dialog.root["camera_" + n + "_calibrated"]
                            image: dialog.snapshot_ready ? dialog.root["camera_" + n + "_overlay"]
                                                         : dialog.root["camera_image_" + n]
                            status: dialog.root["camera_" + n + "_result"]
                            aspect_ratio: dialog.root.camera_aspect
                            clickable: dialog.snapshot_ready && !dialog.root.busy
                            onClicked: (x, y) => dialog.root.mark_twenty(index, x, y)
                        }
                    }
                }

                Rectangle {
                    id: track
                    objectName: "quick_progress_track"
                    x: 20
                    y: cameraRow.y + cameraRow.height + 14
                    width: dialog.inner_width
                    height: 4
                    radius: 2
                    color: "#263b51"

                    Rectangle {
                        objectName: "quick_progress_fill"
                        x: (track.width - width) / 2
                        y: 0
                        width: track.width * Math.max(0, Math.min(3, dialog.root.calibration_stage)) / 3
                        height: 4
                        radius: 2
                        color: "#69daff"
                        Behavior on width {
                            NumberAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
                        }
                    }
                }

                Text {
                    id: statusLine
                    objectName: "quick_status_line"
                    x: 20
                    y: track.y + 4 + 14
                    width: dialog.inner_width
                    height: 40
                    text: Tr.t(dialog.root.calibration_message)
                    textFormat: Text.PlainText
                    color: "#b9d5eb"
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Loader {
                    id: hintSlot
                    objectName: "slot_quick_improvement_hint"
                    x: 20
                    y: statusLine.y + 40 + 14
                    width: dialog.inner_width
                    active: dialog.hint_shown
                    visible: active
                    sourceComponent: Text {
                        objectName: "quick_improvement_hint"
                        text: Tr.t("Hinweis: Schlägt die automatische Erkennung fehl, gehen die drei Bilder ohne Namen zur Verbesserung an Orvane (abschaltbar unter Einstellungen).")
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: "#6f7d92"
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Loader {
                    id: linkSlot
                    objectName: "slot_manual_adjust_link"
                    x: 20
                    y: statusLine.y + 40 + 14 + (dialog.hint_shown ? hintSlot.height + 14 : 0)
                    width: dialog.inner_width
                    height: active ? 38 : 0
                    active: dialog.link_shown
                    visible: active
                    sourceComponent: ManualAdjustLink { root: dialog.root }
                }

                Loader {
                    id: statusSlot
                    objectName: "slot_quick_calibration_status"
                    x: 20
                    y: linkSlot.y + (dialog.link_shown ? 38 + 14 : 0)
                    width: dialog.inner_width
                    height: item ? item.implicitHeight : 0
                    active: dialog.status_shown
                    visible: active
                    sourceComponent: QuickCalibrationStatus { root: dialog.root }
                }
            }
        }
    }

    ModalFocus {
        scope: dialog
    }
}
