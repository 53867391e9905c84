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
    readonly property var tile_widths: {
        const minimums = [tile1.minimum_width, tile2.minimum_width, tile3.minimum_width]
        const widths = [0, 0, 0]
        const fixed = [false, false, false]
        let room = width - 28
        let open = 3
        for (let pass = 0; pass < 3; ++pass) {
            const share = open > 0 ? room / open : 0
            let changed = false
            for (let k = 0; k < 3; ++k) {
                if (!fixed[k] && minimums[k] > share) {
                    fixed[k] = true
                    widths[k] = minimums[k]
                    room -= minimums[k]
                    open -= 1
                    changed = true
                }
            }
            if (!changed)
                break
        }
        const share = open > 0 ? Math.max(0, room / open) : 0
        for (let k = 0; k < 3; ++k) {
            if (!fixed[k])
                widths[k] = share
        }
        return widths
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
