// The compact cloud status: one "●", green while the cloud is connected, else grey, centred in
// the 48 × 58 px account card.
import QtQuick
import Orvane.Ui

Text {
    id: dot

    required property RootState root

    x: (48 - width) / 2
    y: (58 - height) / 2
    text: Tr.t("●")
    textFormat: Text.PlainText
    color: dot.root && dot.root.cloud_connected ? "#3ddc97" : "#8a96a8"
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
