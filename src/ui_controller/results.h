// Results of UI commands and of the two short-lived threads, applied to the window (namespace
// ui_result): saved and imported calibrations, the board's start, stop, restart and reset,
// signing out and deleting local data, the legal terms, the installer's start, the diagnostics
// exports, the imprint and the data-protection request. Each runs on the UI thread with the
// window's view; pictures named by a path are loaded by the view's image loader.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "ui_controller/window_port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::ui_controller::ui_result {

using Json = core::json::Json;

void load_saved_calibrations(WindowView& view, const std::vector<std::string>& labels, bool empty);
// `shown`: the saved-view summary, or why it could not be built.
void show_saved_calibration(WindowView& view, const core::Result<Json>& shown, int index);
// The import page's path field shows the chosen file, which is imported at once.
void choose_calibration_file(WindowView& view, const std::string& path);
// The import page shows the imported calibration; the board's own (config_path) stays until the
// import is confirmed.
void import_calibration(WindowView& view, const std::string& config_path, const std::string& folder);
// The import page's refusal of the chosen file (German, translated by the page); empty: none.
void import_refused(WindowView& view, const std::string& text);
// The imported calibration is confirmed and active: the board starts with it and no longer needs
// setting up.
void confirm_imported_calibration(WindowView& view, const std::string& config_path);
// The board started: the message lines that promised the start or still show `failure` (the
// text of a failed command before it; "" for none) say that the board runs.
void start_board(WindowView& view, double aspect, const std::string& failure);
void stop_board(WindowView& view);
void restart_or_reset_reference(WindowView& view);
void reset_all(WindowView& view);
void wipe_local_data_or_logout(WindowView& view);
void accept_legal(WindowView& view, bool share_calibration_samples);
void installer_started(WindowView& view);
void export_diagnostics(WindowView& view, const std::string& path);
void save_dump(WindowView& view, const std::string& path, std::optional<std::uint64_t> frames,
               std::optional<std::uint64_t> images);
void export_analysis(WindowView& view, const std::string& folder, const std::string& message);
// Nothing opened the web game's page or the folder named: the line beside the button that asked
// for it says so, with the address or path to open by hand ("" for the folder takes the line away).
void web_game_not_opened(WindowView& view, const std::string& address);
void round_reports_not_opened(WindowView& view, const std::string& folder);
void diagnostics_folder_not_opened(WindowView& view, const std::string& folder);
void legal_info(WindowView& view, const std::string& text);
void data_request(WindowView& view, const std::string& text);

// Empties the saved-calibration view: no rows, hidden, not complete, no title, no camera chosen.
void clear_saved_view(WindowView& view);

// The saved-calibration view of a summary: its three camera rows, shown, complete, aspect,
// title and state line.
void show_saved_calibration_view(WindowView& view, const Json& summary);

}  // namespace orv::ui_controller::ui_result
