// The note at the foot of the play page: the message of the last failed command, wrapped.
import QtQuick
import Orvane.Ui

Text {
    required property RootState root

    objectName: "play_page_note"
    text: Tr.t(root.play_note_text)
    textFormat: Text.PlainText
    font.pixelSize: 13
    color: "#ff949f"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
