// The arms that start, stop, restart and reset the board, store the start behaviour and decide
// a capture under review.
#include "ui_controller/camera_page.h"
#include "ui_controller/command_arms.h"
#include "ui_controller/interrupted_visit.h"
#include "ui_controller/recognition_poll.h"
#include "ui_controller/results.h"
#include "ui_controller/status_updates.h"

#include "board_status/start_refusals.h"
#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"
#include "core/files.h"
#include "localization/text.h"
#include "migration/device_keys.h"

#include <cstdio>
#include <filesystem>
#include <utility>

namespace orv::ui_controller::arms {
namespace {

namespace fs = std::filesystem;
using core::json::member;

constexpr const char* kUnreadableCalibration =
    "Die Kalibrierung des Boards ist nicht lesbar · unter Einrichten neu kalibrieren oder eine Kalibrierung importieren";
using core::json::unsigned_value;

bool supported_lens_pipeline(const Json& value) {
  return value == "RAW" || value == "OPENCV_PINHOLE_V1" || value == "OPENCV_LENS_HOMOGRAPHY_V1";
}

// The board's configuration as the service receives it: confirmed references, a supported lens
// pipeline, references made absolute against the configuration's canonical folder.
core::Result<Json> board_configuration(const std::string& path) {
  core::Result<std::string> text = core::read_file(path, camera_setup::kMaxConfigBytes);
  core::Result<Json> document = text.ok() ? core::json::parse(*text) : core::Result<Json>(text.error());
  if (!document.ok()) {
    // The user learns what to do; the file and the system's reason go to the log.
    std::fprintf(stderr, "board start: %s\n", document.error().full().c_str());
    return core::Error(kUnreadableCalibration);
  }
  if (member(*document, "reference_review") != "CONFIRMED_EMPTY") {
    return core::Error("Die gespeicherten Referenzen sind nicht als leer bestätigt.");
  }
  if (!supported_lens_pipeline(member(*document, "lens_pipeline"))) {
    return core::Error("Dieses Linsenprofil ist nicht unterstützt.");
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    std::fprintf(stderr, "board start: %s: %s\n", path.c_str(), ec.message().c_str());
    return core::Error(kUnreadableCalibration);
  }
  const fs::path base = canonical.parent_path();
  Json& references = (*document)["references"];
  if (!references.is_array()) return core::Error("Referenzen fehlen");
  for (Json& reference : references) {
    if (!reference.is_string()) return core::Error("Ungültiger Referenzpfad");
    const fs::path given(reference.get<std::string>());
    if (given.is_relative()) reference = (base / given).string();
  }
  return document;
}

// The found cameras' rows (1-based, as the tiles' drop-downs count them) of the cameras the board's
// configuration binds to its three slots; 0 for a slot whose camera is not among the found ones.
std::array<int, 3> running_camera_rows(const Json& config, const Json& camera_devices) {
  std::array<int, 3> rows{};
  for (std::size_t slot = 0; slot < rows.size(); ++slot) {
    const Json& binding = core::json::element(member(config, "device_bindings"), slot);
    core::Result<std::string> index = migration::match_saved_devices(binding, camera_devices);
    if (!index.ok()) continue;
    if (const std::optional<std::size_t> found = find_camera_by_dshow_index(member(camera_devices, "devices"), *index)) {
      rows[slot] = static_cast<int>(*found + 1);
    }
  }
  return rows;
}

// The tiles' drop-downs show the cameras the board runs on. A choice made there since the cameras
// were saved is not what runs (the calibration belongs to the saved cameras): it goes back, and the
// camera page says why and how another camera is taken.
void show_running_cameras(WindowView& view, const std::array<int, 3>& rows) {
  static const char* const kChoices[] = {"camera_choice_1", "camera_choice_2", "camera_choice_3"};
  std::string slots;
  for (std::size_t slot = 0; slot < rows.size(); ++slot) {
    if (rows[slot] == 0 || view.get_int(kChoices[slot]) == rows[slot]) continue;
    view.set(kChoices[slot], rows[slot]);
    if (!slots.empty()) slots += ", ";
    slots += std::to_string(slot + 1);
  }
  if (slots.empty()) return;
  view.set("camera_message",
           localization::compose("Kamerawahl nicht übernommen: Das Board läuft mit den gespeicherten Kameras, für die es "
                                 "kalibriert ist (Kamera {}). Eine andere Kamera: Board stoppen, wählen und mit "
                                 "»Board kalibrieren« neu einrichten.",
                                 slots));
}

}  // namespace

Outcome run(command::StartBoard cmd, Ctx& c, const WorkerEnv& env) {
  c.auto_start_pending = false;
  c.last_poll_result = nullptr;
  c.cloud_darts = nullptr;
  c.visit_darts = Json::array();
  core::Result<Json> config = board_configuration(cmd.config);
  if (!config.ok()) return config.error();
  if (core::Status started = ensure_service(c, env); !started.ok()) return started.error();
  const auto width = unsigned_value(member(*config, "width"));
  const auto height = unsigned_value(member(*config, "height"));
  core::Result<Json> reply = request(c, {{"command", "start"}, {"config", *config}, {"local_test", cmd.local_test}});
  // A refusal code of the service's checks reads as the sentence that says what to do.
  if (!reply.ok()) return core::Error(board_status::start_refusal_text(reply.error().full()));
  withdraw_reference_refusal(c, env);
  // A configuration without its camera size still started; the pictures then take the usual
  // quarter of 1280 × 720.
  const bool sized = width && height && *width > 0 && *height > 0;
  c.preview_size = sized ? PreviewSize{static_cast<std::uint32_t>(*width / 4), static_cast<std::uint32_t>(*height / 4)}
                         : PreviewSize{320, 180};
  c.frame_size = sized ? PreviewSize{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)}
                       : PreviewSize{};
  c.board_running = true;
  c.all_cameras_live = false;
  c.preview_mode = false;
  c.last_status_texts = {};
  // The service looked for a visit the stop interrupted: its status comes before the board's first
  // poll, so the window knows of that check before the recognition says it is ready.
  c.cloud_status_now = true;
  const double aspect = sized ? static_cast<double>(*width) / static_cast<double>(*height) : 1280.0 / 720.0;
  // The run before's round is not this run's: its cards would wait for a confirmation that this
  // run never reports (the station ends or goes on with that visit by itself).
  ui_status::Round empty;
  empty.labels = {"—", "—", "—"};
  empty.summary = empty.detail = "—";
  const std::array<int, 3> running = running_camera_rows(*config, c.camera_devices);
  if (std::all_of(running.begin(), running.end(), [](int row) { return row > 0; })) {
    if (core::Result<std::array<Json, 3>> chosen = camera_setup::check_three_cameras(c.camera_devices, running); chosen.ok()) {
      c.selected_devices = Json(std::vector<Json>(chosen->begin(), chosen->end()));
    }
  }
  env.post([aspect, empty, running, failure = std::exchange(c.shown_failure, std::string())](WindowView& view) {
    ui_result::start_board(view, aspect, failure);
    ui_status::round(view, empty);
    show_running_cameras(view, running);
  });
  return core::json::write_compact(*reply);
}

Outcome run(command::StopBoard, Ctx& c, const WorkerEnv& env) {
  // A stop also cancels a pending automatic start (one left by a calibration just saved), which
  // would otherwise start the board again by itself.
  c.pending_commands.clear();
  c.auto_start_pending = false;
  if (c.service) {
    core::Result<Json> reply = request(c, {{"command", "stop"}});
    if (!reply.ok()) return reply.error();
  }
  c.board_running = false;
  c.preview_mode = false;
  env.post([](WindowView& view) { ui_result::stop_board(view); });
  return std::string("Kameras gestoppt");
}

Outcome run(command::RestartBoard, Ctx& c, const WorkerEnv& env) {
  c.auto_start_pending = false;
  if (!c.service) return core::Error("Board zuerst starten");
  core::Result<Json> reply = request(c, {{"command", "restart"}});
  if (!reply.ok()) return reply.error();
  c.board_running = true;
  c.all_cameras_live = false;
  c.last_status_texts = {};
  env.post([](WindowView& view) { ui_result::restart_or_reset_reference(view); });
  return std::string("Neustart · aktuelles Leerbild wird geprüft. Bitte Pfeile entfernen.");
}

Outcome run(command::ResetReference, Ctx& c, const WorkerEnv& env) {
  c.auto_start_pending = false;
  if (!c.service) return core::Error("Board zuerst starten");
  core::Result<Json> reply = request(c, {{"command", "reset_reference"}, {"user_requested", true}});
  if (!reply.ok()) {
    note_reference_refusal(c, reply.error().full());
    return reply.error();
  }
  withdraw_reference_refusal(c, env);
  c.last_poll_result = nullptr;
  c.last_status_texts = {};
  c.camera_diagnostics.reset();
  env.post([](WindowView& view) { ui_result::restart_or_reset_reference(view); });
  return std::string("Reset · aktuelle Kamerabilder werden als neue Referenz übernommen");
}

Outcome run(command::ResetAll, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "reset_all"}});
  if (!reply.ok()) return reply.error();
  c.board_running = false;
  c.preview_mode = false;
  c.auto_start_pending = false;
  c.active_config_path.clear();
  c.camera_selection = nullptr;
  env.post([](WindowView& view) { ui_result::reset_all(view); });
  c.camera_search_pending = true;
  c.auto_start_check_pending = true;
  return std::string("Alles zurückgesetzt · bitte das Board neu einrichten");
}

Outcome run(command::SaveStartBehaviour cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply =
      request(c, {{"command", "workflow_save"}, {"auto_start", cmd.auto_start}, {"local_test", cmd.local_test}});
  if (!reply.ok()) {
    // The screen moved its switch at once: a refused save puts it back.
    env.post([auto_start = c.auto_start, local_test = c.local_test](WindowView& view) {
      view.set("auto_start_board", auto_start);
      view.set("local_test", local_test);
    });
    return reply.error();
  }
  c.auto_start = cmd.auto_start;
  c.local_test = cmd.local_test;
  if (!cmd.auto_start) c.auto_start_pending = false;
  env.post([cmd](WindowView& view) {
    view.set("auto_start_board", cmd.auto_start);
    view.set("local_test", cmd.local_test);
  });
  return std::string("Startverhalten gespeichert");
}

Outcome run(command::ReviewCapture cmd, Ctx& c, const WorkerEnv&) {
  core::Result<Json> reply = request(c, {{"command", "transport_review"}, {"key", cmd.key}, {"action", cmd.action}});
  if (!reply.ok()) return reply.error();
  return std::string("Aufnahme geprüft");
}

Outcome run(command::AnswerInterruptedVisit cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "interrupted_visit"}, {"action", cmd.action}});
  if (!reply.ok()) return reply.error();
  // The banner goes: a taken answer says in the station's notice what became of the visit, one
  // the station did not take as given says why on the note line.
  InterruptedVisitAnswer answer = interrupted_visit_answer(*reply, cmd.action);
  env.post([answer](WindowView& view) {
    view.set("interrupted_visit_text", std::string());
    if (answer.taken) view.set("visit_decision_pending", false);
    view.set(answer.taken ? "station_notice_text" : "play_note_text", answer.text);
  });
  return std::move(answer.text);
}

}  // namespace orv::ui_controller::arms
