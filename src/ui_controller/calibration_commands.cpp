// The arms of the automatic and the quick calibration: the empty-board pictures, each camera's
// automatic calibration and the click on its red 20, the quick calibration of a running board
// with its snapshot window, and saving the result as the active calibration.
#include "ui_controller/calibration_results.h"
#include "localization/text.h"
#include "service/calibration_commands.h"
#include "service/reference_guard.h"
#include "ui_controller/command_arms.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::ui_controller::arms {
namespace {

using core::json::member;
using namespace std::chrono_literals;

// How long the quick calibration goes on asking for pictures. Missing camera frames do not extend
// it; darts still in the board or movement in front of it do.
constexpr auto kQuickSnapshotWindow = 8s;
// The pause before the next look, both while camera frames are missing and while the board is not
// still.
constexpr auto kQuickSnapshotRetry = 100ms;
constexpr auto kQuickPullCheck = 1s;
constexpr const char* kPreviewFirst = "Kameravorschau zuerst starten";

// The reply's references as texts; an error when the reply has none.
core::Result<std::vector<std::string>> references_of(const Json& reply) {
  const Json& references = member(reply, "references");
  if (!references.is_array()) return core::Error("Antwort ohne Referenzbilder");
  std::vector<std::string> out;
  for (const Json& reference : references) {
    if (!reference.is_string()) return core::Error("Antwort ohne Referenzbilder");
    out.push_back(reference.get<std::string>());
  }
  return out;
}

// The cameras of `findings` that found `kind`: their numbers as "2" or "1, 3", and how many.
struct Cameras {
  std::string numbers;
  std::size_t count = 0;
};
Cameras cameras_with(const std::array<CameraFinding, 3>& findings, CameraFinding kind) {
  Cameras found;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (findings[i] != kind) continue;
    // The post-increment reads the count before this hit, so the separator appears from the second
    // hit on: hits at index 0 and 2 give "1", then "1, 3", with a count of 2.
    if (found.count++ > 0) found.numbers += ", ";
    found.numbers += std::to_string(i + 1);
  }
  return found;
}

// A quick save the service refused as not safe: what is still missing, as the cameras' cards say
// it (a board not found first, then the clicks on the 20); none while nothing is known to miss.
std::optional<std::string> quick_save_missing(const std::array<CameraFinding, 3>& findings) {
  if (const Cameras board = cameras_with(findings, CameraFinding::board_unsure); board.count == 1) {
    return localization::compose(
        "Kamera {} hat das Board nicht sicher erkannt · »Erneut kalibrieren« oder »Spinne manuell nachstellen«",
        board.numbers);
  } else if (board.count > 1) {
    return localization::compose(
        "Kameras {} haben das Board nicht sicher erkannt · »Erneut kalibrieren« oder »Spinne manuell nachstellen«",
        board.numbers);
  }
  if (const Cameras twenty = cameras_with(findings, CameraFinding::twenty_unsure); twenty.count == 1) {
    return localization::compose("Es fehlt nur noch die 20: im Bild von Kamera {} auf das 20er-Feld des Boards klicken",
                                 twenty.numbers);
  } else if (twenty.count > 1) {
    return localization::compose(
        "Es fehlt nur noch die 20: in den Bildern der Kameras {} auf das 20er-Feld des Boards klicken", twenty.numbers);
  }
  // Without a text SaveCalibration falls back to the service's own refusal.
  return std::nullopt;
}

// CalibrateCamera (automatic) and MarkTwenty (a click at x, y) share this.
Outcome calibrate(int camera, std::optional<std::pair<float, float>> click, Ctx& c, const WorkerEnv& env) {
  // Posted before the checks, so the window gets this update even when the command then fails for
  // a missing service or a bad camera index.
  env.post([camera](WindowView& view) { ui_result::mark_twenty(view, camera); });
  if (!c.service) return core::Error(kPreviewFirst);
  // The index is used unchecked on upside_down and camera_findings further down, so anything
  // outside 0 to 2 has to end here.
  if (camera < 0 || camera > 2) return core::Error("Kamera ungültig");
  Json sent = {{"command", "calibrate"}, {"camera", camera}};
  // The presence of x and y is what tells the service's manual case from the automatic one; both
  // use the same command name.
  if (click) {
    sent["x"] = click->first;
    sent["y"] = click->second;
  }
  core::Result<Json> reply = request(c, std::move(sent));
  if (!reply.ok()) return reply.error();
  const Json& calibration = member(*reply, "calibration");
  // A reply whose "accepted" is missing or not a boolean counts as not accepted.
  const Json& accepted_value = member(calibration, "accepted");
  const bool accepted = accepted_value.is_boolean() && accepted_value.get<bool>();
  const bool automatic = !click;
  if (automatic) {
    if (core::json::is_true(member(calibration, "orientation"), "upside_down")) {
      // The flag is set here and not taken back by a later upright result; CalibrateAllCameras and
      // StartQuickCalibration clear all three before a new round.
      c.upside_down[static_cast<std::size_t>(camera)] = true;
    }
    const bool any = std::any_of(c.upside_down.begin(), c.upside_down.end(), [](bool b) { return b; });
    // The cameras are queued as 0, 1, 2, so at camera 2 all three flags are known. With camera 0
    // upside down, nothing happens after cameras 0 and 1, and ApplyCameraConfig is queued after
    // camera 2. rotation_fix_done keeps this from repeating; StartQuickCalibration resets it,
    // CalibrateAllCameras does not.
    if (camera == 2 && !c.rotation_fix_done && any) {
      c.rotation_fix_done = true;
      // The calibrations and the save still waiting belong to the pictures from before the camera
      // configuration is applied. Left in the queue, the save would stand ahead of the command
      // appended below.
      std::erase_if(c.pending_commands, [](const UiCommand& queued) {
        return std::holds_alternative<command::CalibrateCamera>(queued) ||
               std::holds_alternative<command::SaveCalibration>(queued);
      });
      c.pending_commands.push_back(command::ApplyCameraConfig{});
    }
  }
  const Json& overlay = member(calibration, "overlay");
  ui_result::CameraCalibrated posted;
  posted.camera = camera;
  posted.accepted = accepted;
  posted.automatic = automatic;
  if (overlay.is_string()) posted.overlay = overlay.get<std::string>();
  // "orientation_required" counts only for a calibration that was not accepted. It means the board
  // was found but the 20 was not, which a click can settle; every other refusal is treated as a
  // board not found.
  const CameraFinding finding = accepted ? CameraFinding::calibrated
                                : core::json::is_true(calibration, "orientation_required") ? CameraFinding::twenty_unsure
                                                                                            : CameraFinding::board_unsure;
  // Stored before quick_save_missing runs, so the missing step named below already includes this
  // camera's new result. With findings calibrated, twenty_unsure, calibrated the text asks for a
  // click in the picture of camera 2.
  c.camera_findings[static_cast<std::size_t>(camera)] = finding;
  posted.result_line = finding == CameraFinding::calibrated      ? "Spinne & 20 erkannt"
                       : finding == CameraFinding::twenty_unsure ? ui_result::kTwentyUnsureLine
                                                                 : "Board nicht sicher erkannt";
  // The window's line names it beside a camera recognised while the quick calibration is open
  // (the worker forgets that it is after a refused save, the dialog stays).
  posted.still_missing = quick_save_missing(c.camera_findings);
  if (accepted) {
    posted.message = localization::compose("Kamera {} erkannt. Prüfe, ob rote 20 und Spinne stimmen.", camera + 1);
  } else {
    const Json& rejection = member(calibration, "rejection");
    const std::optional<std::string> reason = reply_error_text(
        rejection.is_string() ? std::optional<std::string>(rejection.get<std::string>()) : std::nullopt, calibration);
    posted.message = localization::compose("Kamera {}: {}", camera + 1, reason.value_or("Qualitätsprüfung fehlgeschlagen"));
  }
  env.post([posted = std::move(posted)](WindowView& view) { ui_result::mark_twenty_2(view, posted); });
  // A camera that was not recognised is still a successful command: the refusal travels in the
  // posted message, and errors are left to a missing service, a bad index or a failed request.
  return core::json::write_compact(*reply);
}

}  // namespace

// Takes no pictures itself but queues the snapshot ahead of the editor. The flag true marks the
// snapshot as the manual one.
Outcome run(command::CaptureEmptyReferences, Ctx& c, const WorkerEnv&) {
  c.pending_commands.push_back(command::TakeCalibrationSnapshot{true});
  c.pending_commands.push_back(command::OpenManualEditor{0});
  return std::string("Leere Referenzbilder werden aufgenommen");
}

// seed_saved goes to the service and also tells the window that the pictures are for manual work.
// Both callers here differ in it: CaptureEmptyReferences passes true, CalibrateAllCameras false.
Outcome run(command::TakeCalibrationSnapshot cmd, Ctx& c, const WorkerEnv& env) {
  if (!c.service) return core::Error(kPreviewFirst);
  core::Result<Json> reply =
      request(c, {{"command", "calibration_snapshot"}, {"empty_confirmed", true}, {"seed_saved", cmd.seed_saved}});
  if (!reply.ok()) return reply.error();
  core::Result<std::vector<std::string>> references = references_of(*reply);
  if (!references.ok()) return references.error();
  env.post([references = *references, manual = cmd.seed_saved, busy = c.calibration_busy](WindowView& view) {
    ui_result::take_calibration_snapshot(view, references, manual, busy);
  });
  return std::string("Drei unveränderliche Kalibrierungsbilder aufgenommen");
}

// Queues one snapshot, then cameras 0, 1 and 2, so that all three are calibrated on the same
// pictures. The save follows by itself only in the quick calibration; otherwise the user checks
// the result and saves. The old findings are cleared first, or a refused save could name a step
// from the round before.
Outcome run(command::CalibrateAllCameras, Ctx& c, const WorkerEnv&) {
  c.upside_down = {};
  c.camera_findings = {};
  c.pending_commands.push_back(command::TakeCalibrationSnapshot{false});
  for (int camera = 0; camera < 3; ++camera) c.pending_commands.push_back(command::CalibrateCamera{camera});
  if (c.quick_calibration_open) c.pending_commands.push_back(command::SaveCalibration{});
  return std::string("Drei Kameras werden nacheinander automatisch kalibriert");
}

Outcome run(command::CalibrateCamera cmd, Ctx& c, const WorkerEnv& env) {
  return calibrate(cmd.camera, std::nullopt, c, env);
}

Outcome run(command::MarkTwenty cmd, Ctx& c, const WorkerEnv& env) {
  return calibrate(cmd.camera, std::pair<float, float>(cmd.x, cmd.y), c, env);
}

// "reviewed" and "automatic" are always opposites, both taken from quick_calibration_open, so that
// flag must keep its value until the request has been sent. A refusal or a reply without a path
// returns before any state changes.
Outcome run(command::SaveCalibration, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "calibration_save"},
                                         {"reviewed", !c.quick_calibration_open},
                                         {"automatic", c.quick_calibration_open}});
  if (!reply.ok()) {
    // The general refusal of a quick save names every step; the line says the one that is missing.
    if (c.quick_calibration_open && reply.error().full() == service::kQuickNotSafe) {
      if (std::optional<std::string> missing = quick_save_missing(c.camera_findings)) return core::Error(*missing);
    }
    return reply.error();
  }
  core::Result<std::string> path = required_text(*reply, "path", "Antwort ohne Kalibrierungspfad");
  if (!path.ok()) return path.error();
  // Running together with preview mode means that the cameras deliver but the board is not in
  // play: StartQuickCalibration refuses this combination. auto_start_pending asks for the real
  // start with the new path.
  c.board_running = true;
  c.preview_mode = true;
  c.active_config_path = *path;
  c.auto_start_pending = true;
  c.cloud_status_now = true;
  c.calibration_busy = false;
  c.quick_calibration_open = false;
  c.quick_snapshot_due.reset();
  env.post([path = *path](WindowView& view) { ui_result::save_calibration(view, path); });
  return std::string("Kalibrierung gespeichert. Board kann gestartet werden.");
}

// Needs a board that really runs, not a preview. It sends no request: it resets what an earlier
// round left behind and makes the first snapshot due at once, with the deadline 8 s away.
Outcome run(command::StartQuickCalibration, Ctx& c, const WorkerEnv& env) {
  if (!c.board_running || c.preview_mode) {
    return core::Error("Für Schnellkalibrierung zuerst das gespeicherte Board starten.");
  }
  c.quick_calibration_open = true;
  c.calibration_busy = true;
  c.quick_snapshot_deadline = env.now() + kQuickSnapshotWindow;
  c.quick_snapshot_due = env.now();
  c.quick_look_due.reset();
  c.rotation_fix_done = false;
  c.upside_down = {};
  c.camera_findings = {};
  env.post([](WindowView& view) { ui_result::start_quick_calibration(view); });
  return std::string("Schnellkalibrierung gestartet · Board leer bestätigt");
}

// One look at the board per call. A waiting answer sets the time of the next look and returns a
// text instead of an error; only the frozen pictures lead on to the calibration.
Outcome run(command::TakeQuickSnapshot, Ctx& c, const WorkerEnv& env) {
  if (env.now() > c.quick_snapshot_deadline) {
    return core::Error(
        "Keine drei aktuellen Kamerabilder. Bitte Kameraverbindung prüfen und Schnellkalibrierung erneut starten.");
  }
  core::Result<Json> reply = request(c, {{"command", "quick_snapshot"}, {"empty_confirmed", true}});
  // This wait arrives as a failed reply recognised by its exact text, so it has to be tested
  // before the general error return.
  if (!reply.ok() && reply.error().full() == service::kDartsStillInBoard) {
    // The open visit's darts are still in the board: the dialog says so and why its button is off,
    // and looks again every second; once they are pulled and the board stands still, the pictures
    // are taken.
    c.quick_look_due = env.now() + kQuickPullCheck;
    // The pause is added to the window so that the next look, 1 s from now, again has the full 8
    // s: the deadline lies 9 s ahead.
    c.quick_snapshot_deadline = env.now() + kQuickPullCheck + kQuickSnapshotWindow;
    const std::string waiting =
        "Im Board stecken noch Pfeile der laufenden Aufnahme · Pfeile ziehen, die Station schaut jede Sekunde nach";
    env.post([waiting](WindowView& view) {
      ui_result::wait_for_pulled_darts(view, waiting, "Erst wenn keine Pfeile mehr im Board stecken und es still ist");
    });
    return waiting;
  }
  if (!reply.ok()) return reply.error();
  c.quick_look_due.reset();
  const Json& status = member(*reply, "status");
  // The deadline stays as it is here. If no frames come, looks repeat every 100 ms until the 8 s
  // are over, and the check at the top then ends the attempt.
  if (status == "WAIT_CAMERA_FRAMES") {
    c.quick_snapshot_due = env.now() + kQuickSnapshotRetry;
    return std::string("Board leer bestätigt · warte auf aktuelle Kamerabilder");
  }
  if (status == "WAIT_BOARD_STILL") {
    // The cameras deliver: the wait lasts as long as something moves in front of the board. It is
    // no pending command, so the dialog can be closed meanwhile.
    c.quick_snapshot_deadline = env.now() + kQuickSnapshotRetry + kQuickSnapshotWindow;
    c.quick_look_due = env.now() + kQuickSnapshotRetry;
    const std::string moving = "Vor dem Board bewegt sich etwas · Leerbilder erst, wenn das Board still ist";
    env.post([moving](WindowView& view) { ui_result::wait_for_still_board(view, moving); });
    return moving;
  }
  if (status != "CALIBRATION_FROZEN") {
    return core::Error(localization::compose("Unerwartete Kameraantwort bei Schnellkalibrierung: {}", core::json::write_compact(status)));
  }
  // Set before the reply is checked further, because CloseQuickCalibration stops the cameras only
  // in this mode and must do so even if the checks below return an error.
  c.preview_mode = true;
  core::Result<std::vector<std::string>> references = references_of(*reply);
  if (!references.ok()) return references.error();
  const Json& width = member(*reply, "width");
  const Json& height = member(*reply, "height");
  // The height divides below, so zero is refused along with a missing size.
  if (!width.is_number() || !height.is_number() || height.get<double>() == 0) {
    return core::Error("Antwort ohne Bildgröße");
  }
  const double aspect = width.get<double>() / height.get<double>();
  env.post([references = *references, aspect](WindowView& view) {
    ui_result::take_quick_snapshot(view, references, aspect);
  });
  // The pictures were just taken, so no snapshot is queued. The order 0, 1, 2 and then the save
  // matters: calibrate decides about upside-down cameras at camera 2, while the save can still be
  // removed.
  for (int camera = 0; camera < 3; ++camera) c.pending_commands.push_back(command::CalibrateCamera{camera});
  c.pending_commands.push_back(command::SaveCalibration{});
  return std::string("Leeres Board bestätigt. Automatische Kalibrierung läuft.");
}

// Clearing the queue drops calibrations and a save that have not run yet, so closing cannot store
// a half-finished result.
Outcome run(command::CloseQuickCalibration, Ctx& c, const WorkerEnv& env) {
  c.pending_commands.clear();
  c.quick_snapshot_due.reset();
  c.quick_look_due.reset();
  c.quick_calibration_open = false;
  c.calibration_busy = false;
  c.auto_start_pending = false;
  // Without preview mode the pictures were never frozen and the board is left running. Otherwise
  // the cameras are stopped and a start is requested again, provided a configuration path is
  // known; if the stop fails, no start is requested and the window is not told.
  if (c.preview_mode) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
    c.auto_start_pending = !c.active_config_path.empty();
  }
  env.post([](WindowView& view) { ui_result::close_quick_calibration(view); });
  return std::string("Schnellkalibrierung geschlossen. Gespeicherte Kalibrierung bleibt erhalten.");
}

}  // namespace orv::ui_controller::arms
