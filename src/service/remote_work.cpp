/*
 * Carries out board commands of the web game (start, reset, calibrate, stop) in small steps on the
 * service thread, so no step waits for the cameras to settle. remote_command_work takes a new
 * command, lets handle_board_command advance the active one, then checks a reset that is waiting
 * for its reference. A step's result steers the flow: an empty optional means call again, a text
 * means completed, an error means failed. Progress between calls lives in the active command's
 * phase and deadline. Final messages are stored in the command table before they are published.
 */
#include "service/remote_work.h"

#include "localization/text.h"
#include "board_status/board_state.h"
#include "board_status/start_refusals.h"
#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"
#include "core/files.h"
#include "journal/queries.h"
#include "preferences/administrator.h"
#include "preferences/preferences.h"
#include "preferences/setup_checks.h"
#include "recognition_pump/replies.h"
#include "remote_control/board_commands.h"
#include "service/board_run.h"
#include "service/command_handler.h"
#include "service/interrupted_visit.h"
#include "service/loop.h"
#include "service/reference_guard.h"
#include "transport_recovery/takeout.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using core::json::member;
using namespace std::chrono_literals;

// Counted from the moment a command becomes active, so time spent in the queue does not use it up.
constexpr auto kCommandTime = 90s;
// Replaces whatever is left of the command's 90 s once the runtime has accepted a new reference.
constexpr auto kResetReferenceTime = 30s;
constexpr auto kSnapshotPatience = 82s;  // of the 90 s left: the first 8 s wait for frames
// Smallest gap between two status requests while a reset waits for its reference.
constexpr auto kResetStatusEvery = 40ms;

constexpr const char* kRunningText = "Befehl wird ausgeführt";
constexpr const char* kStoppedText = "Board gestoppt. Kalibrierung bleibt gespeichert.";
constexpr const char* kStartedText = "Board gestartet und bereit.";
constexpr const char* kRestartedText = "Board gestoppt und wieder gestartet. Kalibrierung unverändert; bereit zum Werfen.";
constexpr const char* kSetupRunning = "Kalibrierung läuft. Bitte zuerst abschließen oder stoppen.";
constexpr const char* kNoActiveConfig = "Zuerst Kameras und Kalibrierung in der Windows-App speichern";
constexpr const char* kCamerasDiffer = "Gespeicherte Kameras passen nicht zur Kalibrierung";
constexpr const char* kStartFirst = "Board zuerst starten";
constexpr const char* kNoFrames =
    "Keine drei aktuellen Kamerabilder. Bitte Kameraverbindung prüfen und Schnellkalibrierung erneut starten.";
constexpr const char* kBoardMoving =
    "Keine Leerbilder aufgenommen: Vor dem Board hat sich etwas bewegt, das Board wurde nicht still. Bitte Hände "
    "und Pfeile vom Board fernhalten und Schnellkalibrierung erneut starten.";
constexpr const char* kNotSafe =
    "Schnellkalibrierung benötigt ein bestätigtes Leerbild und drei gültige automatische Kalibrierungen. Bitte in "
    "der Windows-App prüfen.";
constexpr const char* kCalibratedText = "Drei Kameras kalibriert und gespeichert. Board gestartet.";
constexpr const char* kReferencePending = "Neue Referenz wird aufgenommen";
constexpr const char* kStoppedDuringReset = "Board wurde während des Resets gestoppt. Kalibrierung bleibt gespeichert.";
constexpr const char* kUnknown = "unbekannt";
constexpr const char* kNoFreshFrames = "Neue Referenz nicht übernommen: keine aktuellen Kamerabilder.";

// The reason a new command gives the commands it cuts short.
const char* cut_short_reason(std::string_view action) {
  if (action == "stop") return "Durch Stopp abgebrochen. Kalibrierung bleibt gespeichert.";
  if (action == "reset") return "Durch neuen Reset ersetzt. Kalibrierung bleibt gespeichert.";
  if (action == "calibrate") return "Startprüfung durch Schnellkalibrierung ersetzt.";
  // A start cuts nothing short: with nullptr take_command leaves the queue, the active command and
  // a pending reset alone.
  return nullptr;
}

// Publishes a message for the web game; `finished` also clears the active id. Nothing without a
// cloud record.
void publish(ServiceState& state, const Json& message, bool finished = false) {
  if (!state.cloud) return;
  // The id is cleared and the message published in one access, so a reader of the shared state
  // does not find one without the other.
  state.cloud->commands()->with([&](remote_control::RemoteCommandState& shared) {
    if (finished) shared.active_id.reset();
    remote_control::publish_result(shared, message);
  });
}

// Progress is published only; the command table receives final messages, not these.
void publish_progress(ServiceState& state, const BoardCommand& command, std::string_view text) {
  publish(state, remote_control::result_message(command.id, command.action, "running", text));
}

// Builds the message only; the caller decides whether it is stored, published or both.
Json failed(const BoardCommand& command, std::string_view text) {
  return remote_control::result_message(command.id, command.action, "failed", text);
}

// Stores a command's final message, then publishes it. A storing error ends the service.
core::Status store_and_publish(ServiceState& state, const BoardCommand& command, const Json& message,
                               bool finished) {
  // The table comes first: a repeated command is answered from it, so a final message must not
  // reach the web game before it is stored.
  if (core::Status stored = remote_control::set_result(*state.board_commands, command, message); !stored.ok()) {
    return stored;
  }
  publish(state, message, finished);
  return {};
}

// Asks the current cloud snapshot each time, because the user can change between two steps of one
// command. Without a cloud record nobody counts as signed in.
bool signed_in_as(const ServiceState& state, const std::string& owner) {
  if (!state.cloud) return false;
  const delivery::CloudState cloud = cloud_snapshot(state);
  return cloud.authenticated && cloud.owner == owner;
}

// The text goes into JSON requests and configurations, which have to be UTF-8, so other bytes are
// refused here.
Result<std::string> utf8_path(const std::filesystem::path& path) {
  std::string text = path.string();
  if (!core::json::is_utf8(text)) return Error("path contains invalid UTF-8 characters");
  return text;
}

// "report_folder" of the owner's round reports, when they are enabled.
core::Status set_report_folder(const ServiceState& state, const std::string& owner, const Json& prefs, Json& config) {
  if (!preferences::round_reports_enabled(owner, prefs)) return {};
  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, owner);
  if (!profile.ok()) return profile.error();
  Result<std::string> folder = utf8_path(*profile / "round-reports");
  if (!folder.ok()) return folder.error();
  config["report_folder"] = *folder;
  return {};
}

// Must be called before begin_run, which raises the counter: with start_counter 4 this gives
// "<service_run_id>-5", and begin_run then sets the same text as run_id. A failed start does not
// raise the counter, so the next attempt gets the same name again.
std::string next_evidence_session(const ServiceState& state) {
  return state.service_run_id + "-" + std::to_string(state.start_counter + 1);
}

// The active calibration's configuration, completed for a remote start.
Result<Json> remote_start_config(const ServiceState& state, const std::string& owner) {
  // Everything that can refuse a remote start is checked here, before start_board stops the pump.
  // A refusal therefore leaves a running board as it is.
  Result<Json> prefs = preferences::load_preferences(state.data_dir, owner);
  if (!prefs.ok()) return prefs.error();
  if (core::Status legal = preferences::check_legal_terms(*prefs); !legal.ok()) return legal.error();
  const Json& active = member(*prefs, "active_config");
  if (!active.is_string()) return Error(kNoActiveConfig);
  // The reader's and the parser's findings go to the log; the web game names the file.
  auto damaged = [&](const Error& finding) {
    std::fprintf(stderr, "remote start: %s\n", finding.full().c_str());
    return Error(localization::compose("Aktive Kalibrierung {path} ist beschädigt oder nicht lesbar. Bitte in der "
                                       "Windows-App neu kalibrieren oder eine gespeicherte Kalibrierung laden.",
                                       active.get<std::string>()));
  };
  Result<std::string> text = core::read_file(active.get<std::string>(), camera_setup::kMaxConfigBytes);
  if (!text.ok()) return damaged(text.error());
  Result<Json> parsed = core::json::parse(*text);
  if (!parsed.ok()) return damaged(parsed.error());
  Json config = std::move(parsed).value();
  if (!config.is_object()) return Error("INVALID_CONFIG");

  // From here on the saved file is overridden: some settings get fixed values for a remote start,
  // others come from the preferences, whatever the file holds.
  config["surround_enabled"] = true;
  config["dart_3d"] = false;
  const Json& settle = member(*prefs, "settle_ms");
  // Zero is a valid setting and is kept. A missing, negative or fractional value becomes 200, for
  // example -5 or 12.5.
  config["settle_ms"] = settle.is_number_integer() && settle.get<std::int64_t>() >= 0 ? settle : Json(200);
  if (core::Status format = camera_setup::check_fourcc(config); !format.ok()) return format.error();
  config["lock_camera"] = false;
  // The two defaults differ: without a stored preference auto_realign is on, while
  // adaptive_threshold is off and additionally needs an administrator.
  config["auto_realign"] = core::json::bool_or(*prefs, "auto_realign", true);
  config["plant_mode"] = false;
  config["adaptive_threshold"] = preferences::is_administrator(owner) && core::json::bool_or(*prefs, "adaptive_threshold", false);
  if (!supported_review_and_lens(config)) return Error("REFERENCE_OR_LENS_NOT_SUPPORTED");

  const Json& cameras = member(*prefs, "cameras");
  // Without a stored camera object there is nothing to compare, so this check is passed over; the
  // one below still runs.
  if (cameras.is_object() && !preferences::same_camera_setup(cameras, config)) return Error(kCamerasDiffer);
  if (core::Status fits = preferences::check_settings_match_calibration(config, cameras); !fits.ok()) {
    return fits.error();
  }
  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, owner);
  if (!profile.ok()) return profile.error();
  if (core::Status inside = check_reference_paths(config, *profile); !inside.ok()) return inside.error();
  if (core::Status unchanged = check_reference_hashes(config); !unchanged.ok()) return unchanged.error();
  if (core::Status resolved = resolve_device_bindings(state, config); !resolved.ok()) return resolved.error();
  if (core::Status reports = set_report_folder(state, owner, *prefs, config); !reports.ok()) return reports.error();
  config["evidence_session"] = next_evidence_session(state);
  return config;
}

// The counters and maps of a new board run.
void begin_run(ServiceState& state) {
  // Raised first, because run_id is built from the new value and has to match the evidence session
  // already sent with the start. Call this once per successful start.
  ++state.start_counter;
  state.run_id = state.service_run_id + "-" + std::to_string(state.start_counter);
  state.visit.darts.forget_darts();
  state.last_detection = nullptr;
}

// ---- start and reset

BoardStep start_board(ServiceState& state, ActiveRemoteCommand& active) {
  // Phase 1 means this command has already started the board. Coming here again shows that it no
  // longer runs, and the error ends the command instead of restarting the board on every step
  // until the deadline.
  if (active.phase != 0) return Error("BOARD_STOPPED_DURING_START");
  Result<Json> config = remote_start_config(state, active.command.owner);
  if (!config.ok()) return config.error();
  // The restart begins by stopping the old run, so the board counts as stopped until the new start
  // has succeeded; a failed restart leaves the flag false.
  state.board_started = false;
  if (core::Status restarted = restart_with_config(*state.pump, *config); !restarted.ok()) return restarted.error();
  // Replaced only after a successful start, so a failed one does not overwrite the configuration
  // the service holds.
  state.service_config = std::move(config).value();
  state.local_test = false;
  state.board_started = true;
  begin_run(state);
  // Comes after begin_run, which forgets the darts in memory and would otherwise drop what this
  // finds.
  if (core::Status looked = look_for_interrupted_visit(state); !looked.ok()) return looked.error();
  // Stands in for the previous run's status, which no longer applies.
  state.cached_status = {{"status", "STARTUP_WAIT_EMPTY"}};
  active.phase = 1;
  return std::optional<std::string>();
}

// Runs once per step and asks the runtime for its status each time. The first step starts the
// board, or asks for a new reference if a reset finds it running; later steps watch until the
// board reports that it runs.
BoardStep start_or_reset(ServiceState& state, ActiveRemoteCommand& active) {
  const BoardCommand& command = active.command;
  const bool reset = command.action == "reset";
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return status.error();
  // Comparing with true makes a missing or non-boolean member count as false.
  const bool running = member(*status, "running") == true;
  const bool setup_only = member(*status, "setup_only") == true;

  if (reset && active.phase == 0) {
    // A stopped board, or one in calibration setup, has no running recognition to take a reference
    // for, so the reset becomes a full restart.
    if (!running || setup_only) return start_board(state, active);
    Result<ReferenceCheck> board = check_before_reference(state);
    if (!board.ok()) return board.error();
    // A moving board is refused here as well, whereas the calibration snapshot waits for it to
    // become still.
    if (*board != ReferenceCheck::board_clear) return Error(reference_refusal(*board));
    Result<Json> answer = state.pump->request({{"command", "reset_reference"}, {"user_requested", true}});
    if (!answer.ok()) return answer.error();
    const Json& answer_status = member(*answer, "status");
    if (answer_status != "RESET_REFERENCE_PENDING") {
      return Error(localization::compose("Reset nicht angenommen: {}",
                               core::json::text_or(answer_status, std::string(kUnknown))));
    }
    // Phase 10 tells step_active to move the command into pending_reset. If the runtime accepts
    // after 5 s, the deadline becomes 35 s after activation instead of 90 s.
    active.phase = 10;
    active.deadline = state.now() + kResetReferenceTime;
    publish_progress(state, command, kReferencePending);
    return std::optional<std::string>();
  }
  // Also reached by a start on a board that already runs: it is not restarted, only its readiness
  // is awaited. A running local test does not count and falls through to start_board, which
  // restarts with the saved calibration.
  if (running && !setup_only && !state.local_test) {
    state.board_started = true;
    const board_status::BoardStatePair derived = board_status::derive_board_state(*status, false);
    // A rejected calibration ends the command at once instead of letting it wait for the deadline.
    if (core::json::string_or(member(*status, "last_result"), "status") == "CALIBRATION_REJECTED") {
      return Error(recognition_pump::engine_start_text(*status));
    }
    if (member(derived.board_state, "running") == true) {
      return std::optional<std::string>(reset ? kRestartedText : kStartedText);
    }
    const std::string text = recognition_pump::engine_start_text(*status);
    std::string latest;
    if (state.cloud) {
      latest = state.cloud->commands()->with(
          [](remote_control::RemoteCommandState& shared) { return core::json::string_or(shared.latest_result, "message"); });
    }
    // Steps repeat quickly, so the text is published only when it differs from the latest message.
    if (text != latest) publish_progress(state, command, text);
    return std::optional<std::string>();
  }
  // A start does not break off a calibration setup. A reset in its first step does, because it
  // went to start_board above.
  if (running && setup_only) return Error(kSetupRunning);
  return start_board(state, active);
}

// ---- calibrate

BoardStep take_snapshot(ServiceState& state, ActiveRemoteCommand& active) {
  // Runs in phase 0 and repeats until the pictures are taken. Until then the phase, the visit and
  // the running board are left alone.
  if (!active.command.empty_confirmed) return Error("EMPTY_BOARD_CONFIRMATION_REQUIRED");
  Result<ReferenceCheck> board = check_before_reference(state);
  if (!board.ok()) return board.error();
  // Darts in the board or an unreadable board end the command; a moving board goes on below and is
  // waited for.
  if (*board == ReferenceCheck::darts_in || *board == ReferenceCheck::unreadable) return Error(reference_refusal(*board));
  // With a moving board the runtime is not asked for pictures; the same waiting rule then covers
  // both cases.
  Result<Snapshot> taken = *board == ReferenceCheck::board_moving
                               ? Result<Snapshot>(Snapshot::board_moving)
                               : quick_snapshot(*state.pump, active.folder, active.command.empty_confirmed);
  if (!taken.ok()) return taken.error();
  if (*taken != Snapshot::taken) {
    // The deadline lies 90 s after activation. After 3 s there are 87 s left and the next step
    // tries again; after 9 s only 81 s are left and the command fails.
    if (active.deadline - state.now() >= kSnapshotPatience) return std::optional<std::string>();
    // The last answer says why the wait ended without pictures.
    return Error(*taken == Snapshot::board_moving ? kBoardMoving : kNoFrames);
  }
  active.phase = 2;
  RecognitionLoopState& visit = state.visit;
  // The visit is ended only now that the pictures exist, so a refusal or a wait above does not
  // touch it.
  if (core::Status ended = visit.command_takeout(*state.journal); !ended.ok()) return ended.error();
  visit.reference_reset = false;
  state.local_test = false;
  return std::optional<std::string>();
}

BoardStep calibrate_camera(ServiceState& state, ActiveRemoteCommand& active) {
  // The text counts cameras from 1 and the runtime from 0: phase 2 is camera 1 with index 0, phase
  // 4 is camera 3 with index 2.
  const unsigned camera = active.phase - 1u;  // 1..3
  Result<Json> reply = state.pump->request({{"command", "calibrate"}, {"camera", active.phase - 2}});
  if (!reply.ok()) return reply.error();
  // A missing answer counts as not accepted. The error makes step_active stop the board, since the
  // phase is at least 2.
  if (member(member(*reply, "calibration"), "accepted") != true) {
    return Error(localization::compose("Kamera {} nicht sicher kalibriert. Gespeicherte Kalibrierung bleibt erhalten.", camera));
  }
  // After camera 3 this gives 5, which calibrate passes to finish_calibration.
  ++active.phase;
  publish_progress(state, active.command, localization::compose("Kamera {} von 3 kalibriert", camera));
  return std::optional<std::string>();
}

BoardStep finish_calibration(ServiceState& state, ActiveRemoteCommand& active) {
  const std::string& owner = active.command.owner;
  Result<Json> result = state.pump->request({{"command", "calibration_result"}});
  if (!result.ok()) return result.error();
  // Checked before anything is written, so an unconfirmed result creates no file and the active
  // calibration stays in place.
  if (member(*result, "automatic_safe") != true) return Error(kNotSafe);
  Result<std::filesystem::path> written = camera_setup::write_native_config(state.service_config, *result);
  if (!written.ok()) return written.error();
  // The file is read back so that the board starts with what was actually written, the same
  // content a later remote start will load.
  Result<std::string> text = core::read_file(*written, camera_setup::kMaxConfigBytes);
  if (!text.ok()) return text.error();
  Result<Json> parsed = core::json::parse(*text);
  if (!parsed.ok()) return parsed.error();
  Json config = std::move(parsed).value();
  if (!config.is_object()) return Error("INVALID_CONFIG");
  Result<Json> prefs = preferences::load_preferences(state.data_dir, owner);
  if (!prefs.ok()) return prefs.error();
  if (core::Status reports = set_report_folder(state, owner, *prefs, config); !reports.ok()) return reports.error();

  if (Result<Json> prepared = state.pump->request({{"command", "calibration_prepare_start"}, {"config", config}});
      !prepared.ok()) {
    return prepared.error();
  }
  // Added after the preparation and only to the copy in memory; the file on disk does not carry
  // it.
  config["evidence_session"] = next_evidence_session(state);
  if (Result<Json> started = state.pump->request({{"command", "start"}, {"config", config}}); !started.ok()) {
    return started.error();
  }
  state.board_started = true;
  state.service_config = std::move(config);
  // The preference points to the new file only after the board has started with it, so a refused
  // start leaves the previous calibration active.
  if (core::Status activated = preferences::write_active_config(state.data_dir, owner, written->string());
      !activated.ok()) {
    return activated.error();
  }
  begin_run(state);
  if (core::Status looked = look_for_interrupted_visit(state); !looked.ok()) return looked.error();
  state.cached_status = {{"status", "READY"}};
  return std::optional<std::string>(kCalibratedText);
}

BoardStep calibrate(ServiceState& state, ActiveRemoteCommand& active) {
  if (!state.board_started) return Error(kStartFirst);
  // Each step does one piece of work: phase 0 takes the pictures, 2 to 4 calibrate one camera
  // each, 5 saves and starts. A stop can therefore get in between two cameras.
  if (active.phase == 0) return take_snapshot(state, active);
  if (active.phase >= 2 && active.phase <= 4) return calibrate_camera(state, active);
  return finish_calibration(state, active);
}

// ---- scheduling

// The final message of a step that ended.
Json final_message(const BoardCommand& command, const BoardStep& step) {
  // Needs a step that has ended: the double dereference requires a text, and both callers turn
  // away an empty optional first.
  if (step.ok()) return remote_control::result_message(command.id, command.action, "completed", **step);
  return failed(command, board_status::start_refusal_text(step.error().text()));
}

// Takes the command on in the table: true when it is new; a repetition is answered with the
// table's message, a refusal with its error, and neither is stored.
bool take_on(ServiceState& state, const BoardCommand& command) {
  Result<remote_control::Acceptance> accepted = remote_control::accept_command(*state.board_commands, command, *state.clock);
  if (!accepted.ok()) {
    publish(state, failed(command, accepted.error().text()));
    return false;
  }
  // A repetition gets the earlier message again and is not carried out a second time.
  if (auto* known = std::get_if<remote_control::KnownCommand>(&*accepted)) {
    publish(state, known->message);
    return false;
  }
  return true;
}

// Takes the next command, answers it or makes it the active one.
core::Status take_command(ServiceState& state) {
  // A pending reset has left active_remote but still counts as the running command when the next
  // one is chosen.
  std::optional<std::string_view> phase;
  if (state.active_remote) {
    phase = state.active_remote->command.action;
  } else if (state.pending_reset) {
    phase = "reset";
  }
  std::optional<BoardCommand> taken = state.cloud->commands()->with(
      [&](remote_control::RemoteCommandState& shared) { return remote_control::take_next_command(shared, phase); });
  if (!taken) return {};
  const BoardCommand& command = *taken;
  // Checked before take_on, so a command of another user is answered without entering the table.
  if (!signed_in_as(state, command.owner)) {
    publish(state, failed(command, "AUTH_CHANGED"));
    return {};
  }
  if (!take_on(state, command)) return {};
  if (state.update_install) {
    const Json refused = failed(command, "UPDATE_INSTALLING");
    if (core::Status stored = remote_control::set_result(*state.board_commands, command, refused); !stored.ok()) {
      // A storing error is reported as the command's answer here; elsewhere in this function it is
      // returned to the caller.
      publish(state, failed(command, stored.error().text()));
    } else {
      publish(state, refused);
    }
    return {};
  }

  // Stop and reset also clear the queue; calibrate ends only the pending reset and the active
  // command.
  if (const char* reason = cut_short_reason(command.action)) {
    if (command.action == "stop" || command.action == "reset") {
      // The queue is emptied in one access and worked through afterwards, because publishing
      // enters the same shared state again.
      std::deque<BoardCommand> queued = state.cloud->commands()->with(
          [](remote_control::RemoteCommandState& shared) { return std::exchange(shared.queue, {}); });
      for (const BoardCommand& other : queued) {
        // A queued command has not been taken on yet. It must be in the table before its failure
        // can be stored; repetitions and refusals are already answered by take_on.
        if (!take_on(state, other)) continue;
        if (core::Status stored = store_and_publish(state, other, failed(other, reason), false); !stored.ok()) {
          return stored;
        }
      }
    }
    if (state.pending_reset) {
      // Copied, because the next line destroys the object that holds it.
      const BoardCommand ended = state.pending_reset->command.command;
      state.pending_reset.reset();
      if (core::Status stored = store_and_publish(state, ended, failed(ended, reason), false); !stored.ok()) return stored;
    }
    if (state.active_remote) {
      const BoardCommand ended = state.active_remote->command;
      state.active_remote.reset();
      if (core::Status stored = store_and_publish(state, ended, failed(ended, reason), false); !stored.ok()) return stored;
    }
  }

  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, command.owner);
  if (!profile.ok()) return profile.error();
  // Id and first message are set in one access. This also replaces the id of a command cut short
  // above, which is why those were published without clearing it.
  state.cloud->commands()->with([&](remote_control::RemoteCommandState& shared) {
    shared.active_id = command.id;
    remote_control::publish_result(shared, remote_control::result_message(command.id, command.action, "running", kRunningText));
  });
  state.active_remote = ActiveRemoteCommand{command, *profile / "calibrations" / ("remote-" + command.id),
                                            state.now() + kCommandTime, 0};
  return {};
}

// Stores and publishes the final message of an ended command; the board state goes out next.
core::Status finish_command(ServiceState& state, const BoardCommand& command, const BoardStep& step) {
  if (core::Status stored = store_and_publish(state, command, final_message(command, step), true); !stored.ok()) {
    return stored;
  }
  state.last_board_state = state.now() - 1s;
  return {};
}

// Advances the active command by at most one step. The poll hold set here outlasts the early
// return for a busy pump and is released only at the end of a step that went through.
core::Status step_active(ServiceState& state, bool hold_steps) {
  if (state.active_remote && !hold_steps) state.pump->set_poll_hold(true);
  if (hold_steps) return {};
  if (state.board_started && state.pump->busy()) return {};
  if (state.active_remote) {
    ActiveRemoteCommand& active = *state.active_remote;
    BoardStep step = handle_board_command(state, active);
    if (step.ok() && !*step) {
      if (active.command.action == "reset" && active.phase == 10) {
        const core::SteadyTime now = state.now();
        // The command gives up the active slot while the recognition results fill the outcome.
        // Both times start at now, so the first status request follows 40 ms later at the
        // earliest.
        state.pending_reset = PendingRemoteReset{std::move(active), {}, now, now};
        state.active_remote.reset();
      }
    } else {
      // Moved out before the slot is cleared, since active refers into it and would dangle
      // afterwards.
      const ActiveRemoteCommand ended = std::move(active);
      state.active_remote.reset();
      // From phase 2 on the runtime is frozen for calibration and no longer recognises throws, so
      // a failure stops the board. A failure in phase 0 leaves it running.
      if (!step.ok() && ended.command.action == "calibrate" && ended.phase >= 2) {
        (void)state.pump->request(kStopCommand);
        mark_board_stopped(state);
      }
      if (core::Status finished = finish_command(state, ended.command, step); !finished.ok()) return finished;
    }
  }
  publish_service_context(state);
  state.pump->set_poll_hold(false);
  return {};
}

// Runs even while steps are held or the pump is busy, because step_active returning early does not
// skip it.
core::Status step_pending_reset(ServiceState& state) {
  if (!state.pending_reset) return {};
  BoardStep step = complete_remote_reset(state, *state.pending_reset, state.now());
  if (step.ok() && !*step) return {};
  const BoardCommand command = state.pending_reset->command.command;
  state.pending_reset.reset();
  return finish_command(state, command, step);
}

}  // namespace

// A list of what is allowed: a new command stays blocked until it is added. The array size must
// match the entries, as a spare element would be an empty name and match an empty command.
bool allowed_during_remote_command(std::string_view command) {
  static constexpr std::array<std::string_view, 9> kAllowed = {
      "status",          "diagnostics",      "diagnostics_export", "dump_save",      "round_reports",
      "preferences_load", "update_check",     "update_install",     "update_install_cancel"};
  for (std::string_view name : kAllowed) {
    if (name == command) return true;
  }
  return false;
}

// If the stop fails, no start is tried. If the start fails, a second stop clears up after it and
// the start's error is returned, not that of the stop.
core::Status restart_with_config(recognition_pump::RecognitionPump& pump, const Json& config) {
  if (Result<Json> stopped = pump.request(kStopCommand); !stopped.ok()) return stopped.error();
  Result<Json> started = pump.request({{"command", "start"}, {"config", config}});
  if (started.ok()) return {};
  (void)pump.request(kStopCommand);
  return started.error();
}

Result<Snapshot> quick_snapshot(recognition_pump::RecognitionPump& pump, const std::filesystem::path& folder,
                                bool empty_confirmed) {
  // Repeated here because the request below states the confirmation as a fixed true.
  if (!empty_confirmed) return Error("EMPTY_BOARD_CONFIRMATION_REQUIRED");
  Result<std::string> text = utf8_path(folder);
  if (!text.ok()) return text.error();
  Result<Json> reply = pump.request({{"command", "quick_snapshot"}, {"empty_confirmed", true}, {"folder", *text}});
  if (!reply.ok()) return reply.error();
  const Json& status = member(*reply, "status");
  // Missing frames or a board that is not still yet: the next step asks again.
  if (status == "WAIT_CAMERA_FRAMES") return Snapshot::no_frames;
  if (status == "WAIT_BOARD_STILL") return Snapshot::board_moving;
  if (status == "CALIBRATION_FROZEN") return Snapshot::taken;
  // Any other status ends the command; only the two waiting answers lead to another attempt.
  return Error("UNEXPECTED_QUICK_SNAPSHOT_RESULT");
}

BoardStep handle_board_command(ServiceState& state, ActiveRemoteCommand& active) {
  const BoardCommand& command = active.command;
  // Checked on every step and before the deadline, so a command does not go on for a user who has
  // signed out.
  if (!signed_in_as(state, command.owner)) return Error("AUTH_CHANGED");
  const bool start_like = command.action == "start" || command.action == "reset";
  if (state.now() > active.deadline) {
    if (!start_like) return Error("BOARD_COMMAND_TIMEOUT");
    // For start and reset the timeout message also says what the board was waiting for. If the
    // status request fails, its error is reported instead.
    Result<Json> status = state.pump->request(kStatusCommand);
    if (!status.ok()) return status.error();
    return Error("BOARD_COMMAND_TIMEOUT: " + recognition_pump::engine_start_text(*status));
  }
  if (command.action == "stop") {
    if (Result<Json> stopped = state.pump->request(kStopCommand); !stopped.ok()) return stopped.error();
    mark_board_stopped(state);
    return std::optional<std::string>(kStoppedText);
  }
  if (start_like) return start_or_reset(state, active);
  if (command.action == "calibrate") return calibrate(state, active);
  return Error("UNKNOWN_BOARD_COMMAND");
}

// Completes only when two things have come together: the outcome holds a reference time and the
// status shows the board ready for the next throw. The failures before the 40 ms gap are noticed
// on every call, the others only with a fresh status.
BoardStep complete_remote_reset(ServiceState& state, PendingRemoteReset& pending, core::SteadyTime now) {
  const ActiveRemoteCommand& active = pending.command;
  if (!signed_in_as(state, active.command.owner)) return Error("AUTH_CHANGED");
  if (!state.board_started) return Error(kStoppedDuringReset);
  if (pending.outcome.failure_reason) {
    return Error(localization::compose("Neue Referenz nicht übernommen ({}). Kameraverbindung prüfen.", *pending.outcome.failure_reason));
  }
  if (now - pending.last_status_poll < kResetStatusEvery) return std::optional<std::string>();
  pending.last_status_poll = now;
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return status.error();
  // Evaluated before the outcome but acted on after it, so a board that is ready in the last
  // status still completes although the deadline has passed.
  const bool expired = now > active.deadline;
  if (pending.outcome.reference_time) {
    const board_status::BoardStatePair derived = board_status::derive_board_state(*status, state.local_test);
    if (member(derived.board_state, "readyForNextThrow") == true) {
      // Rounded to whole milliseconds and never negative: 412.6 becomes 413, -3 becomes 0. The
      // elapsed time below counts from the runtime's acceptance, not from the arrival of the
      // command.
      const auto reference = static_cast<long long>(std::llround(std::max(0.0, *pending.outcome.reference_time)));
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - pending.started).count();
      return std::optional<std::string>(localization::compose(
          "Neue Referenz übernommen ({} ms Referenz, bereit nach {} ms). Kameras und Kalibrierung unverändert; "
          "bereit zum Werfen.",
          reference, elapsed));
    }
    if (!expired) return std::optional<std::string>();
    return Error(localization::compose("Neue Referenz übernommen, Board meldet aber keine Wurfbereitschaft ({}).",
                             core::json::string_or(member(*status, "last_result"), "status", std::string(kUnknown))));
  }
  // A recognition error is final only when the runtime has no reset pending and the pump is idle;
  // before that the reference may still arrive.
  if (pending.outcome.recognition_error && member(*status, "reset_pending") != true && !state.pump->busy()) {
    return Error(localization::compose("Neue Referenz nicht übernommen ({}).", *pending.outcome.recognition_error));
  }
  if (!expired) return std::optional<std::string>();
  return Error(kNoFreshFrames);
}

// Taking comes first, so a new stop or reset ends the old command before that one gets another
// step. Without a cloud record no command is taken, and one still active fails at its next step
// with AUTH_CHANGED.
core::Status remote_command_work(ServiceState& state, bool hold_steps) {
  if (state.cloud) {
    if (core::Status taken = take_command(state); !taken.ok()) return taken;
  }
  if (core::Status stepped = step_active(state, hold_steps); !stepped.ok()) return stepped;
  return step_pending_reset(state);
}

}  // namespace orv::service
