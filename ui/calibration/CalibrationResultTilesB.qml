// The calibration result tiles of the narrow layout: the three camera tiles stacked, 12 px
// apart, each as wide as the component and a third of its height less the gaps (at least 300 px,
// so the component needs 924). The review page gives the width and the height.
import QtQuick
import Orvane.Ui

Item {
    id: tiles

    required property RootState root

    readonly property real tile_height: Math.max(300, (height - 24) / 3)

    objectName: "result_tiles_b"
    implicitHeight: 924

    CalibrationResultTile {
        root: tiles.root
        camera: 0
        x: 0
        y: 0
        width: tiles.width
        height: tiles.tile_height
    }
    CalibrationResultTile {
        root: tiles.root
        camera: 1
        x: 0
        y: tiles.tile_height + 12
        width: tiles.width
        height: tiles.tile_height
    }
    CalibrationResultTile {
        root: tiles.root
        camera: 2
        x: 0
        y: 2 * (tiles.tile_height + 12)
        width: tiles.width
        height: tiles.tile_height
    }
}
