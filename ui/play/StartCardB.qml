// The start card side by side (the wide layout): the board status panel on the left and the web
// game card on the right, 14 px apart, both as high as the card (at least 200 px). Both start
// from the widths their contents ask for; room left over goes 16 : 10 to panel and card, and when
// there is too little they give up width in the same ratio, neither below its minimum.
import QtQuick
import Orvane.Ui

Item {
    id: start

    required property RootState root

    readonly property var widths: {
        const stretch = [16, 10]
        const mins = [panel.minimum_width, webCard.minimum_width]
        const result = [panel.preferred_width, webCard.preferred_width]
        let left = width - 14 - result[0] - result[1]
        let open = [0, 1]
        while (Math.abs(left) > 0.001 && open.length > 0) {
            const total = open.reduce((a, i) => a + stretch[i], 0)
            const still = []
            let moved = 0
            for (const i of open) {
                const next = Math.max(mins[i], result[i] + left * stretch[i] / total)
                moved += next - result[i]
                result[i] = next
                if (left > 0 || next > mins[i])
                    still.push(i)
            }
            left -= moved
            open = left > 0 ? [] : still
        }
        return result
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
