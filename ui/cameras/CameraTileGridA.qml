// The camera tile grid of the wide layout: the three tiles side by side, 14 px apart, each the
// grid's height high. They share the width equally; a tile whose texts need more than its share
// keeps its minimum width and the others share the rest (all at their minimums, the row runs past
// the grid's right edge). Reports the room it needs: 414 px high at least.
import QtQuick
import Orvane.Ui

Item {
    id: grid

    required property RootState root

    readonly property real minimum_height: 414
    readonly property real preferred_height: 414
    // The tile widths: equal shares of the width less the two gaps, never below a tile's minimum.
    readonly property var tile_widths: shares.widths

    WidthShares {
        id: shares
        available: grid.width - 28
        preferred: [available, available, available]
        minimum: [tile1.minimum_width, tile2.minimum_width, tile3.minimum_width]
    }

    objectName: "camera_tile_grid_a"
    implicitHeight: preferred_height

    CameraTile {
        id: tile1
        root: grid.root
        camera: 0
        x: 0
        y: 0
        width: grid.tile_widths[0]
        height: grid.height
    }
    CameraTile {
        id: tile2
        root: grid.root
        camera: 1
        x: grid.tile_widths[0] + 14
        y: 0
        width: grid.tile_widths[1]
        height: grid.height
    }
    CameraTile {
        id: tile3
        root: grid.root
        camera: 2
        x: grid.tile_widths[0] + grid.tile_widths[1] + 28
        y: 0
        width: grid.tile_widths[2]
        height: grid.height
    }
}
