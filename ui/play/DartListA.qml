// The round's three darts side by side (the wide layout): three cards 14 px apart, 230 px high
// from a window height of 800, else 200 px. They share the width equally as long as no card gets
// less than its minimum width; a card that would gets its minimum and the others share the rest.
// Where even the three minimums do not fit (three thrown "Unklar", "MISS", "BULL" in a window
// below about 1140 px), the cards share alike and each figure shrinks to fit its card, so that
// nothing runs past the page.
import QtQuick
import Orvane.Ui

Item {
    id: list

    required property RootState root

    readonly property real card_height: root.window_height >= 800 ? 230 : 200
    readonly property var card_minimums: [cards.count > 0 && cards.itemAt(0) ? cards.itemAt(0).minimum_width : 0,
                                          cards.count > 1 && cards.itemAt(1) ? cards.itemAt(1).minimum_width : 0,
                                          cards.count > 2 && cards.itemAt(2) ? cards.itemAt(2).minimum_width : 0]
    readonly property bool crowded: card_minimums[0] + card_minimums[1] + card_minimums[2] + 28 > width
    readonly property var card_widths: crowded ? [0, 1, 2].map(i => Math.max(0, (width - 28) / 3)) : shares.widths

    // Equal shares of the width less the gaps; a card whose minimum is above its share keeps its
    // minimum and the others share the rest.
    WidthShares {
        id: shares
        available: list.width - 28
        preferred: [available, available, available]
        minimum: list.card_minimums
    }

    objectName: "dart_list_a"
    implicitHeight: card_height

    Repeater {
        id: cards
        model: 3
        delegate: DartCard {
            required property int index
            objectName: "dart_card_" + (index + 1)
            root: list.root
            dart: index + 1
            thrown_score_size: 72
            fit_figure: list.crowded
            x: index === 0 ? 0 : index === 1 ? list.card_widths[0] + 14 : list.card_widths[0] + list.card_widths[1] + 28
            y: 0
            width: list.card_widths[index]
            height: list.card_height
        }
    }
}
