// The live status strip side by side (the wide layout): cameras, connection and last throw, 14 px
// apart, as high as the tallest card asks (at least 92 px). Each card starts from the width its
// content asks for; room left over is shared equally, and when there is too little each gives up
// the same amount, none below its minimum.
import QtQuick
import Orvane.Ui

Item {
    id: strip

    required property RootState root

    readonly property var widths: {
        const cells = [cameras, connection, lastThrow]
        const result = cells.map(c => c.preferred_width)
        let left = width - 28 - result.reduce((a, b) => a + b, 0)
        if (left >= 0)
            return result.map(w => w + left / 3)
        let open = [0, 1, 2]
        while (left < -0.001 && open.length > 0) {
            const cut = left / open.length
            const still = []
            for (const i of open) {
                const next = Math.max(cells[i].minimum_width, result[i] + cut)
                left -= next - result[i]
                result[i] = next
                if (next > cells[i].minimum_width)
                    still.push(i)
            }
            open = still
        }
        return result
    }

    objectName: "live_status_strip_a"
    implicitHeight: Math.max(cameras.implicitHeight, connection.implicitHeight, lastThrow.implicitHeight)

    LiveStatusCard {
        id: cameras
        objectName: "live_cell_cameras"
        root: strip.root
        kind: 0
        x: 0
        width: strip.widths[0]
        height: strip.height
    }
    LiveStatusCard {
        id: connection
        objectName: "live_cell_connection"
        root: strip.root
        kind: 1
        x: cameras.x + cameras.width + 14
        width: strip.widths[1]
        height: strip.height
    }
    LiveStatusCard {
        id: lastThrow
        objectName: "live_cell_last_throw"
        root: strip.root
        kind: 2
        x: connection.x + connection.width + 14
        width: strip.widths[2]
        height: strip.height
    }
}
