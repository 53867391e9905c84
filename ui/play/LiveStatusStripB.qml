// The live status strip stacked (the narrow layout): cameras, connection and last throw, each as
// wide as the strip, 10 px apart; height beyond what the cards ask for is shared equally.
import QtQuick
import Orvane.Ui

Item {
    id: strip

    required property RootState root

    readonly property real share: (height - 20 - cameras.implicitHeight - connection.implicitHeight
                                   - lastThrow.implicitHeight) / 3

    objectName: "live_status_strip_b"
    implicitHeight: cameras.implicitHeight + connection.implicitHeight + lastThrow.implicitHeight + 20

    LiveStatusCard {
        id: cameras
        objectName: "live_cell_cameras"
        root: strip.root
        kind: 0
        y: 0
        width: strip.width
        height: Math.max(92, implicitHeight + strip.share)
    }
    LiveStatusCard {
        id: connection
        objectName: "live_cell_connection"
        root: strip.root
        kind: 1
        y: cameras.y + cameras.height + 10
        width: strip.width
        height: Math.max(92, implicitHeight + strip.share)
    }
    LiveStatusCard {
        id: lastThrow
        objectName: "live_cell_last_throw"
        root: strip.root
        kind: 2
        y: connection.y + connection.height + 10
        width: strip.width
        height: Math.max(92, implicitHeight + strip.share)
    }
}
