// The problem card's result line: the last diagnosis, dump or analysis export, green, or
// red-pink while the service reports an error.
import QtQuick
import Orvane.Ui

Text {
    required property RootState root

    objectName: "help_page_message"
    text: Tr.t(root.diagnostics_message)
    textFormat: Text.PlainText
    color: root.play_note_text.length > 0 ? "#ff949f" : "#79efb6"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
