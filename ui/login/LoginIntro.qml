// The one-sentence intro under the greeting, centred and wrapped to the card's content width.
import QtQuick
import Orvane.Ui

Text {
    objectName: "login_intro"
    text: Tr.t("Melde dich an, um dein Board einzurichten und zu spielen.")
    textFormat: Text.PlainText
    color: "#c4c9d8"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
