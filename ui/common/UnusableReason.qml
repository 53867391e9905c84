// The line that says why the control beside or above it cannot be used now: the German reason
// (translated here, its "{}" parts filled in) in small amber letters, wrapped. Without a reason
// the line is hidden (`shown` false; its holder leaves no room for it), so it comes and goes with
// the state it explains.
import QtQuick
import Orvane.Ui

Text {
    id: line

    property string reason
    property var parts: []
    readonly property bool shown: reason.length > 0

    visible: shown
    text: shown ? Tr.compose(line.reason, line.parts) : ""
    textFormat: Text.PlainText
    font.pixelSize: 12
    color: "#f5c29a"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
