// A control that the pointer and the keyboard activate alike: activate() takes the keyboard focus,
// then raises activated(); Return, the keypad's Enter or Space does the same while the control has
// the focus, other keys pass on. While not `usable` nothing is raised and the keys pass on; the
// control stays in the Tab order and keeps a focus it has. A control's pointer area calls
// activate() on its click.
import QtQuick
import Orvane.Ui

FocusScope {
    id: control

    property bool usable: true

    signal activated()

    activeFocusOnTab: true

    function activate() {
        if (!control.usable)
            return
        control.forceActiveFocus(Qt.MouseFocusReason)
        control.activated()
    }

    Keys.onPressed: (event) => {
        if (control.usable && Keyboard.activates(event)) {
            event.accepted = true
            control.activate()
        } else {
            event.accepted = false
        }
    }
}
