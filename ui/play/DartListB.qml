// The round's three darts stacked (the narrow layout): full-width cards 10 px apart, each as
// high as its rows ask; height the list is given beyond that is shared equally, and a list that
// gets less shrinks its cards towards 150 px.
import QtQuick
import Orvane.Ui

Item {
    id: list

    required property RootState root

    readonly property real preferred_total: first.preferred_height + second.preferred_height + third.preferred_height
    // What each card gains (or gives up) against its preferred height.
    readonly property real share: (height - 20 - preferred_total) / 3

    function card_height(card) {
        return Math.max(150, card.preferred_height + share)
    }

    objectName: "dart_list_b"
    implicitHeight: preferred_total + 20

    DartCard {
        id: first
        objectName: "dart_card_1"
        root: list.root
        dart: 1
        thrown_score_size: 56
        x: 0
        y: 0
        width: list.width
        height: list.card_height(first)
    }
    DartCard {
        id: second
        objectName: "dart_card_2"
        root: list.root
        dart: 2
        thrown_score_size: 56
        x: 0
        y: first.y + first.height + 10
        width: list.width
        height: list.card_height(second)
    }
    DartCard {
        id: third
        objectName: "dart_card_3"
        root: list.root
        dart: 3
        thrown_score_size: 56
        x: 0
        y: second.y + second.height + 10
        width: list.width
        height: list.card_height(third)
    }
}
