// The calibration page while the guided set-up calibrates automatically. From the top, 14 px
// apart: the camera-mode card ("Auflösung", the resolution drop-down taking the width the label
// and the 135 px frame-rate drop-down leave), the instruction (leave the board empty; once the
// empty-board pictures are there, check every camera and click a picture to correct it), the
// result tiles (side by side in the wide layout, stacked otherwise), the 4 px progress bar that
// fills in thirds as the cameras finish, the wizard's status line and, while calibration
// pictures are shared, the upload hint. The main frame places it (x 22, its page column's width)
// and sizes it by its implicitHeight; the result tiles take the room the visible page area has
// beyond the page's own content.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    // The main frame's scrolled page area, whose visible height the tiles may fill.
    property Item scroller: null
    readonly property real tiles_minimum: root.wide_layout ? 320 : 924
    readonly property real hint_height: uploadHint.item ? 14 + uploadHint.item.implicitHeight : 0
    readonly property real content_height: 64 + 14 + instruction.implicitHeight + 14 + tiles_minimum + 14 + 4 + 14
                                           + status.implicitHeight + hint_height
    // The visible page area below the page's top (the page column starts 22 px down and ends 22 px
    // above the area's bottom).
    readonly property real room: scroller && parent ? scroller.height - 44 - parent.y : 0
    readonly property real tiles_height: tiles_minimum + Math.max(0, room - content_height)

    objectName: "calibration_review_page"
    implicitHeight: content_height + Math.max(0, room - content_height)

    Rectangle {
        id: card
        objectName: "review_mode_card"
        x: 0
        y: 0
        width: page.width
        height: 64
        radius: 14
        color: "#111723"
        border.width: 1
        border.color: "#222c3d"

        Text {
            id: label
            objectName: "review_mode_label"
            x: 12
            y: 12
            width: Math.ceil(implicitWidth)
            height: 40
            text: Tr.t("Auflösung")
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#8a96a8"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ResolutionDropDown {
            objectName: "review_resolution_field"
            root: page.root
            x: label.width + 24
            y: 12
            width: Math.max(0, page.width - label.width - 183)
        }

        FrameRateDropDown {
            objectName: "review_frame_rate_field"
            root: page.root
            x: page.width - 147
            y: 12
        }
    }

    Text {
        id: instruction
        objectName: "review_instruction"
        x: 0
        y: 78
        width: page.width
        height: implicitHeight
        text: Tr.t(page.root.calibration_running
                   ? "Prüfe Spinne und rote 20 in allen drei Kameras. Stimmt etwas nicht, klicke auf das Bild und korrigiere die Kamera."
                   : "Board leer lassen · die drei Kameras werden jetzt automatisch kalibriert …")
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: "#c4c9d8"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: tiles
        objectName: "slot_result_tiles"
        x: 0
        y: instruction.y + instruction.height + 14
        width: page.width
        height: page.tiles_height
        sourceComponent: page.root.wide_layout ? tilesA : tilesB
    }

    Component {
        id: tilesA
        CalibrationResultTilesA { root: page.root }
    }
    Component {
        id: tilesB
        CalibrationResultTilesB { root: page.root }
    }

    Rectangle {
        id: track
        objectName: "review_progress_track"
        x: 0
        y: tiles.y + tiles.height + 14
        width: page.width
        height: 4
        radius: 2
        color: "#263b51"

        Rectangle {
            objectName: "review_progress_fill"
            x: 0
            y: 0
            height: 4
            radius: 2
            color: "#3ddc97"
            width: track.width * Math.max(0, Math.min(3, page.root.calibration_stage)) / 3
            Behavior on width {
                NumberAnimation { duration: 220; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
        }
    }

    Text {
        id: status
        objectName: "review_status"
        x: 0
        y: track.y + 4 + 14
        width: page.width
        height: implicitHeight
        text: Tr.t(page.root.calibration_message)
        textFormat: Text.PlainText
        color: "#69daff"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: uploadHint
        objectName: "slot_improvement_upload_hint"
        x: 0
        y: status.y + status.height + 14
        width: page.width
        height: item ? item.implicitHeight : 0
        active: page.root.share_calibration_samples
        sourceComponent: ImprovementUploadHint { width: page.width }
    }
}
