// The colour change of a switch as it turns on or off (its track and the border of its card):
// 150 ms, linear. Used as `Behavior on color { SwitchColorTransition {} }`.
import QtQuick

ColorAnimation {
    duration: 150
    easing.type: Easing.Linear
}
