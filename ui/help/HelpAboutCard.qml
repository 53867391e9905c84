// The help page's about card: the logo (64 × 64), the product title with the version line as one
// block in the middle, and at the right end the light frame (304 × 132) with the UI toolkit's
// badge. At least 172 px high. A card too narrow for the title beside the frame puts the frame
// under the title row, at the right end, and grows by its height.
import QtQuick
import Orvane.Ui

Rectangle {
    id: card

    required property RootState root

    readonly property bool stacked: width - 40 - 64 - 304 - 60 < Math.max(title.implicitWidth, version.implicitWidth)
    readonly property real title_column_width: Math.max(0, width - 40 - 64 - 20 - (stacked ? 0 : 304 + 40))
    readonly property real title_block_height: title.implicitHeight + 6 + version.implicitHeight
    readonly property real title_row_height: Math.max(64, title_block_height)

    objectName: "help_about_card"
    implicitHeight: stacked ? title_row_height + 16 + 132 + 40 : Math.max(title_row_height, 132) + 40
    color: "#111723"
    border.width: 1
    border.color: "#222c3d"
    radius: 16

    Image {
        objectName: "about_logo"
        x: 20
        y: 20
        width: 64
        height: 64
        source: "qrc:/orv/images/logo.svg"
        sourceSize: Qt.size(128, 128)
        fillMode: Image.PreserveAspectFit
        Accessible.role: Accessible.Graphic
    }

    Item {
        id: titleColumn
        x: 20 + 64 + 20
        y: 20
        width: card.title_column_width
        height: card.stacked ? card.title_row_height : card.height - 40

        Text {
            id: title
            objectName: "about_title"
            x: 0
            y: (titleColumn.height - card.title_block_height) / 2
            width: titleColumn.width
            text: Tr.t("Orvane Kelmora")
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: "#eef2f8"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            id: version
            objectName: "about_version"
            x: 0
            y: title.y + title.implicitHeight + 6
            width: titleColumn.width
            text: Tr.compose("Version {version}", [card.root.app_version])
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#a6afc0"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Rectangle {
        objectName: "toolkit_badge_frame"
        x: Math.max(20, card.width - 20 - 304)
        y: card.stacked ? 20 + card.title_row_height + 16 : 20
        width: 304
        height: 132
        color: "#edf3f8"
        radius: 16

        ToolkitBadge {
            x: 8
            y: 8
            width: 288
            height: 116
            root: card.root
        }
    }
}
