// The play page: the current-round panel (heading, the board's status line, the round's points
// and its three darts), the start card, the live status strip and, while there is one, the note of
// the last failed command, 14 px apart. The wide layout (root.wide_layout) shows DartListA,
// StartCardB and LiveStatusStripA, the other one DartListB, StartCardA and LiveStatusStripB. The
// page only arranges: each child reads the root state itself.
import QtQuick
import Orvane.Ui

Item {
    id: page

    required property RootState root

    objectName: "play_page"
    implicitHeight: column.height

    Column {
        id: column
        x: 0
        y: 0
        width: page.width
        spacing: 14

        Rectangle {
            id: panel
            objectName: "round_panel"
            width: column.width
            height: 18 + 44 + 14 + dartList.height + 18
            color: "#111723"
            border.width: 1
            border.color: "#222c3d"
            radius: 20

            // Heading row: the label column at the left; the points figure and, from the round's
            // first dart, the "PUNKTE" label at the right end, 12 px apart.
            Item {
                id: headingRow
                objectName: "round_heading_row"
                x: 18
                y: 18
                width: panel.width - 36
                height: 44

                readonly property real badge_width: badge.active ? badge.implicitWidth : 0
                readonly property real points_x: (badge.active ? width - badge_width - 12 : width) - figure.implicitWidth

                Item {
                    id: labelColumn
                    x: 0
                    y: 0
                    width: Math.max(0, Math.min(Math.max(heading.implicitWidth, statusLine.implicitWidth),
                                                headingRow.points_x - 24))
                    height: 44

                    readonly property real block: heading.implicitHeight + 2 + statusLine.implicitHeight

                    Text {
                        id: heading
                        objectName: "round_heading"
                        x: 0
                        y: (labelColumn.height - labelColumn.block) / 2
                        width: labelColumn.width
                        text: Tr.t("AKTUELLE RUNDE")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.letterSpacing: 2
                        color: "#8a96a8"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        id: statusLine
                        objectName: "round_status_line"
                        x: 0
                        y: heading.y + heading.implicitHeight + 2
                        width: labelColumn.width
                        text: Tr.t(page.root.board_status_text)
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: page.root.board_status_color
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Text {
                    id: figure
                    objectName: "round_points_figure"
                    x: headingRow.points_x
                    y: (headingRow.height - implicitHeight) / 2
                    width: implicitWidth
                    text: Tr.t(page.root.round_dart_count <= 0 ? "" : page.root.round_points < 0 ? "offen"
                                                                                            : String(page.root.round_points))
                    textFormat: Text.PlainText
                    font.family: "Orbitron"
                    font.pixelSize: 38
                    font.weight: Font.Bold
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Loader {
                    id: badge
                    objectName: "slot_round_points_badge"
                    x: headingRow.width - headingRow.badge_width
                    y: 0
                    width: headingRow.badge_width
                    height: 44
                    active: page.root.round_dart_count > 0
                    sourceComponent: RoundPointsBadge { objectName: "round_points_badge" }
                }
            }

            Loader {
                id: dartList
                objectName: "slot_dart_list"
                x: 18
                y: 18 + 44 + 14
                width: panel.width - 36
                height: item ? item.implicitHeight : 0
                sourceComponent: page.root.wide_layout ? dartListA : dartListB
            }
        }

        Loader {
            objectName: "slot_start_card"
            width: column.width
            height: item ? item.implicitHeight : 0
            sourceComponent: page.root.wide_layout ? startCardB : startCardA
        }

        Loader {
            objectName: "slot_live_status_strip"
            width: column.width
            height: item ? item.implicitHeight : 0
            sourceComponent: page.root.wide_layout ? liveStatusStripA : liveStatusStripB
        }

        // No height of its own: the loader takes the wrapped note's, which follows the width it
        // gives the note (binding it to the note's implicit height loops through the wrapping).
        Loader {
            objectName: "slot_play_page_note"
            active: page.root.play_note_text.length > 0
            visible: active
            width: column.width
            sourceComponent: PlayPageNote { root: page.root }
        }
    }

    Component { id: dartListA; DartListA { root: page.root } }
    Component { id: dartListB; DartListB { root: page.root } }
    Component { id: startCardA; StartCardA { root: page.root } }
    Component { id: startCardB; StartCardB { root: page.root } }
    Component { id: liveStatusStripA; LiveStatusStripA { root: page.root } }
    Component { id: liveStatusStripB; LiveStatusStripB { root: page.root } }
}
