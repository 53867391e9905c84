// The slide of a switch's knob from one end of its track to the other: 150 ms, easing out along the
// cubic Bézier curve with the inner control points (0, 0) and (0.58, 1).
// Used as `Behavior on x { SwitchSlideTransition {} }`.
import QtQuick

NumberAnimation {
    duration: 150
    easing.type: Easing.BezierSpline
    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
}
