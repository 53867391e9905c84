// The arms of the manual four-point calibration and of the correction of the saved calibration
// (in a runtime of its own, so the running board is not disturbed until the user commits).
#include "ui_controller/calibration_results.h"
#include "ui_controller/command_arms.h"

#include "calibration_view/saved_view.h"
#include "camera_setup/native_config.h"
#include "native/native.h"

namespace orv::ui_controller {
namespace {

// The folder of a correction that was not saved (it holds no configuration).
void remove_unsaved_edit(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // The error_code overloads keep a file system failure from throwing out of a clean-up; a folder
  // that cannot be removed simply stays.
  std::error_code ec;
  // An empty path means that no folder was made. The name prefix limits the recursive delete below
  // to folders called "manual-…", so a wrong path does not take other data with it.
  if (folder.empty() || !folder.filename().string().starts_with("manual-")) return;
  // symlink_status does not follow links, so a link to a folder is not taken for a folder and
  // stays. A native-config.json marks a correction that was written, which must survive.
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || fs::exists(folder / "native-config.json", ec)) return;
  fs::remove_all(folder, ec);
}

}  // namespace

// Does nothing without an open correction, so callers need not check first.
void discard_correction(WorkerContext& c) {
  if (!c.open_correction) return;
  // Copied because reset() destroys the object that owns the path.
  const std::filesystem::path folder = c.open_correction->edit_folder;
  c.open_correction.reset();  // the runtime lets go of the folder first
  remove_unsaved_edit(folder);
}

}  // namespace orv::ui_controller

namespace orv::ui_controller::arms {
namespace {

using core::json::member;
namespace fs = std::filesystem;

constexpr const char* kManualCalibration = "manual_calibration";

// The editor's requests go to the open correction's runtime, else to the service.
core::Result<Json> editor_call(Ctx& c, Json sent) {
  // "begin" and "preview" thus follow the same route for as long as a correction is open; opening
  // or dropping one between them changes which runtime answers.
  if (c.open_correction) return c.open_correction->runtime.call(sent);
  return request(c, std::move(sent));
}

// Compares the files themselves, not the spelling of their paths, so a relative and an absolute
// path to one file match. An error, such as a file that no longer exists, counts as different,
// which makes the callers refuse rather than go on.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool equal = fs::equivalent(a, b, ec);
  return !ec && equal;
}

}  // namespace

// Resets the worker to a plain preview before a manual calibration. The open correction goes
// first, since editor_call would otherwise send the new session's requests to its runtime.
// Commands still queued and the pending automatic starts are dropped so that none of them runs
// into the calibration.
Outcome run(command::PrepareManualCalibration cmd, Ctx& c, const WorkerEnv& env) {
  discard_correction(c);
  env.post([](WindowView& view) { ui_result::prepare_manual_calibration(view); });
  c.pending_commands.clear();
  c.auto_start_pending = false;
  c.quick_calibration_open = false;
  c.calibration_busy = false;
  c.calibrate_all_armed = false;
  c.quick_snapshot_due.reset();
  if (c.board_running) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
  }
  // Queued after the clear above, or it would be lost with the old commands, and after the cameras
  // have stopped: if stopping fails, no preview is queued.
  c.pending_commands.push_back(command::StartPreview{cmd.mode});
  env.post([](WindowView& view) { ui_result::prepare_manual_calibration_2(view); });
  return std::string("Manuelle Kalibrierung vorbereitet");
}

// Starts the editor for one camera and hands its picture, size and points to the window.
// Everything needed is checked before the first post, so an incomplete reply returns an error and
// leaves the window as it was.
Outcome run(command::OpenManualEditor cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = editor_call(c, {{"command", kManualCalibration}, {"action", "begin"}, {"camera", cmd.camera}});
  if (!reply.ok()) return reply.error();
  core::Result<std::string> raw = required_text(*reply, "raw", "Antwort ohne Kamerabild");
  if (!raw.ok()) return raw.error();
  const auto width = core::json::unsigned_value(member(*reply, "width"));
  const auto height = core::json::unsigned_value(member(*reply, "height"));
  if (!width || !height) return core::Error("Antwort ohne Bildgröße");
  const Json points = member(*reply, "points");
  // Requests the overlay for the starting points, so the user sees the lines before moving
  // anything. The points go out twice, to this command and to the window, hence the copy.
  c.pending_commands.push_back(command::PreviewManualPoints{points});
  const std::string hint =
      core::json::is_true(*reply, "lens_preserved")
          ? "Vorhandene Linsenentzerrung bleibt erhalten. Vier Punkte kontrollieren."
          : "Vier Punkte auf die echten Drähte setzen. Ohne Linsenprofil: Bull und alle Ringe sorgfältig prüfen.";
  // The closure owns copies of all it shows, so it does not depend on this arm's locals when the
  // UI thread runs it.
  env.post([raw = *raw, points, camera = cmd.camera, w = static_cast<int>(*width), h = static_cast<int>(*height),
            hint](WindowView& view) { ui_result::open_manual_editor(view, raw, points, camera, w, h, hint); });
  return std::string("Manueller Editor geöffnet");
}

// Has the points evaluated by whichever runtime holds the editing session and passes on just the
// new overlay; the window's points are not written back.
Outcome run(command::PreviewManualPoints cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply =
      editor_call(c, {{"command", kManualCalibration}, {"action", "preview"}, {"points", std::move(cmd.points)}});
  if (!reply.ok()) return reply.error();
  core::Result<std::string> overlay = required_text(member(*reply, "calibration"), "overlay", "Antwort ohne Spinnenbild");
  if (!overlay.ok()) return overlay.error();
  env.post([overlay = *overlay](WindowView& view) { ui_result::preview_manual_points(view, overlay); });
  return std::string("Manuelle Vorschau aktualisiert");
}

// Ends the editing session in one of two ways. Without an open correction the service itself
// commits or cancels its manual calibration. With one, a cancel drops the separate runtime, while
// a commit writes a configuration file, stops the board, activates the file and queues a restart.
Outcome run(command::FinishManualEdit cmd, Ctx& c, const WorkerEnv& env) {
  if (!c.open_correction) {
    core::Result<Json> reply = request(
        c, {{"command", kManualCalibration}, {"action", cmd.commit ? "commit" : "cancel"}, {"reviewed", cmd.commit}});
    if (!reply.ok()) return reply.error();
    c.quick_calibration_open = false;
    const Json& camera = member(*reply, "camera");
    // Cameras count from 0 to 2, so 0 leads to 1 and 1 leads to 2, while 2 ends the chain. A reply
    // without a whole camera number opens no further editor.
    if (cmd.commit && cmd.next_camera && camera.is_number_integer() && camera.get<std::int64_t>() <= 1) {
      c.pending_commands.push_back(command::OpenManualEditor{static_cast<int>(camera.get<std::int64_t>()) + 1});
    }
    env.post([commit = cmd.commit, reply = *reply](WindowView& view) {
      ui_result::finish_manual_edit_3(view, commit, reply);
    });
    return std::string(cmd.commit ? "Manuelle Änderung übernommen; endgültiges Speichern folgt" : "Änderung verworfen");
  }

  if (!cmd.commit) {
    discard_correction(c);
    env.post([](WindowView& view) { ui_result::finish_manual_edit(view); });
    return std::string("Korrektur verworfen; gespeicherte Kalibrierung unverändert");
  }
  // Refers into c.open_correction, so it must not be used after the reset() further down.
  CorrectionEdit& edit = *c.open_correction;
  // The correction was opened under one account; after a switch it must not be activated for
  // another.
  if (edit.account_id != c.account_id) return core::Error("Konto geändert; Kalibrierung erneut öffnen");
  core::Result<Json> prefs = request(c, {{"command", "preferences_load"}});
  if (!prefs.ok()) return prefs.error();
  const Json& active = member(*prefs, "active_config");
  // Another calibration may have become active while the editor was open, and this commit would
  // displace it. The file is therefore compared with the one the correction started from.
  if (!active.is_string() || !same_file(active.get<std::string>(), edit.config_path)) {
    return core::Error("Kalibrierung wurde inzwischen geändert. Bitte aktuelle Ansicht erneut öffnen.");
  }
  // Up to the stop request below, the service is merely asked for its preferences. An error in
  // committing, fetching the result or writing the file therefore returns with the board untouched
  // and the correction still open.
  core::Result<Json> committed =
      edit.runtime.call({{"command", kManualCalibration}, {"action", "commit"}, {"reviewed", true}});
  if (!committed.ok()) return committed.error();
  core::Result<Json> result = edit.runtime.call({{"command", "calibration_result"}});
  if (!result.ok()) return result.error();
  core::Result<fs::path> written = camera_setup::write_native_config(edit.base, *result);
  if (!written.ok()) return written.error();
  // The board is stopped only once the new file exists, and before the service is told to use it.
  core::Result<Json> stopped = request(c, {{"command", "stop"}});
  if (!stopped.ok()) return stopped.error();
  c.board_running = false;
  c.auto_start_pending = false;
  core::Result<Json> activated = request(c, {{"command", "activate_calibration"}, {"path", written->string()}});
  if (!activated.ok()) return activated.error();
  // The remembered path changes only after the service accepted the file, so a refused activation
  // leaves the previous path in place.
  c.active_config_path = written->string();
  // A plain reset() instead of discard_correction(), as no folder is to be removed after a
  // successful save.
  c.open_correction.reset();
  // Takes the path set above, so that line must come first. The board start is queued ahead of
  // reloading the list of calibrations.
  c.pending_commands.push_back(command::StartBoard{c.active_config_path, c.local_test});
  c.pending_commands.push_back(command::LoadSavedCalibrations{});
  env.post([path = c.active_config_path](WindowView& view) { ui_result::finish_manual_edit_2(view, path); });
  return std::string("Korrektur gespeichert. Board wird mit der gespeicherten Kalibrierung neu gestartet.");
}

// Opens the active calibration for correction. The requested camera decides only which editor
// opens first; the correction covers the saved calibration as a whole.
Outcome run(command::OpenCalibrationForCorrection cmd, Ctx& c, const WorkerEnv& env) {
  if (cmd.camera < 0 || cmd.camera > 2) return core::Error("Kamera ungültig");
  core::Result<Json> prefs = request(c, {{"command", "preferences_load"}});
  if (!prefs.ok()) return prefs.error();
  const Json& active = member(*prefs, "active_config");
  if (!active.is_string()) return core::Error("Keine gespeicherte Kalibrierung");
  const std::string profile = core::json::string_or(*prefs, "profile_root", c.profile_root);
  core::Result<std::vector<camera_setup::SavedCalibration>> listed =
      camera_setup::list_calibrations(profile, active.get<std::string>());
  if (!listed.ok()) return listed.error();
  const auto entry = std::find_if(listed->begin(), listed->end(), [](const auto& e) { return e.active; });
  if (entry == listed->end()) return core::Error("Aktuelle Kalibrierung fehlt");
  // The tiles show the calibration the user corrects; one shown before another became active is
  // not the active one any more.
  if (!c.shown_calibration || !same_file(*c.shown_calibration, entry->path)) {
    return core::Error("Kalibrierung wurde inzwischen geändert. Bitte aktuelle Ansicht erneut öffnen.");
  }
  if (!env.library_path) return core::Error("Bibliothekspfad fehlt");
  core::Result<fs::path> library = env.library_path();
  if (!library.ok()) return library.error();
  core::Result<native::NativeRuntime> runtime = native::NativeRuntime::load(*library);
  if (!runtime.ok()) return runtime.error();
  fs::path edit_folder;
  // The folder comes back through the pointer and not in the result, so that a start that failed
  // halfway can still be cleaned up. If it failed before a folder was set, the path is empty and
  // the clean-up does nothing.
  core::Result<Json> base = calibration_view::start_saved_calibration_edit(
      *entry, profile, [&](const Json& sent) { return runtime->call(sent); }, &edit_folder);
  if (!base.ok()) {
    remove_unsaved_edit(edit_folder);
    return base.error();
  }
  // An earlier correction is dropped only now that the new one has started; each failure above
  // leaves it open.
  discard_correction(c);
  // The path and account stored here are what FinishManualEdit compares before it commits. The
  // runtime moves in, so it lives exactly as long as the correction.
  c.open_correction.emplace(CorrectionEdit{entry->path, c.account_id, entry->path.parent_path(),
                                           std::move(runtime).value(), std::move(base).value(), edit_folder});
  // Must run with the correction in place: editor_call then sends "begin" to the new runtime
  // instead of the service.
  c.pending_commands.push_back(command::OpenManualEditor{cmd.camera});
  env.post([](WindowView& view) { ui_result::open_calibration_for_correction(view); });
  return std::string("Aktuelle gespeicherte Kalibrierung zur Korrektur geöffnet");
}

}  // namespace orv::ui_controller::arms
