// The board status panel as both start cards feed it: the root's status colour and word, the
// cameras-and-confirmation sentence (or the request to start the board) and the play status line.
// While the interrupted visit's question stands, the last line names its answers instead: new
// throws wait for one, whatever the recognition would be ready for. While the station itself
// still reads the board for that visit's darts, the line says so: the board is not ready before.
import QtQuick
import Orvane.Ui

BoardStatusPanel {
    required property RootState root

    accent_color: root.board_status_color
    status_word: Tr.t(root.board_status_text)
    status_line: root.board_running
                 ? Tr.compose("{number} von 3 Kameras live · Wurfbestätigung {quality}",
                              [root.live_camera_count, root.settle_ms === 200 ? "sicher" : "schnell"])
                 : "Starte das Board oben mit „Start“"
    detail_line: root.interrupted_visit_text.length > 0
                 ? "Oben »Pfeile stecken noch« oder »Board ist leer« wählen"
                 : root.board_running && root.visit_decision_pending
                   ? "Board wird auf die Pfeile der unterbrochenen Aufnahme geprüft · neue Würfe warten"
                   : root.play_status_text
}
