// One dart of the current round in the dart lists: the "DART n" header with the cloud verdict
// dot, the score in large figures and the delivery state below it. A thrown dart's card turns
// dark red; a click on it opens the dart's hit explanation (root.explained_dart = n − 1). The
// list sets the card's place and size and the score size of a thrown dart.
import QtQuick
import Orvane.Ui

Rectangle {
    id: card

    required property RootState root
    // The dart, 1 to 3.
    required property int dart
    // Score figure size while the dart is thrown (the stacked list uses a smaller one).
    property int thrown_score_size: 72
    // Whether a figure wider than the card shrinks to fit it (the stacked list, a crowded wide
    // list); else the card is given at least its minimum width.
    property bool fit_figure: true

    readonly property string score: dart === 1 ? root.dart_1_label : dart === 2 ? root.dart_2_label : root.dart_3_label
    // In the window's language: a field ("T20", "BULL") stays as it is, "Unklar" does not.
    readonly property string shown_score: Tr.t(score)
    readonly property string verdict: dart === 1 ? root.dart_1_status
                                    : dart === 2 ? root.dart_2_status : root.dart_3_status
    // "—" is the only text of a dart not yet thrown; any other, the empty one too, is a throw.
    readonly property bool thrown: score !== "—"
    readonly property string details_label: Tr.compose("Details zu Dart {}", [dart])
    readonly property bool hovered: thrown && touch.containsMouse
    // The height the card's rows ask for: paddings, header, score area (at least 90 px), status.
    readonly property real preferred_height: 18 + 24 + 4 + Math.max(90, figure.implicitHeight) + 4 + 18 + 16
    // The widest row plus 16 px on each side: the header (the label, 8 px, the spacer and, while
    // the dot exists, 8 px and the 10 px dot), the figure at its current size, the status line's "…".
    readonly property real minimum_width: Math.max(label.implicitWidth + (thrown ? 26 : 8),
                                                   figureWidth.advanceWidth, ellipsis.advanceWidth) + 32

    function open_details() {
        root.explained_dart = dart - 1
    }

    radius: 20
    border.width: 2
    color: thrown ? (hovered ? "#2a1820" : "#1f141b") : "#0f141e"
    border.color: thrown ? (hovered ? "#ff6b70" : "#e5484d") : "#1c2433"
    clip: true
    Behavior on color { ColorAnimation { duration: 380; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
    Behavior on border.color { ColorAnimation { duration: 380; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }

    Accessible.role: Accessible.Button
    Accessible.name: details_label

    Item {
        id: header
        objectName: "dart_header_" + card.dart
        x: 16
        y: 18
        width: card.width - 32
        height: 24

        Text {
            id: label
            objectName: "dart_label_" + card.dart
            y: 0
            height: 24
            width: Math.min(implicitWidth, header.width)
            text: Tr.compose("DART {}", [card.dart])
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Bold
            font.letterSpacing: 2
            color: card.thrown ? "#ff9a9e" : "#6f7d92"
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "verdict_dot_slot_" + card.dart
            x: header.width - 10
            y: 7
            width: 10
            height: 10
            active: card.thrown
            sourceComponent: CloudVerdictChip {
                objectName: "verdict_dot_" + card.dart
                root: card.root
                dart: card.dart
            }
        }
    }

    // The score area takes the height the other rows leave.
    Text {
        id: figure
        objectName: "dart_score_" + card.dart
        x: 16
        y: 46
        width: card.width - 32
        height: Math.max(0, card.height - 84)
        text: card.shown_score
        textFormat: Text.PlainText
        font.family: "Orbitron"
        font.weight: Font.Bold
        font.pixelSize: card.thrown ? card.thrown_score_size : 40
        color: card.thrown ? "#ffffff" : "#2e3748"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        // A figure wider than its card ("Unklar", "MISS" in a narrow card) shrinks to fit it.
        fontSizeMode: card.fit_figure ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: 24
        Behavior on font.pixelSize { NumberAnimation { duration: 420; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.34, 1.56, 0.64, 1, 1, 1] } }
        Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.Linear } }
        Accessible.role: Accessible.StaticText
        Accessible.name: card.shown_score
    }

    // The figure's natural width at its current size, whatever the fit makes of it.
    TextMetrics {
        id: figureWidth
        font: figure.font
        text: card.shown_score
    }

    TextMetrics {
        id: ellipsis
        font.pixelSize: 12
        text: "…"
    }

    Text {
        objectName: "dart_status_" + card.dart
        x: 16
        y: card.height - 16 - 18
        width: card.width - 32
        height: 18
        text: card.thrown ? Tr.t(card.verdict) : Tr.t("wartet auf Wurf")
        textFormat: Text.PlainText
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignTop
        elide: Text.ElideRight
        color: card.thrown && card.verdict === "Cloud bestätigt" ? "#3ddc97"
             : card.verdict === "Cloud abgelehnt" ? "#ff949f" : "#6f7d92"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    MouseArea {
        id: touch
        objectName: "dart_touch_" + card.dart
        anchors.fill: parent
        enabled: card.thrown
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.open_details()
    }
}
