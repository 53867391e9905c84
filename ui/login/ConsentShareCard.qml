// The consent page's voluntary choice: send the three calibration pictures when the automatic
// calibration fails. Title, "AN"/"AUS" and a sliding switch over an explanation; a click or
// Return/Space anywhere on the card flips consent_share_calibration (never disabled, raises
// nothing: the choice goes out only with the acceptance).
import QtQuick
import Orvane.Ui

FocusScope {
    id: card

    required property RootState root
    readonly property bool on: root.consent_share_calibration

    function toggle() {
        card.root.consent_share_calibration = !card.root.consent_share_calibration
    }

    implicitHeight: 14 + header.height + 6 + explanation.implicitHeight + 14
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
        id: face
        objectName: "consent_share_face"
        anchors.fill: parent
        radius: 12
        border.width: 1
        color: touch.containsMouse ? "#172033" : "#131a27"
        border.color: card.activeFocus ? "#3ec6ff" : card.on ? "#2f7a5c" : "#263146"
        Behavior on color { Transition120msLinear {} }
        Behavior on border.color { Transition150msLinear {} }

        Accessible.role: Accessible.CheckBox
        Accessible.name: title.text
        Accessible.checkable: true
        Accessible.checked: card.on
    }

    Item {
        id: header
        x: 14
        y: 14
        width: card.width - 28
        height: Math.max(title.implicitHeight, stateLabel.implicitHeight, 28)

        // The spare width goes in equal parts to the title and "AN"/"AUS"; missing width comes off
        // the title, which wraps.
        WidthShares {
            id: shares
            available: Math.max(0, header.width - 12 - 12 - 52)
            preferred: [title.implicitWidth, stateLabel.implicitWidth]
            minimum: [0, stateLabel.implicitWidth]
        }

        Text {
            id: title
            x: 0
            width: shares.widths[0]
            height: header.height
            text: Tr.t("Freiwillig: Kalibrierbilder zur Verbesserung senden")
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
            id: stateLabel
            objectName: "consent_share_state"
            x: title.width + 12
            width: shares.widths[1]
            height: header.height
            text: Tr.t(card.on ? "AN" : "AUS")
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Bold
            font.letterSpacing: 1
            color: card.on ? "#3ddc97" : "#8a96a8"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: track
            objectName: "consent_share_track"
            x: header.width - 52
            y: (header.height - 28) / 2
            width: 52
            height: 28
            radius: 14
            color: card.on ? "#2fb47c" : "#3a4456"
            Behavior on color { Transition150msLinear {} }

            Rectangle {
                objectName: "consent_share_knob"
                x: card.on ? 27 : 3
                y: 3
                width: 22
                height: 22
                radius: 11
                color: "#ffffff"
                Behavior on x { Transition150msEaseOut {} }
            }
        }
    }

    Text {
        id: explanation
        objectName: "consent_share_explanation"
        x: 14
        y: 14 + header.height + 6
        width: card.width - 28
        text: Tr.t(card.on ? "Zugestimmt: Scheitert die automatische Kalibrierung, gehen die drei Kalibrierbilder ohne Namen und E-Mail an Orvane. Jederzeit widerrufbar."
                           : "Keine Kalibrierbilder senden (Standard). Die App funktioniert genauso.")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: card.on ? "#bfe9d4" : "#a6afc0"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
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
