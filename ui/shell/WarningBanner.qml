// The camera warning under the status row of the bottom bar: "⚠  " and the leading warning of
// the camera diagnostics, 11 px in #f5c29a, one line elided at its end.
import QtQuick
import Orvane.Ui

Text {
    id: banner

    required property RootState root

    text: Tr.t("⚠  " + root.diagnostics_warning)
    textFormat: Text.PlainText
    font.pixelSize: 11
    color: "#f5c29a"
    elide: Text.ElideRight
    wrapMode: Text.NoWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
