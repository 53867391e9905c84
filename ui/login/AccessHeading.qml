// The small spaced capital line at the top of the sign-in card, 24 px high whatever its text.
import QtQuick
import Orvane.Ui

Text {
    objectName: "access_heading"
    height: 24
    text: Tr.t("DEIN ZUGANG ZUM SPIEL")
    textFormat: Text.PlainText
    font.pixelSize: 10
    font.letterSpacing: 2
    color: "#79cee5"
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
