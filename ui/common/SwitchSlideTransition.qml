// The movement (a length or position) of the drop-down lists and of the switches and controls of
// the navigation, settings, legal, sign-in and dialog screens: 150 ms, easing out along the cubic
// Bézier curve with the inner control points (0, 0) and (0.58, 1).
import QtQuick

NumberAnimation {
    duration: 150
    easing.type: Easing.BezierSpline
    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
}
