// Paints `outside` (the colour around a rounded frame) over the four corners of its parent outside
// a rounding of `radius_inside`, and up to `reach` px around it: what the parent shows then keeps to the
// rounded shape. Takes no input.
import QtQuick

Rectangle {
    property int radius_inside: 12
    property int reach: 8
    property color outside: "#151923"

    x: -reach
    y: -reach
    width: parent.width + 2 * reach
    height: parent.height + 2 * reach
    radius: radius_inside + reach
    color: "transparent"
    border.width: reach
    border.color: outside
}
