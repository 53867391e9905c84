// The colour change of the drop-down lists and of the switches and controls of the navigation,
// settings, legal, sign-in and dialog screens: 150 ms, linear.
import QtQuick

ColorAnimation {
    duration: 150
    easing.type: Easing.Linear
}
