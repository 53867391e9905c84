// The maker's wordmark of the title bar, at x 58, centred in its 54 px.
import QtQuick
import Orvane.Ui

Text {
    objectName: "title_wordmark"
    x: 58
    y: (54 - height) / 2
    text: Tr.t("ORVANE")
    textFormat: Text.PlainText
    font.family: "Orbitron"
    font.pixelSize: 15
    font.weight: Font.Bold
    color: "#ffffff"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
