// The product name of the title bar, at x 172, centred in its 54 px.
import QtQuick
import Orvane.Ui

Text {
    objectName: "title_product_name"
    x: 172
    y: (54 - height) / 2
    text: Tr.t("KELMORA")
    textFormat: Text.PlainText
    font.pixelSize: 10
    font.letterSpacing: 2
    color: "#3ec6ff"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
