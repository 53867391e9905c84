// The start card side by side (the wide layout): the board status panel on the left and the web
// game card on the right, 14 px apart, both as high as the card (at least 200 px). Both start
// from the widths their contents ask for; room left over goes 16 : 10 to panel and card. When
// there is too little, the panel gives up width first (its lines wrap, however long the board's
// status is), so that the card keeps its rows on one line; only a panel at its minimum leaves the
// card less, never below the card's minimum.
import QtQuick
import Orvane.Ui

Item {
    id: start

    required property RootState root

    readonly property var widths: shares.widths

    WidthShares {
        id: shares
        available: start.width - 14
        preferred: [panel.preferred_width, webCard.preferred_width]
        minimum: [panel.minimum_width,
                  Math.max(webCard.minimum_width, Math.min(webCard.preferred_width, shares.available - panel.minimum_width))]
        weights: [16, 10]
    }

    objectName: "start_card_b"
    implicitHeight: Math.max(200, panel.implicitHeight, webCard.implicitHeight)

    StartCardStatusPanel {
        id: panel
        objectName: "board_status_panel"
        root: start.root
        x: 0
        y: 0
        width: start.widths[0]
        height: start.height
    }

    PlayOnlineCard {
        id: webCard
        objectName: "play_online_card"
        root: start.root
        x: panel.width + 14
        y: 0
        width: start.widths[1]
        height: start.height
    }
}
