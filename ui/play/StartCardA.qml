// The start card stacked (the narrow layout): the board status panel above the web game card,
// 12 px apart, each at least 200 px high and as wide as the page.
import QtQuick
import Orvane.Ui

Item {
    id: start

    required property RootState root

    objectName: "start_card_a"
    implicitHeight: panel.height + 12 + webCard.height

    StartCardStatusPanel {
        id: panel
        objectName: "board_status_panel"
        root: start.root
        x: 0
        y: 0
        width: start.width
        height: Math.max(200, implicitHeight)
    }

    PlayOnlineCard {
        id: webCard
        objectName: "play_online_card"
        root: start.root
        x: 0
        y: panel.height + 12
        width: start.width
        height: Math.max(200, implicitHeight)
    }
}
