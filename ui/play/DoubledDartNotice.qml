// The notice above every page while the game holds one dart twice (the user sent a dart the game
// had received without answering, and the game then took both copies): the heading, the
// controller's sentence (already translated: the field, where each copy went, what to correct in
// the game) and "Verstanden", which raises review_capture(doubled_dart_key, "confirm_double").
// It stays until the user has pressed it; while a command runs the button does not react.
import QtQuick
import Orvane.Ui

Rectangle {
    id: notice

    required property RootState root

    readonly property real content_width: Math.max(0, width - 28)

    objectName: "doubled_dart_notice"
    implicitHeight: 14 + title.implicitHeight + 8 + detail.implicitHeight + 10 + 40 + 14
    color: "#3a1f24"
    border.width: 1
    border.color: "#e0707a"
    radius: 14

    Text {
        id: title
        objectName: "doubled_dart_title"
        x: 14
        y: 14
        width: notice.content_width
        text: Tr.t("Ein Wurf zählt doppelt")
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.Bold
        color: "#ffd0d4"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: detail
        objectName: "doubled_dart_detail"
        x: 14
        y: title.y + title.implicitHeight + 8
        width: notice.content_width
        text: notice.root.doubled_dart_text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#f5d8da"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ActionButton {
        objectName: "doubled_dart_confirm"
        x: 14
        y: notice.height - 14 - 40
        width: Math.max(110, implicitWidth)
        height: 40
        text: "Verstanden"
        usable: !notice.root.busy && notice.root.doubled_dart_key.length > 0
        onClicked: notice.root.review_capture(notice.root.doubled_dart_key, "confirm_double")
    }
}
