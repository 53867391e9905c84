// The grey hint inside an empty sign-in field: one line at x 12, centred in the 46 px box.
import QtQuick
import Orvane.Ui

Text {
    property string hint

    x: 12
    y: (46 - height) / 2
    text: Tr.t(hint)
    textFormat: Text.PlainText
    color: "#b8becd"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
