// The notice above every page while the game counts a dart against what the user decided: the
// game holds one dart twice (the user sent a dart the game had received without answering, and
// the game then took both copies), or counts a dart the user discarded. The heading, the
// controller's sentence (already translated: the field, where it counts, what to do in the game)
// and "Verstanden", which raises review_capture(key, action). It stays until the user has pressed
// it; while a command runs the button does not react. `name` prefixes the object names of the
// notice and its parts ("doubled_dart" → "doubled_dart_notice", "doubled_dart_confirm").
import QtQuick
import Orvane.Ui

Rectangle {
    id: notice

    required property RootState root
    required property string name
    required property string title
    required property string detail
    required property string key
    required property string action

    readonly property real content_width: Math.max(0, width - 28)

    objectName: name + "_notice"
    implicitHeight: 14 + titleText.implicitHeight + 8 + detailText.implicitHeight + 10 + 40 + 14
    color: "#3a1f24"
    border.width: 1
    border.color: "#e0707a"
    radius: 14

    Text {
        id: titleText
        objectName: notice.name + "_title"
        x: 14
        y: 14
        width: notice.content_width
        text: Tr.t(notice.title)
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.Bold
        color: "#ffd0d4"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: detailText
        objectName: notice.name + "_detail"
        x: 14
        y: titleText.y + titleText.implicitHeight + 8
        width: notice.content_width
        text: notice.detail
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#f5d8da"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        objectName: notice.name + "_confirm"
        x: 14
        y: notice.height - 14 - 40
        width: Math.max(110, implicitWidth)
        height: 40
        text: "Verstanden"
        usable: !notice.root.busy && notice.key.length > 0
        onClicked: notice.root.review_capture(notice.key, notice.action)
    }
}
