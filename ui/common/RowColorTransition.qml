// The colour change of rows, tiles and their borders as their state changes (checked, rated,
// hovered): 140 ms, linear. Used as `Behavior on color { RowColorTransition {} }`.
import QtQuick

ColorAnimation {
    duration: 140
    easing.type: Easing.Linear
}
