// An on/off option: a rounded card with the title, the state word "AN"/"AUS" and a sliding
// switch in its first line and a description below that follows the state. It shows `checked`
// and only reports the user's wish: a click, or Return or Space while it has the focus, raises
// toggled(); the holder decides what changes. While not `interactive` it is dimmed to 55 %,
// ignores the pointer and lets keys pass on, but keeps a focus it has. Children are named after
// the card's objectName ("<name>_title", "_state", "_track", "_knob", "_description"). The title
// takes the width the state word and the switch leave; with `even_title` the spare width goes in
// equal parts to the title and the state word instead (missing width comes off the title).
import QtQuick
import Orvane.Ui

Activatable {
    id: card

    property string title
    property bool checked: false
    property string description
    property bool interactive: true
    property bool even_title: false
    // x of the knob inside the track.
    readonly property real knob_x: checked ? 27 : 3
    readonly property bool hovered: touch.containsMouse

    signal toggled()

    implicitHeight: 14 + titleRow.height + 6 + descriptionText.implicitHeight + 14
    usable: interactive
    opacity: interactive ? 1 : 0.55

    Accessible.role: Accessible.CheckBox
    Accessible.name: titleText.text
    Accessible.checkable: true
    Accessible.checked: checked

    onActivated: card.toggled()

    Rectangle {
        id: box
        objectName: card.objectName + "_box"
        anchors.fill: parent
        radius: 12
        border.width: 1
        color: card.hovered && card.interactive ? "#172033" : "#131a27"
        border.color: card.activeFocus ? "#3ec6ff" : card.checked ? "#2f7a5c" : "#263146"
        Behavior on color { ControlColorTransition {} }
        Behavior on border.color { SwitchColorTransition {} }

        // Title, state word, switch; as high as its highest part, at least the track's 28 px.
        Item {
            id: titleRow
            x: 14
            y: 14
            width: card.width - 28
            height: Math.max(28, titleText.implicitHeight, stateText.implicitHeight)

            WidthShares {
                id: shares
                available: Math.max(0, titleRow.width - 12 - 12 - 52)
                preferred: [titleText.implicitWidth, stateText.implicitWidth]
                minimum: [0, stateText.implicitWidth]
            }

            Text {
                id: titleText
                objectName: card.objectName + "_title"
                x: 0
                y: 0
                width: card.even_title ? shares.widths[0]
                                       : Math.max(0, titleRow.width - stateText.implicitWidth - 52 - 24)
                height: titleRow.height
                text: Tr.t(card.title)
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "#f0f4f8"
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: stateText
                objectName: card.objectName + "_state"
                x: titleText.width + 12
                y: 0
                width: card.even_title ? shares.widths[1] : implicitWidth
                height: titleRow.height
                text: Tr.t(card.checked ? "AN" : "AUS")
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Bold
                font.letterSpacing: 1
                color: card.checked ? "#3ddc97" : "#8a96a8"
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Rectangle {
                id: track
                objectName: card.objectName + "_track"
                x: titleRow.width - 52
                y: (titleRow.height - 28) / 2
                width: 52
                height: 28
                radius: 14
                color: card.checked ? "#2fb47c" : "#3a4456"
                Behavior on color { SwitchColorTransition {} }

                Rectangle {
                    objectName: card.objectName + "_knob"
                    x: card.knob_x
                    y: 3
                    width: 22
                    height: 22
                    radius: 11
                    color: "#ffffff"
                    Behavior on x { SwitchSlideTransition {} }
                }
            }
        }

        Text {
            id: descriptionText
            objectName: card.objectName + "_description"
            x: 14
            y: titleRow.y + titleRow.height + 6
            width: card.width - 28
            text: Tr.t(card.description)
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: card.checked ? "#bfe9d4" : "#a6afc0"
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: card.interactive
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.activate()
    }
}
