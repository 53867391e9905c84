// The round's three darts side by side (the wide layout): three equal cards 14 px apart, 230 px
// high from a window height of 800, else 200 px.
import QtQuick
import Orvane.Ui

Item {
    id: list

    required property RootState root

    readonly property real card_height: root.window_height >= 800 ? 230 : 200
    readonly property real card_width: Math.max(0, (width - 28) / 3)

    objectName: "dart_list_a"
    implicitHeight: card_height

    Repeater {
        model: 3
        delegate: DartCard {
            required property int index
            objectName: "dart_card_" + (index + 1)
            root: list.root
            dart: index + 1
            thrown_score_size: 72
            x: index * (list.card_width + 14)
            y: 0
            width: list.card_width
            height: list.card_height
        }
    }
}
