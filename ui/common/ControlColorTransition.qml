// The colour change of buttons and other controls as their state changes (enabled, hovered,
// pressed, focused): 120 ms, linear. Used as `Behavior on color { ControlColorTransition {} }`.
import QtQuick

ColorAnimation {
    duration: 120
    easing.type: Easing.Linear
}
