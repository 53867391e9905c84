// The brand panel left of the sign-in card on wide windows: logo, maker word, product title,
// claim, the picture of three darts and the tagline, on a rounded dark panel 620 px high,
// centred in the page area below the title bar (never clamped, so a low window cuts its top).
import QtQuick
import Orvane.Ui

Rectangle {
    id: panel

    required property RootState root

    objectName: "brand_panel"
    x: 32
    y: (root.window_height - 54 - 620) / 2
    width: root.window_width - 536
    height: 620
    radius: 28
    color: "#0d1520"
    // Nothing inside reaches the rounded corners, so a rectangular clip keeps it in the panel.
    clip: true

    Image {
        objectName: "brand_logo"
        x: 26
        y: 22
        width: 94
        height: 94
        source: "qrc:/orv/images/logo.svg"
        sourceSize: Qt.size(188, 188)
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
    }
    Text {
        objectName: "brand_maker_word"
        x: 136
        y: 52
        text: Tr.t("ORVANE")
        textFormat: Text.PlainText
        font.family: "Orbitron"
        font.pixelSize: 19
        font.weight: Font.DemiBold
        color: "#f3f6fc"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        objectName: "brand_product_title"
        x: 136
        y: 81
        text: Tr.t("KELMORA")
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.letterSpacing: 3
        color: "#7bd8ef"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        objectName: "brand_claim"
        x: 30
        y: 146
        width: panel.width - 60
        height: 90
        text: Tr.t("Dein Board.\nDein Spiel.")
        textFormat: Text.PlainText
        font.family: "Orbitron"
        font.pixelSize: 32
        font.weight: Font.Bold
        color: "#ffffff"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Image {
        objectName: "brand_picture"
        x: 0
        y: 244
        width: panel.width
        height: 300
        source: "qrc:/orv/images/brand_darts.svg"
        sourceSize: Qt.size(900, 600)
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.role: Accessible.Graphic
    }
    Text {
        objectName: "brand_tagline"
        x: 30
        y: 560
        width: panel.width - 60
        text: Tr.t("Drei Perspektiven. Ein gemeinsames Spiel.")
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: "#c5d2e3"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The 1 px border over the content.
    Rectangle {
        anchors.fill: parent
        radius: 28
        color: "transparent"
        border.width: 1
        border.color: "#243249"
    }
}
