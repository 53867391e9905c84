// The compact form of a navigation entry: its icon alone, centred in the 48 × 44 px cell (icon at
// 14, 12). Tinted white while the entry is current, #dfe6f1 under the pointer, else #8a96a8.
import QtQuick
import Orvane.Ui

Item {
    id: cell

    required property string motif
    required property bool current
    required property bool hovered

    width: 48
    height: 44
    implicitWidth: 20
    implicitHeight: 20

    NavIconImage {
        objectName: "nav_icon_image"
        x: (cell.width - width) / 2
        y: (cell.height - height) / 2
        motif: cell.motif
        tint: cell.current ? "#ffffff" : cell.hovered ? "#dfe6f1" : "#8a96a8"
    }
}
