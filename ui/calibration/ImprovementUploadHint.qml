// The note that the three pictures of a failed automatic detection go, without a name, to the
// maker for improvement (switched off in the settings): 11 px, wrapped at the width its holder
// gives it, as high as its text. Shown by the calibration review page and the quick calibration
// while the user shares calibration pictures. Display only.
import QtQuick
import Orvane.Ui

Text {
    objectName: "improvement_upload_hint"
    height: implicitHeight
    text: Tr.t("Hinweis: Schlägt die automatische Erkennung fehl, gehen die drei Bilder ohne Namen zur Verbesserung an Orvane (abschaltbar unter Einstellungen).")
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#6f7d92"
    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
