// One camera's card of the quick calibration: its title and the badge "✓ ERKANNT" or
// "● PRÜFUNG" on a 24 px header row, the picture in a dark frame that takes the card's spare
// height (fitted with the given aspect ratio and centred), and the 38 px status line. Its border,
// badge and status colours follow `recognised`. While `clickable`, a click into the picture
// raises clicked(x, y) with the point as fractions of the shown picture (0, 0 its top-left
// corner).
import QtQuick
import Orvane.Ui

Rectangle {
    id: card

    property string title
    property bool recognised: false
    property bool clickable: false
    property string image
    property string status
    property real aspect_ratio: 1.777778

    signal clicked(real x, real y)

    // The picture frame, and the box of the picture fitted into it with the aspect ratio.
    readonly property real frame_width: Math.max(0, width - 28)
    readonly property real frame_height: Math.max(0, height - 114)
    // Without a known aspect ratio no picture is shown: a click could not be placed in it.
    readonly property real box_width: fit.known ? fit.width : 0
    readonly property real box_height: fit.known ? fit.height : 0

    PictureFit {
        id: fit
        aspect: card.aspect_ratio
        frame_width: card.frame_width
        frame_height: card.frame_height
    }

    implicitHeight: 114
    color: "#14161f"
    radius: 18
    border.width: 1
    border.color: recognised ? "#376c61" : "#30445b"

    Item {
        objectName: "quick_card_header"
        x: 14
        y: 14
        width: card.frame_width
        height: 24

        Text {
            id: caption
            objectName: "quick_card_caption"
            x: 0
            y: 0
            // The title keeps its width (the camera's number must stay readable); the badge
            // takes the rest, elided when short.
            width: Math.min(implicitWidth, parent.width)
            height: 24
            text: Tr.t(card.title)
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.Bold
            color: "#f0f5fc"
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The badge's word, or where the card is too narrow for it beside the title its sign
        // alone ("✓", "●"): a word cut short reads as neither.
        TextMetrics {
            id: badgeWord
            font: badge.font
            text: Tr.t(card.recognised ? "✓ ERKANNT" : "● PRÜFUNG")
        }

        Text {
            id: badge
            objectName: "quick_card_badge"
            x: caption.width
            y: 0
            width: Math.max(0, parent.width - caption.width)
            height: 24
            text: badgeWord.advanceWidth + 6 <= width ? badgeWord.text : Tr.t(card.recognised ? "✓" : "●")
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: card.recognised ? "#87e3b1" : "#e3bd7d"
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Rectangle {
        objectName: "quick_card_frame"
        x: 14
        y: 50
        width: card.frame_width
        height: card.frame_height
        radius: 12
        color: "#080f19"

        Image {
            objectName: "quick_card_picture"
            x: (card.frame_width - card.box_width) / 2
            y: (card.frame_height - card.box_height) / 2
            width: card.box_width
            height: card.box_height
            source: card.image
            fillMode: Image.PreserveAspectFit
            smooth: true
            cache: false
            visible: card.box_width > 0 && card.box_height > 0
            Accessible.role: Accessible.Graphic

            MouseArea {
                objectName: "quick_card_touch"
                anchors.fill: parent
                enabled: card.clickable
                cursorShape: Qt.CrossCursor
                onClicked: (mouse) => {
                    if (width > 0 && height > 0)
                        card.clicked(mouse.x / width, mouse.y / height)
                }
            }
        }
    }

    Text {
        objectName: "quick_card_status"
        x: 14
        y: card.height - 52
        width: card.frame_width
        height: 38
        text: Tr.t(card.status)
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: card.recognised ? "#87e3b1" : "#aac1d6"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
