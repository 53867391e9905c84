// The consent page's acceptance check box: a 48 px card with the box and "Ich habe die
// Datenschutzhinweise gelesen und akzeptiere die AGB."; a click or Return/Space anywhere on the
// card flips consent_checked.
import QtQuick
import Orvane.Ui

FocusScope {
    id: card

    required property RootState root
    readonly property bool ticked: root.consent_checked
    readonly property bool hovered: touch.containsMouse

    function toggle() {
        card.root.consent_checked = !card.root.consent_checked
    }

    implicitHeight: 48
    activeFocusOnTab: true

    Keys.onPressed: (event) => {
        if (Keyboard.activates(event)) {
            event.accepted = true
            card.toggle()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        objectName: "consent_terms_face"
        anchors.fill: parent
        radius: 12
        border.width: 2
        color: card.ticked ? (card.hovered ? "#123326" : "#0f2a20") : (card.hovered ? "#1a2233" : "#141b28")
        border.color: card.ticked ? "#3ddc97" : card.hovered ? "#3a4a66" : "#263146"
        Behavior on color { ColorAnimation { duration: 140; easing.type: Easing.Linear } }
        Behavior on border.color { ColorAnimation { duration: 140; easing.type: Easing.Linear } }

        Accessible.role: Accessible.CheckBox
        Accessible.name: label.text
        Accessible.checkable: true
        Accessible.checked: card.ticked
    }

    Rectangle {
        objectName: "consent_terms_box"
        x: 14
        y: 13
        width: 22
        height: 22
        radius: 6
        border.width: 2
        color: card.ticked ? "#3ddc97" : "transparent"
        border.color: card.ticked ? "#3ddc97" : "#5f6b7e"

        Loader {
            active: card.ticked
            sourceComponent: CheckMarkBadge { objectName: "consent_terms_check_mark" }
        }
    }

    Text {
        id: label
        x: 14 + 22 + 12
        width: card.width - 14 - 22 - 12 - 14
        height: 48
        text: Tr.t("Ich habe die Datenschutzhinweise gelesen und akzeptiere die AGB.")
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: card.ticked ? "#dff8ec" : "#d2d9e6"
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            card.forceActiveFocus(Qt.MouseFocusReason)
            card.toggle()
        }
    }
}
