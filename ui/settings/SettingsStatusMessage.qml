// The settings page's last line: the note of the last failed command, in red-pink, wrapped
// across the page.
import QtQuick
import Orvane.Ui

Text {
    required property RootState root

    objectName: "settings_status_message"
    text: Tr.t(root.play_note_text)
    textFormat: Text.PlainText
    color: "#ff949f"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
