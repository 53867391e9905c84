// The camera tile grid of the compact layout: the three tiles stacked, 12 px apart, each as wide
// as the grid and a third of its height less the gaps, at least 320 px (below a grid of 984 px
// the stack runs past the grid's lower edge). Reports the room it needs: 984 px high at least,
// 1266 px (three tiles of 414 px) preferred.
import QtQuick
import Orvane.Ui

Item {
    id: grid

    required property RootState root

    readonly property real minimum_height: 3 * 320 + 24
    readonly property real preferred_height: 3 * 414 + 24
    readonly property real tile_height: Math.max(320, (height - 24) / 3)

    objectName: "camera_tile_grid_b"
    implicitHeight: preferred_height

    Repeater {
        model: 3
        delegate: CameraTile {
            required property int index
            root: grid.root
            camera: index
            x: 0
            y: index * (grid.tile_height + 12)
            width: grid.width
            height: grid.tile_height
        }
    }
}
