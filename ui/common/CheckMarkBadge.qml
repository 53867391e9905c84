// The check mark of a ticked check box: one bold "✓" in dark green-black, sized to its glyph and
// centred in the box's 22 × 22 px.
import QtQuick
import Orvane.Ui

Text {
    x: (22 - width) / 2
    y: (22 - height) / 2
    text: Tr.t("✓")
    textFormat: Text.PlainText
    font.pixelSize: 15
    font.weight: Font.Bold
    color: "#07120d"
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
