// The web game card of the start card: a dark red card (gradient at 125°) with a faint brand
// picture over its right 55 %, the kicker "PLAY ONLINE" at the top and the title, description and
// "Starten →" at the bottom. A click anywhere raises play_online_activated(), whose handler opens
// the web game (root.open_web_game). Hovering brightens the border and the picture.
import QtQuick
import QtQuick.Shapes
import Orvane.Ui

Item {
    id: card

    required property RootState root

    readonly property string play_online_label: Tr.t("Play Online öffnen")
    readonly property bool hovered: touch.containsMouse
    readonly property real content_width: Math.max(0, width - 40)
    // The card's rows at their natural sizes: kicker at the top, the rest at the bottom.
    readonly property real preferred_width: 40 + Math.max(kickerMetrics.advanceWidth, titleMetrics.advanceWidth,
                                                          descriptionMetrics.advanceWidth, actionLabel.implicitWidth + 8 + 16)
    readonly property real minimum_width: 40 + Math.max(kickerMetrics.advanceWidth, titleMetrics.advanceWidth,
                                                        actionLabel.implicitWidth + 8 + 16)

    signal play_online_activated()

    // The rounded outline, 16 px corners, traced half a pixel inside the card for its 1 px line.
    function outline(w, h) {
        const r = 16, a = 0.5, b = w - 0.5, c = h - 0.5
        return "M " + (a + r) + " " + a + " L " + (b - r) + " " + a
                + " A " + r + " " + r + " 0 0 1 " + b + " " + (a + r)
                + " L " + b + " " + (c - r)
                + " A " + r + " " + r + " 0 0 1 " + (b - r) + " " + c
                + " L " + (a + r) + " " + c
                + " A " + r + " " + r + " 0 0 1 " + a + " " + (c - r)
                + " L " + a + " " + (a + r)
                + " A " + r + " " + r + " 0 0 1 " + (a + r) + " " + a + " Z"
    }

    onPlay_online_activated: root.open_web_game()

    implicitWidth: preferred_width
    implicitHeight: 20 + kicker.implicitHeight + 6 + 6 + title.implicitHeight + 6 + description.implicitHeight + 6 + 24 + 20

    Accessible.role: Accessible.Button
    Accessible.name: play_online_label

    TextMetrics { id: kickerMetrics; font: kicker.font; text: kicker.text }
    TextMetrics { id: titleMetrics; font: title.font; text: title.text }
    TextMetrics { id: descriptionMetrics; font: description.font; text: description.text }

    // The gradient runs at 125° (0° up, 90° right) across the card's full diagonal extent.
    Shape {
        id: face
        objectName: "play_online_face"
        anchors.fill: parent
        readonly property real angle: 125 * Math.PI / 180
        readonly property real dx: Math.sin(angle)
        readonly property real dy: -Math.cos(angle)
        readonly property real half: (Math.abs(card.width * dx) + Math.abs(card.height * dy)) / 2

        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: card.width / 2 - face.dx * face.half
                y1: card.height / 2 - face.dy * face.half
                x2: card.width / 2 + face.dx * face.half
                y2: card.height / 2 + face.dy * face.half
                GradientStop { position: 0; color: "#1d1016" }
                GradientStop { position: 1; color: "#2c1318" }
            }
            PathSvg { path: card.outline(card.width, card.height) }
        }
    }

    Item {
        id: picture
        objectName: "play_online_picture"
        x: card.width * 0.45
        y: 0
        width: card.width * 0.55
        height: card.height
        clip: true
        opacity: card.hovered ? 0.35 : 0.22
        Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.Linear } }

        // Fitted to cover its area, the overflow cut away.
        Image {
            readonly property real scale_to_cover: Math.max(picture.width / 1536, picture.height / 1024)
            anchors.fill: parent
            source: "qrc:/orv/images/play_online.svg"
            sourceSize: Qt.size(Math.max(1, Math.ceil(1536 * scale_to_cover)), Math.max(1, Math.ceil(1024 * scale_to_cover)))
            fillMode: Image.PreserveAspectCrop
            smooth: true
            Accessible.role: Accessible.Graphic
        }
    }

    // The page's background over the picture's two outer corners, so that it keeps to the
    // rounded card.
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillColor: "#0a0d14"
            PathSvg {
                path: {
                    const w = card.width, h = card.height, r = 16
                    return "M " + w + " 0 L " + (w - r) + " 0 A " + r + " " + r + " 0 0 1 " + w + " " + r + " Z"
                           + " M " + w + " " + h + " L " + w + " " + (h - r) + " A " + r + " " + r + " 0 0 1 "
                           + (w - r) + " " + h + " Z"
                }
            }
        }
    }

    Text {
        id: kicker
        objectName: "play_online_kicker"
        x: 20
        y: 20
        width: card.content_width
        text: Tr.t("PLAY ONLINE")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.letterSpacing: 1.5
        color: "#ff8a8f"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: title
        objectName: "play_online_title"
        x: 20
        y: description.y - 6 - height
        width: card.content_width
        height: implicitHeight
        text: Tr.t("Jetzt spielen")
        textFormat: Text.PlainText
        font.family: "Orbitron"
        font.pixelSize: 24
        font.weight: Font.Bold
        color: "#ffffff"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: description
        objectName: "play_online_description"
        x: 20
        y: actionRow.y - 6 - height
        width: card.content_width
        height: implicitHeight
        text: Tr.t("Öffnet das Orvane-Spiel im Browser")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#d9a3a6"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        id: actionRow
        objectName: "play_online_action"
        x: 20
        y: card.height - 20 - 24
        width: card.content_width
        height: 24

        Text {
            id: actionLabel
            x: 0
            y: 0
            height: 24
            text: Tr.t("Starten")
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: "#ffffff"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Image {
            objectName: "play_online_arrow"
            x: actionLabel.implicitWidth + 8
            y: 4
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            source: "qrc:/orv/images/arrow_right.svg"
            smooth: true
            Accessible.role: Accessible.Graphic
        }
    }

    // The 1 px border above the picture and the texts.
    Shape {
        anchors.fill: parent
        ShapePath {
            id: border
            fillColor: "transparent"
            strokeWidth: 1
            strokeColor: card.hovered ? "#e5484d" : "#4a1f25"
            Behavior on strokeColor { ControlColorTransition {} }
            PathSvg { path: card.outline(card.width, card.height) }
        }
    }

    MouseArea {
        id: touch
        objectName: "play_online_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.play_online_activated()
    }
}
