// The banner above every page while the station asks whether the darts of a visit the board
// stopped looking at are still in the board: the question, the controller's line (already
// translated) and the answers "Pfeile stecken noch" and "Board ist leer", which raise
// answer_interrupted_visit("in_board" / "empty"). While a command runs neither button reacts.
import QtQuick
import Orvane.Ui

Rectangle {
    id: banner

    required property RootState root

    readonly property real content_width: Math.max(0, width - 28)
    readonly property real rows_height: 14 + title.implicitHeight + 8 + detail.implicitHeight + 8 + 40 + 14
    readonly property real spare: Math.max(0, height - rows_height) / 2
    readonly property alias button_widths: buttonShares.widths

    objectName: "interrupted_visit_banner"
    implicitHeight: rows_height
    color: "#2b2a1c"
    border.width: 1
    border.color: "#d3b867"
    radius: 14

    Text {
        id: title
        objectName: "interrupted_visit_title"
        x: 14
        y: 14
        width: banner.content_width
        height: implicitHeight
        text: Tr.t("Aufnahme unterbrochen – stecken die Pfeile noch im Board?")
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.Bold
        color: "#ffe9b6"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: detail
        objectName: "interrupted_visit_detail"
        x: 14
        y: title.y + title.height + banner.spare + 8
        width: banner.content_width
        height: implicitHeight
        text: banner.root.interrupted_visit_text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#f5ecd4"
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        verticalAlignment: Text.AlignTop
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    WidthShares {
        id: buttonShares
        available: banner.content_width - 10
        preferred: [stillIn.implicitWidth, empty.implicitWidth]
        minimum: [110, 110]
    }

    ActionButton {
        id: stillIn
        objectName: "interrupted_visit_in_board"
        x: 14
        y: banner.height - 14 - 40
        width: banner.button_widths[0]
        height: 40
        text: "Pfeile stecken noch"
        usable: !banner.root.busy
        onClicked: banner.root.answer_interrupted_visit("in_board")
    }

    ActionButton {
        id: empty
        objectName: "interrupted_visit_empty"
        x: stillIn.x + stillIn.width + 10
        y: stillIn.y
        width: banner.button_widths[1]
        height: 40
        text: "Board ist leer"
        usable: !banner.root.busy
        onClicked: banner.root.answer_interrupted_visit("empty")
    }
}
