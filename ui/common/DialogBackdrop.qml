// The backdrop of a dialog or overlay: an area in the dialog's dimming colour that takes every
// click, wheel turn and hover, so that nothing under it reacts while the dialog is open. The
// holder places and sizes it and draws the dialog above it.
import QtQuick

Rectangle {
    // The name of the part that takes the pointer, for the tests that click beside a dialog.
    property alias blocker_name: blocker.objectName

    MouseArea {
        id: blocker
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }
}
