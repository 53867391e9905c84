/*
 * Writes the worker's reports into the window's properties: command results, pictures, camera
 * lines, the round, delivery to the game, the account and remote control. The functions keep no
 * state of their own, so what the user sees depends on the order in which the updates run. Several
 * of them write the same properties, above all play_status_text, recognition_ready, board_running
 * and busy, and the last writer wins. Some read the window back first, to drop a late picture or
 * to send a failure to the dialog that is open. Picture updates also lower a flag shared with the
 * sender once they are done.
 */
#include "ui_controller/status_updates.h"

#include "localization/text.h"
#include "localization/localization.h"
#include "ui_controller/camera_page.h"
#include "ui_controller/camera_properties.h"
#include "ui_controller/pages.h"
#include "ui_controller/results.h"
#include "ui_controller/ui_command.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::ui_controller {
namespace {

const char* const kDartLabel[3] = {"dart_1_label", "dart_2_label", "dart_3_label"};
const char* const kDartStatus[3] = {"dart_1_status", "dart_2_status", "dart_3_status"};

// The flag is shared with whoever sent the picture; an update without one carries a null pointer,
// which is skipped.
void clear_in_flight(const InFlight& in_flight) {
  if (in_flight) in_flight->store(false);
}

// Taking std::string by value turns literals into text before the call, so set never receives a
// bare character pointer.
void set_text(WindowView& view, const char* property, std::string text) { view.set(property, std::move(text)); }

// The lines that show the sentence of a failed command.
constexpr const char* kFailureLines[] = {"play_note_text", "play_status_text", "engine_detail_text", "camera_message",
                                         "calibration_message"};

}  // namespace

// Row order is chip order, and the level goes in as its plain integer.
Rows diagnostic_rows(const std::array<diagnostics::StatusChip, 5>& chips) {
  Rows out;
  out.reserve(chips.size());
  for (const diagnostics::StatusChip& chip : chips) {
    out.push_back(Row{{{"text", chip.text},
                       {"level", static_cast<int>(chip.level)},
                       {"short_text", chip.short_text},
                       {"tiny_text", chip.tiny_text}}});
  }
  return out;
}

namespace ui_status {

void engine_detail(WindowView& view, const std::string& text) { set_text(view, "engine_detail_text", text); }

// Withdraws readiness but leaves board_running alone: a late answer does not mean that the board
// has stopped. control_lost is the variant that also clears board_running.
void poll_delayed(WindowView& view, const std::string& text) {
  set_text(view, "play_status_text", text);
  view.set("recognition_ready", false);
}

void preview_image(WindowView& view, const PreviewImage& preview) {
  // The selection may have changed while this update was queued. If camera 1's picture arrives
  // after the user switched to 2, then 2 == 1 fails and the picture is dropped, so it cannot
  // appear under the wrong camera. Sign-out sets the selection to -1, which drops late pictures in
  // the same way.
  if (view.get_int("preview_camera", -1) == preview.camera) {
    view.set("preview_image", preview.picture);
    view.set("preview_image_ready", true);
    set_text(view, "preview_text",
             localization::compose("{} × {} · {}", preview.picture.width, preview.picture.height,
                         preview.held ? "Originalaufnahme · Standbild" : "Livebild aus Originalaufnahme · bis 15 FPS"));
  }
  // Lowered outside the condition, so a dropped picture also counts as handled; otherwise the flag
  // would stay raised after it.
  clear_in_flight(preview.in_flight);
}

// The old picture stays in preview_image; only the ready mark is lowered, until preview_image
// raises it again.
void no_current_image(WindowView& view) {
  view.set("preview_image_ready", false);
  set_text(view, "preview_text", "Kein aktuelles Bild. Kamera und Verbindung prüfen.");
}

void camera_images(WindowView& view, const CameraImages& images) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<Picture>& picture = images.pictures[i];
    // An empty slot turns off the camera's live mark but keeps its last picture, since the image
    // is replaced only when there is a new one.
    view.set(kCameraLive[i], picture.has_value());
    if (picture) view.set(kCameraImage[i], *picture);
  }
  clear_in_flight(images.in_flight);
}

// Empties only the note. The other lines a failure wrote stay until a later update overwrites them
// or withdraw_failure matches them.
void command_started(WindowView& view) { set_text(view, "play_note_text", ""); }

// Lines are matched by exact text, so a line that has since been overwritten with something else
// is kept. The caller must pass the sentence as command_finished displayed it, after
// explain_camera_sync_wait, not the raw error.
void withdraw_failure(WindowView& view, const std::string& text) {
  for (const char* line : kFailureLines) {
    if (view.get_text(line) == text) set_text(view, line, "");
  }
}

// There are three ways through: a quiet success touches only the detail line, a normal success
// also sets the status line, and a failure, quiet or not, reaches the part below. Both success
// paths return early, which is why error() may be read there.
void command_finished(WindowView& view, const CommandFinished& finished) {
  view.set("busy", finished.more_pending);
  view.set("board_running", finished.running);
  if (finished.quiet && finished.result.ok()) {
    set_text(view, "engine_detail_text", *finished.result);
    return;
  }
  if (!finished.quiet) {
    // A stopped board or a mere preview cannot be ready for a throw. A board running normally
    // keeps its readiness and live marks, which other updates maintain.
    if (!finished.running || finished.preview) {
      view.set("recognition_ready", false);
      for (const char* live : kCameraLive) view.set(live, false);
    }
    if (finished.result.ok()) {
      // Preview is tested before running: with both set, the line must say that nothing is scored.
      set_text(view, "play_status_text",
               finished.preview   ? "Kameravorschau · keine Wertung"
               : finished.running ? "Kameras aktiv · lokale Test-Erkennung"
                                   : "Nativer Kern bereit");
      set_text(view, "engine_detail_text", *finished.result);
      return;
    }
  }
  // From here on the command has failed, so progress marks that would otherwise stay up are
  // lowered.
  view.set("update_installing", false);
  const std::string text = explain_camera_sync_wait(finished.result.error().full());
  if (view.get_bool("quick_calibration_open")) view.set("quick_calibration_running", false);
  if (finished.exported) set_text(view, "diagnostics_message", localization::compose("Export fehlgeschlagen: {}", text));
  // The failure is repeated inside the open editor, and its points no longer count as changed.
  if (view.get_bool("manual_editor_open")) {
    view.set("manual_points_changed", false);
    set_text(view, "manual_message", text);
  }
  for (const char* line : kFailureLines) set_text(view, line, text);
  // While signed out, the login form shows the sentence too, and its busy mark is lowered so that
  // it does not appear to be still signing in.
  if (!view.get_bool("signed_in")) {
    set_text(view, "login_message", text);
    view.set("login_busy", false);
  }
  if (view.get_int("page") == page::kSettingsForUpdates) set_text(view, "update_status_text", text);
}

void service_restarting(WindowView& view) {
  view.set("login_busy", true);
  view.set("login_by_password", false);
  set_text(view, "login_message", "Erkennungsdienst wird neu gestartet · Sitzung wird wiederhergestellt …");
}

// Order matters: readiness is first taken from the board's state and then overruled. With
// readyForNextThrow true and remote_run true, it is set to true and ends as false.
void remote_control(WindowView& view, const RemoteControl& remote) {
  view.set("remote_controlled", remote.remote_run);
  view.set("board_running", remote.running);
  view.set("preview_only", remote.preview_only);
  // Without a state object the previous readiness stands, unless one of the checks below clears
  // it. Anything but a boolean true counts as not ready, and the type test keeps get from running
  // on another type.
  if (remote.board_state.is_object()) {
    const Json& ready = core::json::member(remote.board_state, "readyForNextThrow");
    view.set("recognition_ready", ready.is_boolean() && ready.get<bool>());
  }
  if (!remote.running || remote.preview_only) view.set("recognition_ready", false);
  if (remote.remote_run) {
    view.set("recognition_ready", false);
    set_text(view, "play_status_text", "Board wird über das Web gesteuert …");
  }
  // An empty path means that there is nothing new to show, so the displayed one is kept.
  if (!remote.config_path.empty()) set_text(view, "config_path", remote.config_path);
}

// Only summary and counters go through translation; the reason and the warning are shown as they
// arrive.
void capture_review(WindowView& view, const CaptureReview& review) {
  set_text(view, "review_key", review.key);
  set_text(view, "review_summary_text", localization::tr(review.summary));
  set_text(view, "review_counters_text", localization::tr(review.counters));
  view.set("review_can_send", review.can_send);
  set_text(view, "review_send_reason", review.send_reason);
  set_text(view, "review_send_warning", review.send_warning);
}

void doubled_dart(WindowView& view, const DoubledDart& doubled) {
  set_text(view, "doubled_dart_key", doubled.key);
  set_text(view, "doubled_dart_text", localization::tr(doubled.text));
}

void discarded_dart(WindowView& view, const DiscardedDart& discarded) {
  set_text(view, "discarded_dart_key", discarded.key);
  set_text(view, "discarded_dart_text", localization::tr(discarded.text));
}

void transport(WindowView& view, const Transport& transport) {
  view.set("timed_entry_rows", StringList(transport.rows));
  view.set("hit_explanations", StringList(transport.rows));
  set_text(view, "cloud_status_text", transport.line);
  view.set("web_game_synced", transport.synced);
  view.set("throws_held", transport.held);
  // The 64-bit count is capped before it is narrowed to int: 12000 held darts become 9999. Zero
  // can also mean held with an unknown number, so throws_held must be read for the state itself.
  view.set("held_throw_count", transport.held ? static_cast<int>(std::min<std::uint64_t>(transport.held_darts, 9999)) : 0);
  set_text(view, "cloud_timing_text", transport.timing);
  set_text(view, "media_status_text", transport.media);
}

void round(WindowView& view, const Round& round) {
  for (std::size_t i = 0; i < 3; ++i) set_text(view, kDartStatus[i], round.statuses[i]);
  for (std::size_t i = 0; i < 3; ++i) set_text(view, kDartLabel[i], round.labels[i]);
  view.set("round_dart_count", round.count);
  view.set("round_points", round.points);
  set_text(view, "round_summary_text", round.summary);
  set_text(view, "round_detail_text", round.detail);
}

void recognition_ready(WindowView& view, bool ready) { view.set("recognition_ready", ready); }

void board_3d_image(WindowView& view, const Picture& picture) {
  view.set("board_3d_image", picture);
  view.set("board_3d_available", true);
}

void play_status(WindowView& view, const std::string& text) { set_text(view, "play_status_text", text); }
void live_status(WindowView& view, const std::string& text) { set_text(view, "play_status_text", text); }
void service_start_failed(WindowView& view, const std::string& text) { set_text(view, "login_message", text); }

// Replaces only the three status texts; labels, points and the count stay as round last set them.
void dart_statuses(WindowView& view, const std::array<std::string, 3>& statuses) {
  for (std::size_t i = 0; i < 3; ++i) set_text(view, kDartStatus[i], statuses[i]);
}

void miss_proof(WindowView& view, const std::string& text) { set_text(view, "miss_proof_text", text); }

void signed_out(WindowView& view) {
  view.set("manual_editor_open", false);
  view.set("manual_correction_active", false);
  ui_result::clear_saved_view(view);
}

// Raised before any command has finished; command_finished later replaces it with whether more
// commands are pending.
void auto_start(WindowView& view) { view.set("busy", true); }

// Signed in, empty names leave the fields as they are; signed out, everything belonging to the
// account or its board is reset. Delivery, correction and update texts are written in both cases.
void account_state(WindowView& view, const AccountState& account) {
  view.set("signed_in", account.signed_in);
  view.set("login_busy", account.sign_in_pending);
  set_text(view, "login_message", account.status_text);
  view.set("cloud_connected", account.cloud_connected);
  view.set("cloud_game_connected", account.game_connected);
  // Rights are combined with signed_in, so a leftover administrator flag shows nothing after
  // sign-out. The takeover offer is the reverse and appears only while signed out.
  view.set("admin_account", account.administrator && account.signed_in);
  view.set("account_id_present", account.account_id_present && account.signed_in);
  view.set("takeover_available", account.takeover_offered && !account.signed_in);
  view.set("session_stored", account.session_stored);
  if (account.signed_in) {
    // The typed password is removed from the window as soon as a signed-in state arrives.
    set_text(view, "password_text", "");
    if (!account.user_name.empty()) set_text(view, "user_name", account.user_name);
    if (!account.board_id.empty()) set_text(view, "board_id", account.board_id);
    set_text(view, "connection_detail", account.status_text);
  } else {
    view.set("explained_dart", -1);
    view.set("timed_entry_rows", StringList{});
    view.set("hit_explanations", StringList{});
    set_text(view, "connection_detail", "");
    set_text(view, "cloud_status_text", "Bitte anmelden");
    view.set("web_game_synced", false);
    view.set("throws_held", false);
    view.set("held_throw_count", 0);
    for (const char* line : {"cloud_timing_text", "media_status_text", "timing_text"}) set_text(view, line, "");
    for (const char* label : kDartLabel) set_text(view, label, "—");
    ui_result::clear_saved_view(view);
    view.set("saved_calibrations", StringList{});
    view.set("manual_editor_open", false);
    view.set("app_menu_open", false);
    // With no camera selected, preview_image ignores pictures that were already queued.
    view.set("preview_camera", -1);
    set_text(view, "diagnostics_file", "");
    set_text(view, "diagnostics_message", "");
    view.set("quick_calibration_open", false);
    view.set("board_running", false);
    view.set("preview_only", false);
    view.set("calibration_running", false);
    set_text(view, "config_path", "");
    set_text(view, "import_path", "");
    for (const char* image : kCameraImage) view.set(image, Picture{});
    for (const char* overlay : kCameraOverlay) view.set(overlay, Picture{});
    view.set("calibration_imported", false);
  }
  set_text(view, "last_delivery_text", account.last_delivery);
  set_text(view, "correction_text", account.correction_text);

  const Json& updates = account.updates;
  set_text(view, "update_status_text", core::json::string_or(updates, "status"));
  view.set("update_available", core::json::bool_or(updates, "available", false));
  set_text(view, "update_notes", core::json::string_or(updates, "notes"));
  const std::string version = core::json::string_or(updates, "version");
  // Must run before update_version is overwritten, since it compares with the version still shown.
  // If 2.1 was dismissed and 2.2 is reported, the dialog may appear again; a repeated 2.1 stays
  // dismissed.
  if (version != view.get_text("update_version")) view.set("update_dialog_dismissed", false);
  set_text(view, "update_version", version);
  view.set("update_downloaded", core::json::bool_or(updates, "downloaded", false));
  view.set("update_busy", core::json::bool_or(updates, "busy", false));
}

void control_delayed(WindowView& view, const std::string& text) {
  view.set("recognition_ready", false);
  set_text(view, "play_status_text", text);
}

// Unlike control_delayed, this also marks the board as not running, which stops camera_lines from
// writing the live marks.
void control_lost(WindowView& view, const std::string& text) {
  view.set("recognition_ready", false);
  view.set("board_running", false);
  set_text(view, "play_status_text", text);
}

void camera_lost_restart(WindowView& view) {
  view.set("busy", true);
  set_text(view, "play_status_text", "Eine Kamera liefert kein Bild · Board wird automatisch neu gestartet …");
}

void camera_diagnostics(WindowView& view, const diagnostics::CameraDiagnostics& diagnostics) {
  view.set("diagnostics_rows", diagnostic_rows(diagnostics.chips));
  set_text(view, "diagnostics_warning", diagnostics.top_issue);
}

void analysis_recording(WindowView& view, std::uint64_t samples, bool enabled) {
  view.set("analysis_recording", enabled);
  set_text(view, "analysis_recording_text",
           enabled ? localization::compose("Zusatzaufzeichnung aktiv · {samples} Bewegungsproben · endet nach 5 Minuten", samples)
                   : localization::compose("Zusatzaufzeichnung aus · {samples} Bewegungsproben gespeichert", samples));
}

void round_reports(WindowView& view, const std::string& text) { set_text(view, "round_reports_text", text); }

void camera_lines(WindowView& view, const CameraLines& lines) {
  // Live marks come from here only while the board runs without preview and no camera pictures are
  // on screen. When pictures are visible, camera_images sets the same marks from the pictures
  // themselves, and two writers could contradict each other. Frame rates and details are written
  // regardless.
  if (view.get_bool("board_running") && !view.get_bool("preview_only") && !PREVIEW_VISIBLE.load()) {
    for (std::size_t i = 0; i < 3; ++i) view.set(kCameraLive[i], lines.live[i]);
  }
  for (std::size_t i = 0; i < 3; ++i) set_text(view, kCameraFps[i], lines.fps[i]);
  for (std::size_t i = 0; i < 3; ++i) set_text(view, kCameraDetails[i], lines.details[i]);
}

void camera_stopped(WindowView& view) {
  view.set("preview_image_ready", false);
  set_text(view, "preview_text", "Kamera gestoppt. Vorschau unter Kameras starten.");
}

// Without a latency the earlier throw's time stays on screen, whereas an empty string would clear
// it.
void throw_timing(WindowView& view, const std::string& timing, const std::optional<std::string>& latency) {
  set_text(view, "timing_text", timing);
  if (latency) set_text(view, "throw_latency_text", *latency);
}

}  // namespace ui_status
}  // namespace orv::ui_controller
