// The calibration page outside the guided set-up. From the top, 12 px apart: the title with
// "Vorhandene importieren" (opens the import page), the instruction, the empty-board capture row,
// one button per camera (choosing the camera shown; " ✓" once it is calibrated), "Vier Punkte
// manuell nachstellen" for the chosen camera, the 270 px picture frame (the live picture until
// the empty-board pictures are there, then the captured one; a click on it marks the red 20
// there; while neither is there, the hint to start the preview with the step to the camera
// page under it), the status line (44 px, however long its text) and the confirmation that the saved
// pictures show an empty board. The main frame places it (x 22, its page column's width) and
// sizes it by its implicitHeight.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    readonly property int camera: root.manual_camera
    readonly property bool pictures_ready: root.calibration_running
    readonly property bool picture_usable: pictures_ready && !root.busy
    readonly property string picture: {
        if (pictures_ready)
            return camera === 0 ? root.camera_1_overlay : camera === 1 ? root.camera_2_overlay : root.camera_3_overlay
        return camera === 0 ? root.camera_image_1 : camera === 1 ? root.camera_image_2 : root.camera_image_3
    }
    // The picture's box: the camera's aspect ratio, as large as the 270 px frame allows, centred.
    readonly property alias picture_width: fit.width
    readonly property alias picture_height: fit.height
    readonly property var camera_widths: share.widths

    objectName: "calibration_step_page"
    implicitHeight: confirm.y + 40

    PictureFit {
        id: fit
        aspect: page.root.camera_aspect
        frame_width: page.width
        frame_height: 270
    }

    WidthShares {
        id: share
        available: page.width - 20
        preferred: [camera1.natural_width, camera2.natural_width, camera3.natural_width].map(w => Math.max(110, w))
        minimum: [110, 110, 110]
    }

    Item {
        id: titleRow
        objectName: "step_title_row"
        x: 0
        y: 0
        width: page.width
        height: 40

        Text {
            objectName: "step_title"
            x: 0
            y: 0
            width: Math.max(0, importButton.x - 12)
            height: 40
            text: Tr.t(page.root.manual_calibration_mode ? "Spinne manuell kalibrieren" : "Spinne kalibrieren")
            textFormat: Text.PlainText
            font.pixelSize: 21
            font.weight: Font.DemiBold
            color: "#f0f4f8"
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ActionButton {
            id: importButton
            objectName: "step_import_button"
            width: Math.max(110, natural_width)
            x: page.width - width
            y: 0
            height: 40
            text: "Vorhandene importieren"
            usable: !page.root.board_running
            onClicked: page.root.calibration_import_open = true
        }
    }

    Text {
        id: instruction
        objectName: "step_instruction"
        x: 0
        y: 52
        width: page.width
        height: implicitHeight
        text: Tr.t(page.root.manual_calibration_mode
                   ? "Alle Pfeile entfernen und ein Leerbild aufnehmen. Danach die vier Drahtkreuzungen je Kamera ausrichten."
                   : "Spinne und rote 20 prüfen. Bei Bedarf die 20 anklicken oder die vier Punkte manuell nachstellen.")
        textFormat: Text.PlainText
        color: "#c4c9d8"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: captureRow
        objectName: "slot_empty_board_capture_row"
        x: 0
        y: instruction.y + instruction.height + 12
        width: page.width
        height: active ? 40 : 0
        active: !page.root.setup_wizard_active
        sourceComponent: EmptyBoardCaptureRow { root: page.root }
    }

    Item {
        id: cameraRow
        objectName: "step_camera_row"
        x: 0
        y: captureRow.y + captureRow.height + (captureRow.active ? 12 : 0)
        width: page.width
        height: 40

        ActionButton {
            id: camera1
            objectName: "step_camera_button_1"
            x: 0
            y: 0
            width: page.camera_widths[0]
            height: 40
            text: "Kamera {}"
            // The camera's number, ticked once it is calibrated.
            parts: [page.root.camera_1_calibrated ? "1 ✓" : "1"]
            onClicked: page.root.manual_camera = 0
        }
        ActionButton {
            id: camera2
            objectName: "step_camera_button_2"
            x: page.camera_widths[0] + 10
            y: 0
            width: page.camera_widths[1]
            height: 40
            text: "Kamera {}"
            parts: [page.root.camera_2_calibrated ? "2 ✓" : "2"]
            onClicked: page.root.manual_camera = 1
        }
        ActionButton {
            id: camera3
            objectName: "step_camera_button_3"
            x: page.camera_widths[0] + page.camera_widths[1] + 20
            y: 0
            width: page.camera_widths[2]
            height: 40
            text: "Kamera {}"
            parts: [page.root.camera_3_calibrated ? "3 ✓" : "3"]
            onClicked: page.root.manual_camera = 2
        }
    }

    ActionButton {
        id: manualButton
        objectName: "step_manual_button"
        x: 0
        y: cameraRow.y + 40 + 12
        width: page.width
        height: 38
        text: "Vier Punkte manuell nachstellen · Kamera {}"
        parts: [page.camera + 1]
        usable: page.picture_usable
        onClicked: page.root.open_manual_editor(page.camera)
    }

    Rectangle {
        id: frame
        objectName: "step_image_frame"
        x: 0
        y: manualButton.y + 38 + 12
        width: page.width
        height: 270
        radius: 18
        color: "#101923"

        Image {
            objectName: "step_camera_image"
            x: (page.width - width) / 2
            y: (270 - height) / 2
            width: page.picture_width
            height: page.picture_height
            source: page.picture
            fillMode: Image.PreserveAspectFit
            smooth: true
            cache: false
            Accessible.role: Accessible.Graphic
        }

        // The click on the red 20: its place as fractions of the picture's box.
        MouseArea {
            id: twentyArea
            objectName: "step_image_touch"
            x: (page.width - width) / 2
            y: (270 - height) / 2
            width: page.picture_width
            height: page.picture_height
            enabled: page.picture_usable
            cursorShape: enabled ? Qt.CrossCursor : Qt.ArrowCursor
            onClicked: (mouse) => {
                if (width <= 0 || height <= 0)
                    return
                page.root.mark_twenty(page.camera, mouse.x / width, mouse.y / height)
            }
        }

        Loader {
            objectName: "slot_preview_first_hint"
            x: 0
            y: 0
            active: !page.root.preview_only && !page.root.calibration_running
            sourceComponent: PreviewFirstHint {
                frame_width: page.width
                frame_height: 270
            }
        }

        // The way to the preview under its hint: the set-up's own step to the camera page, which
        // starts the preview there when the cameras are chosen and the board is stopped.
        Loader {
            objectName: "slot_preview_first_button"
            x: (page.width - width) / 2
            y: 135 + 24
            width: item ? Math.min(page.width, Math.max(110, item.natural_width)) : 0
            height: 40
            active: !page.root.preview_only && !page.root.calibration_running
            sourceComponent: ActionButton {
                objectName: "preview_first_button"
                primary: true
                text: "Weiter · Kameras auswählen"
                usable: !page.root.busy
                onClicked: {
                    const root = page.root
                    const preview = root.camera_selection_saved && !root.board_running
                    const mode = root.selected_camera_mode
                    root.page = Page.Cameras
                    if (preview)
                        root.start_preview(mode)
                }
            }
        }
    }

    Text {
        id: status
        objectName: "step_status"
        x: 0
        y: frame.y + 270 + 12
        width: page.width
        height: 44
        text: Tr.t(page.root.calibration_message)
        textFormat: Text.PlainText
        color: "#69daff"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        clip: false
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        id: confirm
        objectName: "step_confirm_button"
        x: 0
        y: status.y + 44 + 12
        width: page.width
        height: 40
        text: (page.root.board_empty_confirmed ? "✓  " : "○  ") + "Board ist leer · keine Pfeile auf den gespeicherten Bildern"
        usable: page.picture_usable
        onClicked: page.root.board_empty_confirmed = !page.root.board_empty_confirmed
    }
}
