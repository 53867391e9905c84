// The selected point five times enlarged, pixel for pixel: a crop of the plain camera picture
// around the point drawn at 5× without smoothing and shifted so that the point lies on the
// crossing of the crosshair, inside the ring. At the picture's edges the crop is cut off and the
// frame's fill shows beyond it. Above it the point's number and wires and the caption "5× LUPE".
import QtQuick
import Orvane.Ui

Item {
    id: magnifier

    // The ManualCrossingEditor this part belongs to.
    required property Item editor

    readonly property int inner: editor.side_inner
    readonly property int lens_height: editor.magnifier_height
    readonly property real px: editor.size_x * editor.selected_x
    readonly property real py: editor.size_y * editor.selected_y
    readonly property int clip_x: as_int(Math.max(0, Math.floor(px - inner / 10)))
    readonly property int clip_y: as_int(Math.max(0, Math.floor(py - lens_height / 10)))
    readonly property int clip_width: as_int(Math.min(editor.size_x - clip_x, inner / 5 + 2))
    readonly property int clip_height: as_int(Math.min(editor.size_y - clip_y, Math.ceil(lens_height / 5) + 2))
    readonly property real lens_x: inner / 2 - 5 * (px - clip_x)
    readonly property real lens_y: lens_height / 2 - 5 * (py - clip_y)

    // An int property's value: truncated toward zero, not-a-number 0, held in the int range.
    function as_int(v) {
        if (isNaN(v))
            return 0
        return Math.trunc(Math.max(-2147483648, Math.min(2147483647, v)))
    }

    width: inner
    height: 22 + 10 + lens_height

    Item {
        objectName: "magnifier_header_row"
        x: 0
        y: 0
        width: magnifier.inner
        height: 22

        Text {
            objectName: "selected_point_title"
            x: 0
            y: 0
            width: Math.min(implicitWidth, parent.width - caption.width)
            height: 22
            text: Tr.compose("PUNKT {}  ·  {}", [magnifier.editor.selected + 1, magnifier.editor.selected_label])
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: "#ffe680"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: caption
            objectName: "magnifier_caption"
            x: parent.width - width
            y: 0
            width: implicitWidth
            height: 22
            text: Tr.t("5× LUPE")
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: "#aebbd0"
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
        }
    }

    Rectangle {
        objectName: "magnifier_frame"
        x: 0
        y: 32
        width: magnifier.inner
        height: magnifier.lens_height
        color: "#080b10"
        radius: 12

        Item {
            objectName: "magnifier_clip"
            anchors.fill: parent
            clip: true

            Image {
                objectName: "magnifier_image"
                x: magnifier.lens_x
                y: magnifier.lens_y
                width: 5 * magnifier.clip_width
                height: 5 * magnifier.clip_height
                visible: magnifier.clip_width > 0 && magnifier.clip_height > 0
                // The crop itself comes from the root's pictures.
                source: magnifier.editor.camera_image.length === 0 || !visible ? ""
                        : magnifier.editor.camera_image + "/clip/" + [magnifier.clip_x, magnifier.clip_y,
                                                                      magnifier.clip_width, magnifier.clip_height].join(",")
                fillMode: Image.Stretch
                smooth: false
                mipmap: false
                cache: false
            }

            Rectangle {
                objectName: "magnifier_crosshair_h"
                x: 0
                y: magnifier.lens_height / 2
                width: magnifier.inner
                height: 1
                color: "#55ffffff"
            }

            Rectangle {
                objectName: "magnifier_crosshair_v"
                x: magnifier.inner / 2
                y: 0
                width: 1
                height: magnifier.lens_height
                color: "#55ffffff"
            }

            Rectangle {
                objectName: "magnifier_ring"
                x: magnifier.inner / 2 - 9
                y: magnifier.lens_height / 2 - 9
                width: 18
                height: 18
                radius: 9
                color: "transparent"
                border.width: 2
                border.color: "#ffe680"
            }
        }

        RoundedCornerMask {
            radius_inside: 12
            outside: "#151923"
        }
    }
}
