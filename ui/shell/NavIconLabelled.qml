// The wide form of a navigation entry: the icon at (14, 12) and the translated label from x 46,
// 14 px, white and semi-bold while the entry is current, #dfe6f1 under the pointer, else #9aa5b6.
import QtQuick
import Orvane.Ui

Item {
    id: cell

    required property string motif
    required property string label
    required property bool current
    required property bool hovered

    width: 192
    height: 44
    implicitWidth: 46 + caption.implicitWidth
    implicitHeight: Math.max(20, caption.implicitHeight)

    NavIconImage {
        objectName: "nav_icon_image"
        x: 14
        y: 12
        motif: cell.motif
        tint: cell.current ? "#ffffff" : cell.hovered ? "#dfe6f1" : "#8a96a8"
    }

    Text {
        id: caption
        objectName: "nav_label"
        x: 46
        y: 0
        width: cell.width - 46
        height: 44
        text: Tr.t(cell.label)
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: cell.current ? Font.DemiBold : Font.Normal
        color: cell.current ? "#ffffff" : cell.hovered ? "#dfe6f1" : "#9aa5b6"
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
