// The marker of one manual point on the board picture: a ring centred on the point with a cross
// through it and the point's number in a badge at its upper right; yellow for the selected point,
// light cyan for the others. Display only: the board's touch area lies above it.
import QtQuick
import Orvane.Ui

Item {
    id: marker

    // From the repeater: the row's index and its cells (x, y normalised to the picture).
    required property int index
    required property var model
    // From the editor: the selected point and the size the picture is drawn at.
    property int selected_point: 0
    property real picture_width: 0
    property real picture_height: 0

    readonly property color tone: selected_point === index ? "#ffe680" : "#6be5ff"
    readonly property real point_x: isFinite(Number(model.x)) ? Number(model.x) : 0
    readonly property real point_y: isFinite(Number(model.y)) ? Number(model.y) : 0

    Rectangle {
        id: ring
        objectName: "point_ring_" + marker.index
        x: marker.picture_width * marker.point_x - 10
        y: marker.picture_height * marker.point_y - 10
        width: 20
        height: 20
        radius: 10
        color: "#99101722"
        border.width: 2
        border.color: marker.tone

        Rectangle {
            x: -5
            y: 9
            width: 30
            height: 1
            color: marker.tone
        }
        Rectangle {
            x: 9
            y: -5
            width: 1
            height: 30
            color: marker.tone
        }
        Rectangle {
            objectName: "point_badge_" + marker.index
            x: 19
            y: -16
            width: 26
            height: 24
            radius: 7
            color: marker.tone

            Text {
                objectName: "point_number_" + marker.index
                x: (26 - width) / 2
                y: (24 - height) / 2
                width: implicitWidth
                height: implicitHeight
                text: Tr.t(String(marker.index + 1))
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Bold
                color: "#101722"
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
