// Why "Reset · neue Referenz" and "Schnellkalibrierung" of the board control bar cannot be used:
// one line right under the bar's right end, just below the title bar (the main frame holds it
// over the top of its page area, on the window's background, so that dialogs cover it). Only
// while the board is stopped or runs the camera preview alone, or, for the reset alone, while the
// interrupted visit's question waits for its answer (a new empty board would take its darts as
// the board's own); a running command gives no line.
import QtQuick
import Orvane.Ui

Rectangle {
    id: backing

    required property RootState root
    // The bar's right end, in the holder's coordinates.
    property real right_edge: 0

    readonly property string reason: root.busy || root.consent_required ? ""
                                     : !root.board_running ? (root.config_path.length === 0 ? "Erst das Board einrichten"
                                                                                            : "Erst das Board starten")
                                     : root.preview_only ? "Nicht während die Kameravorschau läuft"
                                     : root.interrupted_visit_text.length > 0 ? "»Reset« erst nach der Antwort auf die Frage oben"
                                     : ""

    objectName: "board_tools_reason"
    visible: line.shown
    x: right_edge - width
    y: 3
    width: line.implicitWidth + 12
    height: line.implicitHeight + 2
    radius: 4
    color: "#0a0d14"

    UnusableReason {
        id: line
        objectName: "board_tools_reason_text"
        x: 6
        y: 1
        reason: backing.reason
        wrapMode: Text.NoWrap
    }
}
