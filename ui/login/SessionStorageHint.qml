// The last line of the sign-in card: the session and set-up stay on this PC.
import QtQuick
import Orvane.Ui

Text {
    objectName: "session_storage_hint"
    text: Tr.t("Deine Sitzung und dein Setup bleiben auf diesem PC gespeichert.")
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#b8becd"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
