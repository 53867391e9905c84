// The "PUNKTE" label after the round's points figure: the last cell of the current-round panel's
// heading row, as wide as its text, which is centred in the row's 44 px. The play page creates it
// while the round has at least one dart.
import QtQuick
import Orvane.Ui

Item {
    id: badge

    implicitWidth: label.implicitWidth
    implicitHeight: 44

    Text {
        id: label
        objectName: "round_points_label"
        y: (badge.height - height) / 2
        width: badge.width
        text: Tr.t("PUNKTE")
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.letterSpacing: 1.5
        color: "#8a96a8"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
