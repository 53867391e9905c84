// The last line of the sign-in card: the session and set-up stay on this PC, or, while no session
// is stored (before the first sign-in, after a sign-out), that they will once the user signs in.
import QtQuick
import Orvane.Ui

Text {
    property bool stored: false

    objectName: "session_storage_hint"
    text: Tr.t(stored ? "Deine Sitzung und dein Setup bleiben auf diesem PC gespeichert."
                      : "Nach der Anmeldung bleiben deine Sitzung und dein Setup auf diesem PC gespeichert.")
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#b8becd"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignTop
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
