// The camera page's board-view row: the toggle "Board-Ansicht (Kalibrierung prüfen)", 250 px or
// as wide as its label needs (dark while off; red with a leading "✓ " while on; the label never
// cut short, in either language) and beside it, 10 px on, the note that says
// what to check while the view is on. A click, Return or Space flips board_view and raises
// board_view_toggled with the new value; the receiver switches the tiles' pictures to each
// camera's view flattened onto the board.
import QtQuick
import Orvane.Ui

Item {
    id: row

    required property RootState root

    objectName: "board_view_check"
    implicitHeight: 40
    height: 40

    ActionButton {
        id: toggle
        objectName: "board_view_toggle"
        x: 0
        y: 0
        width: Math.min(Math.max(250, natural_width), row.width)
        height: 40
        primary: row.root.board_view
        text: row.root.board_view ? "✓ Board-Ansicht (Kalibrierung prüfen)" : "Board-Ansicht (Kalibrierung prüfen)"
        onClicked: {
            const root = row.root
            root.board_view = !root.board_view
            root.board_view_toggled(root.board_view)
        }
    }

    Text {
        objectName: "board_view_note"
        x: toggle.width + 10
        y: 0
        width: Math.max(0, row.width - x)
        height: 40
        text: row.root.board_view
              ? Tr.t("Jede Kamera flach auf das Board gerechnet · die roten Ringe und Drähte müssen auf den echten Drähten liegen.")
              : ""
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "#8a96a8"
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
