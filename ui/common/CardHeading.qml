// The heading of a page card: one line of small spaced capitals, #69daff unless a card gives
// its own colour; the German text is translated here.
import QtQuick
import Orvane.Ui

Text {
    id: heading

    property string heading_text

    text: Tr.t(heading_text)
    textFormat: Text.PlainText
    font.pixelSize: 11
    font.letterSpacing: 1
    color: "#69daff"
    clip: true
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
