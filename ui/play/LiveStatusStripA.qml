// The live status strip side by side (the wide layout): cameras, connection and last throw, 14 px
// apart, as high as the tallest card asks (at least 92 px). Each card starts from the width its
// content asks for; room left over is shared equally, and when there is too little each gives up
// the same amount, none below its minimum.
import QtQuick
import Orvane.Ui

Item {
    id: strip

    required property RootState root

    readonly property alias widths: shares.widths

    WidthShares {
        id: shares
        available: strip.width - 28
        preferred: [cameras.preferred_width, connection.preferred_width, lastThrow.preferred_width]
        minimum: [cameras.minimum_width, connection.minimum_width, lastThrow.minimum_width]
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
