// One camera's tile of the calibration result tiles (both layouts): the title "Kamera 0N" with
// the badge ("✓ erkannt" or "prüfen") at the right end of a 24 px header, the picture frame (the
// tile's height less 86) with the camera's picture fitted and centred, and the result line 30 px
// above the bottom. Before the empty-board pictures are taken the tile shows the live picture;
// afterwards the captured one (later with the overlay), and while no command runs the picture is
// a click target: under the pointer the border turns blue, the picture darkens, the correction
// hint shows, and a click asks for the manual editor of this camera. The holder sets the width
// and the height; minimum_width is what the header and the result line need.
import QtQuick
import Orvane.Ui

Rectangle {
    id: tile

    required property RootState root
    // The camera, 0 to 2.
    required property int camera

    readonly property bool calibrated: camera === 0 ? root.camera_1_calibrated
                                     : camera === 1 ? root.camera_2_calibrated : root.camera_3_calibrated
    readonly property string result_line: camera === 0 ? root.camera_1_result
                                        : camera === 1 ? root.camera_2_result : root.camera_3_result
    readonly property string captured_picture: camera === 0 ? root.camera_1_overlay
                                             : camera === 1 ? root.camera_2_overlay : root.camera_3_overlay
    readonly property string live_picture: camera === 0 ? root.camera_image_1
                                         : camera === 1 ? root.camera_image_2 : root.camera_image_3
    readonly property bool editable: root.calibration_running && !root.busy
    readonly property string shown_picture: root.calibration_running ? captured_picture : live_picture
    readonly property bool highlighted: editable && touch.containsMouse

    readonly property real badge_width: Math.ceil(badgeText.implicitWidth) + 18
    // What the header (title and badge) and the result line (down to its ellipsis) need, with the
    // 12 px padding on each side.
    readonly property real minimum_width: 24 + Math.max(Math.ceil(title.implicitWidth) + badge_width,
                                                        Math.min(Math.ceil(detail.implicitWidth),
                                                                 Math.ceil(ellipsis.advanceWidth)))
    readonly property real frame_width: Math.max(0, width - 24)
    readonly property real frame_height: Math.max(0, height - 86)
    // The picture's box: the camera's aspect ratio, as large as the frame allows, centred.
    readonly property alias picture_width: fit.width
    readonly property alias picture_height: fit.height

    PictureFit {
        id: fit
        aspect: tile.root.camera_aspect
        frame_width: tile.frame_width
        frame_height: tile.frame_height
    }

    objectName: "result_tile_" + (camera + 1)
    color: "#111723"
    radius: 16
    border.width: 2
    border.color: highlighted ? "#3ec6ff" : calibrated ? "#2f7a5c" : "#3a3320"
    Behavior on border.color { RowColorTransition {} }

    TextMetrics {
        id: ellipsis
        font: detail.font
        text: "…"
    }

    Item {
        id: header
        objectName: "result_tile_header_" + (tile.camera + 1)
        x: 12
        y: 12
        width: tile.frame_width
        height: 24

        Text {
            id: title
            objectName: "result_tile_title_" + (tile.camera + 1)
            x: 0
            y: 0
            width: Math.ceil(implicitWidth)
            height: 24
            text: Tr.t(tile.camera === 0 ? "Kamera 01" : tile.camera === 1 ? "Kamera 02" : "Kamera 03")
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: "#ffffff"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            id: badge
            objectName: "result_tile_badge_" + (tile.camera + 1)
            x: header.width - width
            y: 0
            width: tile.badge_width
            height: 22
            radius: 11
            color: tile.calibrated ? "#0f3a2c" : "#3a2a10"

            Text {
                id: badgeText
                objectName: "result_tile_badge_text_" + (tile.camera + 1)
                x: (badge.width - width) / 2
                y: (22 - height) / 2
                width: implicitWidth
                height: implicitHeight
                text: Tr.t(tile.calibrated ? "✓ erkannt" : "prüfen")
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: tile.calibrated ? "#3ddc97" : "#f5b54a"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Rectangle {
        id: frame
        objectName: "result_tile_frame_" + (tile.camera + 1)
        x: 12
        y: 46
        width: tile.frame_width
        height: tile.frame_height
        radius: 12
        color: "#07090e"

        Item {
            id: clipArea
            anchors.fill: parent
            clip: true

            Image {
                objectName: "result_tile_picture_" + (tile.camera + 1)
                x: (tile.frame_width - width) / 2
                y: (tile.frame_height - height) / 2
                width: tile.picture_width
                height: tile.picture_height
                source: tile.shown_picture
                fillMode: Image.PreserveAspectFit
                smooth: true
                cache: false
                Accessible.role: Accessible.Graphic
            }

            Rectangle {
                id: shade
                objectName: "result_tile_shade_" + (tile.camera + 1)
                anchors.fill: parent
                color: tile.highlighted ? "#b00a0d14" : "#000a0d14"
                Behavior on color { RowColorTransition {} }

                Loader {
                    x: 0
                    y: 0
                    active: tile.highlighted
                    sourceComponent: CorrectionHint {
                        area_width: tile.frame_width
                        area_height: tile.frame_height
                    }
                }
            }

            MouseArea {
                id: touch
                objectName: "result_tile_touch_" + (tile.camera + 1)
                anchors.fill: parent
                enabled: tile.editable
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: tile.root.open_manual_editor(tile.camera)
            }
        }

        // The frame's rounded corners over the picture and the shade.
        RoundedCornerMask {
            radius_inside: 12
            reach: 8
            outside: "#111723"
        }
    }

    Text {
        id: detail
        objectName: "result_tile_detail_" + (tile.camera + 1)
        x: 12
        y: tile.height - 30
        width: tile.frame_width
        height: 18
        text: Tr.t(tile.result_line)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: tile.calibrated ? "#87e3b1" : "#e3bd7d"
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
