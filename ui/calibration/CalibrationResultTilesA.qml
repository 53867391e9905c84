// The calibration result tiles of the wide layout: the three camera tiles side by side, 14 px
// apart, each as high as the component. Each tile starts at the larger of 100 px and what its
// header and result line need; the room left over goes to the three in equal parts (room that
// is missing is taken from those above their minimum). The review page gives the width and the
// height (at least 320).
import QtQuick
import Orvane.Ui

Item {
    id: tiles

    required property RootState root

    readonly property var minimums: [tile1.minimum_width, tile2.minimum_width, tile3.minimum_width]
    readonly property var tile_widths: share.widths
    // Width limits toward the page: the tiles at their minimums, or at their starting widths.
    readonly property real minimum_width: minimums[0] + minimums[1] + minimums[2] + 28
    readonly property real preferred_width: Math.max(100, minimums[0]) + Math.max(100, minimums[1])
                                            + Math.max(100, minimums[2]) + 28

    objectName: "result_tiles_a"
    implicitHeight: 320

    WidthShares {
        id: share
        available: tiles.width - 28
        preferred: tiles.minimums.map(m => Math.max(100, m))
        minimum: tiles.minimums
    }

    CalibrationResultTile {
        id: tile1
        root: tiles.root
        camera: 0
        x: 0
        y: 0
        width: tiles.tile_widths[0]
        height: tiles.height
    }
    CalibrationResultTile {
        id: tile2
        root: tiles.root
        camera: 1
        x: tiles.tile_widths[0] + 14
        y: 0
        width: tiles.tile_widths[1]
        height: tiles.height
    }
    CalibrationResultTile {
        id: tile3
        root: tiles.root
        camera: 2
        x: tiles.tile_widths[0] + tiles.tile_widths[1] + 28
        y: 0
        width: tiles.tile_widths[2]
        height: tiles.height
    }
}
