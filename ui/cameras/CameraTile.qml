// One camera tile of the camera page's tile grid (both layouts): the title "Kamera 0n" with the
// state pill ("live", "kalibriert", "nicht kalibriert"), the camera drop-down, the 180° turn
// button, the picture area and the one-line footer, 12 px in from the tile's edges. The picture is
// the camera's live picture while the tiles are live (the cameras run for the camera page, or
// the board view is on; then square), else the overlay of the shown saved calibration, else none
// ("Noch nicht kalibriert" instead). A click on a live or calibrated picture opens the camera's
// view (open_camera_view); while it can be clicked, the pointer over it darkens it, lights the
// tile's border and names the action. The holder sets the tile's width and height; the picture
// area takes the height the fixed rows leave, at least 230 px.
import QtQuick
import Orvane.Ui

Rectangle {
    id: tile

    required property RootState root
    // 0, 1 or 2: the tile's camera.
    required property int camera

    readonly property int number: camera + 1
    readonly property bool live: root.live_preview_running || root.board_view
    // Bumped on every change of the saved view's rows, which the bindings below read.
    property int rows_revision: 0
    readonly property var saved_row: {
        tile.rows_revision
        return root.saved_view_rows.get(camera)
    }
    readonly property bool calibrated: saved_row.available === true
    readonly property string saved_image: saved_row.overlay === undefined || saved_row.overlay === null
                                          ? "" : String(saved_row.overlay)
    readonly property string live_image: camera === 0 ? root.camera_image_1
                                         : camera === 1 ? root.camera_image_2 : root.camera_image_3
    readonly property string note: camera === 0 ? root.camera_1_fps : camera === 1 ? root.camera_2_fps : root.camera_3_fps
    readonly property int rotation_degrees: camera === 0 ? root.camera_1_rotation
                                            : camera === 1 ? root.camera_2_rotation : root.camera_3_rotation
    readonly property int choice: camera === 0 ? root.camera_choice_1
                                  : camera === 1 ? root.camera_choice_2 : root.camera_choice_3
    readonly property real image_aspect: root.board_view ? 1.0 : root.camera_aspect
    readonly property bool clickable: !root.busy && (live || calibrated)
    readonly property bool hovered: touch.containsMouse && touch.enabled

    readonly property real inner_width: width - 24
    readonly property real frame_height: Math.max(230, height - 184)
    // The picture fitted into the picture area with the tile's aspect.
    readonly property alias picture_width: fit.width
    readonly property alias picture_height: fit.height
    // The narrowest tile that shows title and pill side by side and the 110 px turn button.
    readonly property real minimum_width: Math.max(title.implicitWidth + badge.width, 110) + 24

    objectName: "camera_tile_" + number
    color: "#111723"
    radius: 16
    border.width: 1
    border.color: hovered ? "#3ec6ff" : "#222c3d"
    Behavior on border.color { ControlColorTransition {} }

    PictureFit {
        id: fit
        aspect: tile.image_aspect
        frame_width: tile.inner_width
        frame_height: tile.frame_height
    }

    Connections {
        target: tile.root.saved_view_rows
        function onDataChanged() { tile.rows_revision += 1 }
        function onModelReset() { tile.rows_revision += 1 }
        function onRowsInserted() { tile.rows_revision += 1 }
        function onRowsRemoved() { tile.rows_revision += 1 }
    }

    Item {
        id: header
        objectName: "tile_header_" + tile.number
        x: 12
        y: 12
        width: tile.inner_width
        height: 24

        Text {
            id: title
            objectName: "tile_title_" + tile.number
            x: 0
            y: 0
            width: implicitWidth
            height: 24
            text: Tr.compose("Kamera 0{}", [tile.number])
            textFormat: Text.PlainText
            color: "#ffffff"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            id: badge
            objectName: "tile_state_badge_" + tile.number
            x: header.width - width
            y: 0
            width: badgeText.implicitWidth + 18
            height: 22
            radius: 11
            color: tile.live ? "#0f3a2c" : tile.calibrated ? "#103a4a" : "#3a2a10"

            Text {
                id: badgeText
                objectName: "tile_state_text_" + tile.number
                x: (badge.width - width) / 2
                y: (22 - height) / 2
                width: implicitWidth
                height: implicitHeight
                text: Tr.t(tile.live ? "live" : tile.calibrated ? "kalibriert" : "nicht kalibriert")
                textFormat: Text.PlainText
                color: tile.live ? "#3ddc97" : tile.calibrated ? "#3ec6ff" : "#f5b54a"
                font.pixelSize: 11
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    CameraChoiceField {
        objectName: "camera_field_" + tile.number
        root: tile.root
        camera: tile.camera
        x: 12
        y: 46
        width: tile.inner_width
    }

    ActionButton {
        objectName: "rotate_button_" + tile.number
        x: 12
        y: 96
        width: tile.inner_width
        height: 40
        text: "Bild: {}° · um 180° drehen"
        parts: [tile.rotation_degrees]
        usable: !tile.root.busy && (!tile.root.board_running || tile.root.preview_only)
                 && tile.root.camera_selection_saved && tile.choice > 0
        onClicked: tile.root.rotate_camera(tile.camera, tile.root.selected_camera_mode)
    }

    Rectangle {
        id: frame
        objectName: "image_frame_" + tile.number
        x: 12
        y: 146
        width: tile.inner_width
        height: tile.frame_height
        color: "#07090e"
        radius: 12
        clip: true

        Image {
            objectName: "tile_image_" + tile.number
            x: (frame.width - width) / 2
            y: (frame.height - height) / 2
            width: tile.picture_width
            height: tile.picture_height
            opacity: tile.live || tile.calibrated ? 1.0 : 0.0
            source: tile.live ? tile.live_image : tile.saved_image
            fillMode: Image.PreserveAspectFit
            cache: false
            smooth: true
            Accessible.role: Accessible.Graphic
        }

        // Keeps the picture inside the frame's rounded corners.
        RoundedCornerMask {
            radius_inside: 12
            reach: 12
            outside: "#111723"
        }

        Loader {
            active: !tile.live && !tile.calibrated
            sourceComponent: NotCalibratedBadge {
                objectName: "not_calibrated_badge_" + tile.number
                area_width: frame.width
                area_height: frame.height
            }
        }

        Rectangle {
            objectName: "hover_overlay_" + tile.number
            x: 0
            y: 0
            width: frame.width
            height: frame.height
            radius: 12
            color: tile.hovered ? "#b80a0d14" : "#000a0d14"
            Behavior on color { RowColorTransition {} }

            Loader {
                active: tile.hovered
                sourceComponent: TileActionButton {
                    objectName: "tile_action_" + tile.number
                    live: tile.live
                    area_width: frame.width
                    area_height: frame.height
                }
            }
        }

        MouseArea {
            id: touch
            objectName: "tile_touch_" + tile.number
            anchors.fill: parent
            enabled: tile.clickable
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.root.open_camera_view(tile.camera)
        }
    }

    Text {
        objectName: "tile_footer_" + tile.number
        x: 12
        y: frame.y + frame.height + 10
        width: tile.inner_width
        height: 16
        text: Tr.t(tile.note)
        textFormat: Text.PlainText
        color: "#8a96a8"
        font.pixelSize: 11
        elide: Text.ElideRight
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
