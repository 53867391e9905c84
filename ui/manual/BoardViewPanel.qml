// The manual editor's board view: the camera picture (with the spider while it belongs to the
// current points and is switched on), the point markers over it and the touch area where the
// user picks a point and drags it onto its wire crossing. A press within 18 px of a point (in
// each axis, lower index first) selects it; a press elsewhere or a drag moves the selected point
// under the pointer (unclamped: the root's handler limits it); the release of a move asks for a
// new spider. Every move clears the confirmation.
import QtQuick
import Orvane.Ui

Rectangle {
    id: panel

    // The ManualCrossingEditor this part belongs to.
    required property Item editor

    readonly property real frame_width: width - 28
    readonly property real frame_height: Math.max(260, height - 28 - 30 - 34 - 20)
    // The picture at one uniform scale, centred in the frame.
    readonly property real picture_width: Math.min(frame_width, frame_height * editor.size_x / editor.size_y)
    readonly property real picture_height: picture_width * editor.size_y / editor.size_x
    readonly property bool shows_spider: editor.spider_visible && editor.preview_current
                                         && editor.overlay_image.length > 0

    color: "#151923"
    radius: 20

    Item {
        objectName: "board_view_header_row"
        x: 14
        y: 14
        width: panel.frame_width
        height: 30

        Text {
            objectName: "board_view_caption"
            x: 0
            y: 0
            width: parent.width - 128
            height: 30
            text: Tr.t("BOARDANSICHT")
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.letterSpacing: 1
            color: "#c9d2e2"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        EditorButton {
            objectName: "spider_toggle_button"
            x: parent.width - 128
            y: 0
            width: 128
            height: 30
            text: panel.editor.spider_visible ? "Spinne sichtbar" : "Spinne anzeigen"
            fill: panel.editor.spider_visible ? "#bb2935" : "#222632"
            hover_fill: panel.editor.spider_visible ? "#bb2935" : "#303747"
            dims: false
            onClicked: panel.editor.spider_visible = !panel.editor.spider_visible
        }
    }

    Rectangle {
        id: frame
        objectName: "board_image_frame"
        x: 14
        y: 54
        width: panel.frame_width
        height: panel.frame_height
        color: "#080b10"
        radius: 12

        Item {
            objectName: "board_image_clip"
            anchors.fill: parent
            clip: true

            Item {
                id: area
                objectName: "board_image_area"
                x: (frame.width - width) / 2
                y: (frame.height - height) / 2
                width: panel.picture_width
                height: panel.picture_height

                Image {
                    objectName: "board_image"
                    anchors.fill: parent
                    source: panel.shows_spider ? panel.editor.overlay_image : panel.editor.camera_image
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    cache: false
                }

                Repeater {
                    objectName: "point_markers"
                    model: panel.editor.points
                    delegate: ManualEditorRepeatedItem {
                        selected_point: panel.editor.selected
                        picture_width: area.width
                        picture_height: area.height
                    }
                }

                MouseArea {
                    id: touch
                    objectName: "board_touch_area"
                    anchors.fill: parent
                    enabled: !panel.editor.busy
                    acceptedButtons: Qt.LeftButton
                    preventStealing: true
                    cursorShape: Qt.CrossCursor

                    function move_to(mouse) {
                        const e = panel.editor
                        e.confirmed = false
                        e.point_moved(e.selected, mouse.x / width, mouse.y / height)
                        e.moved = true
                    }

                    onPressed: (mouse) => {
                        const e = panel.editor
                        e.take_keys()
                        e.moved = false
                        for (let i = 0; i < 4; ++i) {
                            if (Math.abs(mouse.x - e.point_x(i) * width) < 18
                                    && Math.abs(mouse.y - e.point_y(i) * height) < 18) {
                                e.selected = i
                                return
                            }
                        }
                        move_to(mouse)
                    }
                    onPositionChanged: (mouse) => move_to(mouse)
                    onReleased: {
                        if (panel.editor.moved)
                            panel.editor.preview_requested()
                    }
                }
            }
        }

        RoundedCornerMask {
            radius_inside: 12
            outside: panel.color
        }
    }

    Text {
        objectName: "board_view_hint"
        x: 14
        y: frame.y + frame.height + 10
        width: panel.frame_width
        height: 34
        text: Tr.t("Punkt anklicken oder wählen, dann auf die Drahtkreuzung setzen. Die Lupe rechts folgt automatisch.")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#acb8ca"
        wrapMode: Text.Wrap
    }
}
