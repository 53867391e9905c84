// What each card of the live status strip shows and does, the same in both layouts:
// kind 0 "KAMERAS" (board running and live cameras; a click opens the set-up page and loads the
// saved calibrations), kind 1 "VERBINDUNG" (web game connected and every throw delivered, or the
// throws held back from the game, counted where the count is known; a click opens the settings), kind 2 "LETZTER WURF" (the latest
// dart's time until the next dart, with a decimal point in English; no click).
import QtQuick
import Orvane.Ui

LiveStatusCell {
    id: card

    required property RootState root
    required property int kind

    label: Tr.t(kind === 0 ? "KAMERAS" : kind === 1 ? "VERBINDUNG" : "LETZTER WURF")
    value: {
        if (kind === 0)
            return root.board_running ? Tr.compose("{} / 3 live", [root.live_camera_count]) : "angehalten"
        if (kind === 1) {
            if (!root.throws_held)
                return root.web_game_synced ? "Web-Spiel verbunden" : "Web-Spiel · warte"
            return root.held_throw_count === 1 ? "1 Wurf zurückgehalten"
                 : root.held_throw_count > 1 ? Tr.compose("{} Würfe zurückgehalten", [root.held_throw_count])
                 : "Würfe zurückgehalten"
        }
        return Tr.t(root.throw_latency_text)
    }
    dot_color: {
        if (kind === 0)
            return !root.board_running ? "#8a96a8" : root.live_camera_count === 3 ? "#3ddc97" : "#f5b54a"
        if (kind === 1)
            return root.web_game_synced && !root.throws_held ? "#3ddc97" : "#f5b54a"
        return "#3ec6ff"
    }
    interactive: kind !== 2

    onActivated: {
        // The page goes away with the first write; the root state stays.
        const state = root
        state.setup_wizard_active = false
        if (kind === 0) {
            state.page = Page.Cameras
            state.load_saved_calibrations()
        } else if (kind === 1) {
            state.page = Page.Settings
        }
    }
}
