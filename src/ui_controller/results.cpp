/*
 * Turns the outcome of a finished command into window properties, set by name on the view; no
 * state is kept here, so what one function wrote is read back from the window by another. That
 * matters most for the board's message lines: start_board writes the running text, and stop_board
 * later finds it by exact comparison and replaces it. The saved-calibration functions empty the
 * view before they fill it, and the diagnostics functions share one message line, where the last
 * writer wins.
 */
#include "ui_controller/results.h"

#include "localization/text.h"
#include "ui_controller/calibration_results.h"
#include "ui_controller/camera_page.h"
#include "ui_controller/camera_properties.h"
#include "ui_controller/models.h"
#include "ui_controller/pages.h"

#include <fmt/format.h>

#include <filesystem>

namespace orv::ui_controller::ui_result {

// Leaves saved_view_status and the list of calibrations alone; a caller that keeps the page open
// sets its own status line afterwards.
void clear_saved_view(WindowView& view) {
  view.set("saved_view_rows", Rows{});
  view.set("saved_view_shown", false);
  view.set("saved_view_complete", false);
  view.set("saved_view_title", std::string());
  view.set("saved_view_index", -1);
}

// Does not touch saved_view_index. Reached through show_saved_calibration, the index is still -1
// from the clearing, so no camera is chosen until the user picks one.
void show_saved_calibration_view(WindowView& view, const Json& summary) {
  const SavedViewTexts texts = saved_view_texts(summary);
  view.set("saved_view_rows", saved_view_camera_rows(view, summary, 0, 3));
  view.set("saved_view_shown", true);
  // Only a complete calibration whose empty-board pictures were reviewed opens for correction.
  view.set("saved_view_complete", texts.reviewed);
  view.set("saved_view_aspect", texts.aspect_ratio);
  view.set("saved_view_title", texts.summary);
  view.set("saved_view_status", texts.state);
}

// Selects the first entry but shows no pictures yet: the view stays hidden under its loading line
// until show_saved_calibration delivers the result.
void load_saved_calibrations(WindowView& view, const std::vector<std::string>& labels, bool empty) {
  clear_saved_view(view);
  view.set("saved_calibrations", StringList(labels));
  view.set("saved_calibration_index", 0);
  view.set("saved_view_status", std::string(empty ? "Noch keine gespeicherte Kalibrierung vorhanden"
                                                  : "Gespeicherte Bilder werden geladen …"));
}

// Clearing first means a failed load leaves only its error line, not the rows of the calibration
// shown before. The index is set before the check, so the list stays on the entry the error is
// about.
void show_saved_calibration(WindowView& view, const core::Result<Json>& shown, int index) {
  clear_saved_view(view);
  view.set("saved_calibration_index", index);
  if (!shown.ok()) {
    view.set("saved_view_status", localization::compose("Ansicht nicht verfügbar: {}", shown.error().full()));
    return;
  }
  show_saved_calibration_view(view, *shown);
}

// The field is filled before the callback runs, so the page already names the file while it is
// being imported.
void choose_calibration_file(WindowView& view, const std::string& path) {
  view.set("import_path", path);
  view.invoke("import_calibration", {path});
}

void import_calibration(WindowView& view, const std::string& config_path, const std::string& folder) {
  // The board keeps its calibration until the user confirmed this one's pictures.
  view.set("import_path", config_path);
  // Taken back on each import, so that a confirmation given for an earlier file does not count for
  // this one.
  view.set("import_references_confirmed", false);
  view.set("calibration_imported", true);
  // The file names count from 1 and the overlay properties from 0: CAM_3.png goes to
  // kCameraOverlay[2].
  for (int n = 1; n <= 3; ++n) {
    const std::string path = (std::filesystem::path(folder) / fmt::format("CAM_{}.png", n)).string();
    // A picture the folder lacks shows none: an earlier calibration's would stand for this one.
    std::optional<Picture> picture = view.load_picture(path);
    view.set(kCameraOverlay[n - 1], picture ? std::move(*picture) : Picture{});
  }
}

void import_refused(WindowView& view, const std::string& text) { view.set("import_message", text); }

// The step at which an import replaces the active path; until then import_calibration has written
// only import_path.
void confirm_imported_calibration(WindowView& view, const std::string& config_path) {
  view.set("config_path", config_path);
  view.set("needs_setup", false);
}

void start_board(WindowView& view, double aspect, const std::string& failure) {
  // A line that promised the start, or a refusal from before it, no longer holds.
  for (const char* line : {"camera_message", "calibration_message"}) {
    const std::string shown = view.get_text(line);
    // Without the test for an empty failure, a blank message line would equal it and be given the
    // running text. Lines with any other message are left as they are.
    if (shown == kSavedBeforeStart || (!failure.empty() && shown == failure)) {
      view.set(line, std::string(kSavedAndRunning));
    }
  }
  view.set("camera_aspect", aspect);
  view.set("preview_only", false);
  view.set("recognition_ready", false);
  // The cameras start again: they are live once the diagnostics have their rates, not from the
  // pictures a preview before the start showed.
  for (const char* live : kCameraLive) view.set(live, false);
}

// preview_only is read here and cleared only further down; clearing it first would leave the
// preview's message standing.
void stop_board(WindowView& view) {
  // The preview's line, or the board's, would go on saying that it runs.
  if (view.get_bool("preview_only")) view.set("camera_message", std::string());
  for (const char* line : {"camera_message", "calibration_message"}) {
    // Only the exact running text is replaced, so an error or hint that took its place in the
    // meantime stays readable.
    if (view.get_text(line) == kSavedAndRunning) {
      view.set(line, std::string("Board gestoppt. Kalibrierung bleibt gespeichert."));
    }
  }
  view.set("preview_only", false);
  view.set("calibration_running", false);
}

// Drops the flag at once, without waiting for a poll to report it. The message lines and the
// running state stay as they are.
void restart_or_reset_reference(WindowView& view) { view.set("recognition_ready", false); }

// Leaves signed_in and the set-up properties alone, so the user stays signed in and lands on the
// play page.
void reset_all(WindowView& view) {
  view.set("board_running", false);
  view.set("preview_only", false);
  view.set("config_path", std::string());
  view.set("recognition_ready", false);
  view.set("saved_view_rows", Rows{});
  view.set("page", page::kPlay);
}

// Goes further than reset_all: besides the active path it empties the imported one, closes the
// manual editor and quick calibration, and clears the whole saved view, so that the next account
// sees nothing of this one.
void wipe_local_data_or_logout(WindowView& view) {
  view.set("signed_in", false);
  view.set("round_reports_open_text", std::string());
  // The sign-out removed the stored session (the next cloud status says so as well).
  view.set("session_stored", false);
  view.set("manual_editor_open", false);
  view.set("manual_correction_active", false);
  clear_saved_view(view);
  view.set("quick_calibration_open", false);
  view.set("preview_only", false);
  view.set("config_path", std::string());
  view.set("import_path", std::string());
  view.set("calibration_running", false);
  // The next sign-in starts as a fresh start does: a set-up left unfinished is not the next
  // account's (its own set-up, when it needs one, opens again from its preferences).
  view.set("setup_wizard_active", false);
  view.set("setup_wizard_step", 0);
  view.set("page", page::kPlay);
}

void accept_legal(WindowView& view, bool share_calibration_samples) {
  view.set("consent_required", false);
  view.set("share_calibration_samples", share_calibration_samples);
}

void installer_started(WindowView& view) { view.quit(); }

void export_diagnostics(WindowView& view, const std::string& path) {
  view.set("diagnostics_file", path);
  view.set("diagnostics_message",
           std::string("Diagnoseordner gespeichert: Messwerte, Bewegungsverlauf und aktuelle Kamerabilder. Fehlende "
                       "Bilder sind je Kamera begründet."));
}

// A missing image count is treated like zero: with 120 frames and no count, the second text
// appears and the frames go unmentioned. The first text is reached only with a count above zero,
// so images then holds a value; missing frames are shown as 0.
void save_dump(WindowView& view, const std::string& path, std::optional<std::uint64_t> frames,
               std::optional<std::uint64_t> images) {
  view.set("diagnostics_file", path);
  view.set("diagnostics_message",
           images.value_or(0) > 0
               ? localization::compose("Dump gespeichert: {} Bewegungszustände und {} Bilder. Aktuelle Exportbilder und "
                             "ursprüngliche Wurfbilder sind gekennzeichnet.",
                             frames.value_or(0), *images)
               : std::string("Dump gespeichert. Keine frischen Kamerabilder verfügbar; Gründe stehen in "
                             "current-images.json und bundle.json."));
}

void export_analysis(WindowView& view, const std::string& folder, const std::string& message) {
  view.set("diagnostics_file", folder);
  view.set("diagnostics_message", message);
}

void web_game_not_opened(WindowView& view, const std::string& address) {
  view.set("play_note_text", localization::compose("Kein Browser hat das Spiel geöffnet · von Hand öffnen: {}", address));
}

namespace {

// Shared wording for both folder buttons; the callers differ only in the line they write to.
std::string folder_not_opened(const std::string& folder) {
  return localization::compose("Kein Programm hat den Ordner geöffnet · von Hand öffnen: {}", folder);
}

}  // namespace

// An empty folder withdraws the line, so the same call serves to report a failure and to take it
// back.
void round_reports_not_opened(WindowView& view, const std::string& folder) {
  view.set("round_reports_open_text", folder.empty() ? std::string() : folder_not_opened(folder));
}

// Overwrites the export's own message but leaves diagnostics_file, so the path of the last export
// stays available.
void diagnostics_folder_not_opened(WindowView& view, const std::string& folder) {
  view.set("diagnostics_message", folder_not_opened(folder));
}

void legal_info(WindowView& view, const std::string& text) { view.set("legal_info_text", text); }

void data_request(WindowView& view, const std::string& text) { view.set("data_request_text", text); }

}  // namespace orv::ui_controller::ui_result
