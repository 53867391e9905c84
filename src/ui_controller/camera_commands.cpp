// The arms that find the cameras (and read the account's settings), bind the three camera slots,
// choose the common mode, turn a camera by 180°, run the camera preview, prepare a set-up or a
// new resolution, and steer the preview dialog.
#include "ui_controller/camera_page.h"
#include "ui_controller/camera_results.h"
#include "localization/text.h"
#include "ui_controller/command_arms.h"

#include "camera_setup/modes.h"
#include "core/files.h"
#include "migration/device_keys.h"
#include "preferences/preferences.h"
#include "preferences/setup_checks.h"
#include "ui_controller/models.h"

#include <fmt/format.h>

namespace orv::ui_controller::arms {
namespace {

using core::json::bool_or;
using core::json::member;
using core::json::string_or;
using core::json::unsigned_value;
using namespace std::chrono_literals;

// Counted from the arming of the automatic calibration, and counted anew by StartPreview if it is
// still armed when the preview starts.
constexpr auto kCalibrateAllDelay = 12s;
constexpr const char* kStopCamerasFirst = "Kameras zuerst stoppen";
// Compared with the generation stored in the preferences; the reset notice appears when the two
// are equal.
constexpr const char* kResetGeneration = "camera-setup-2026-10-16-v1";

Json modes_json(const camera_setup::ModeList& modes) { return Json(modes); }

ui_result::Rotations rotations_of(const preferences::Rotations& r) { return {r[0], r[1], r[2]}; }

// A running preview is stopped first; the scoring board is the user's to stop.
core::Status stop_running_preview(Ctx& c) {
  // board_running is also true during a preview, so preview_mode is what tells the two apart:
  // running without preview_mode means the board is scoring, and that is refused here.
  if (c.board_running && !c.preview_mode) return core::Error(kStopCamerasFirst);
  if (c.board_running && c.preview_mode) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
  }
  return {};
}

// Loads the library for the command that asks; the engine lives in the caller's result and is not
// kept in Ctx. An unset library_path is turned into an error before it would be called.
core::Result<native::NativeEngine> load_engine(const WorkerEnv& env) {
  if (!env.library_path) return core::Error("Bibliothekspfad fehlt");
  core::Result<std::filesystem::path> library = env.library_path();
  if (!library.ok()) return library.error();
  return native::NativeEngine::load(*library);
}

struct OfferedModes {
  camera_setup::ModeList modes;
  bool formats_missing = false;
};

// The modes the three selected cameras share that may be offered.
core::Result<OfferedModes> offered_modes(native::NativeEngine& engine, const Ctx& c) {
  // Reads c.selected_devices and c.camera_selection, so callers must have set both before asking.
  core::Result<CommonModes> common = common_camera_modes(engine, c.selected_devices);
  if (!common.ok()) return common.error();
  camera_setup::ModeList list;
  // An answer without a mode array gives an empty list and no error; the callers decide what an
  // empty list means.
  if (common->modes.is_array()) list.assign(common->modes.begin(), common->modes.end());
  return OfferedModes{camera_setup::selectable_modes(camera_setup::preferred_resolution_modes(list, c.camera_selection)),
                      common->test_mode};
}

// The camera selection of mode `mode` for the selected devices, with the rotations stored for
// them (the builder reads the saved selection from a preferences object).
core::Result<Json> selection_for(const Ctx& c, int mode) {
  // The mode is looked up in c.camera_modes, the list found by the last camera search or
  // selection, so its number has a meaning only for that list.
  return build_camera_selection(modes_json(c.camera_modes), mode, c.selected_devices,
                                      Json{{"cameras", c.camera_selection}});
}

// Size of the preview picture: a 1920 × 1080 selection gives 480 × 270. The division is by whole
// numbers and drops a remainder. If either side is missing, 320 × 180 is used, the quarter of 1280
// × 720.
PreviewSize quarter_of(const Json& selection) {
  const auto width = unsigned_value(member(selection, "width"));
  const auto height = unsigned_value(member(selection, "height"));
  if (!width || !height) return {320, 180};
  return {static_cast<std::uint32_t>(*width / 4), static_cast<std::uint32_t>(*height / 4)};
}

// The selection's whole frame; 0 × 0 when it names no size.
PreviewSize frame_of(const Json& selection) {
  const auto width = unsigned_value(member(selection, "width"));
  const auto height = unsigned_value(member(selection, "height"));
  if (!width || !height) return {};
  return {static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
}

// Clears what a new set-up starts afresh and arms the automatic calibration.
void start_new_setup(Ctx& c, const WorkerEnv& env) {
  // Shared by the resolution change and the set-up. Both may queue a StartPreview, which finds the
  // calibration armed and moves the due time, so that the delay then runs from the cameras' start
  // rather than from this call.
  c.quick_calibration_open = false;
  c.calibration_busy = false;
  c.rotation_fix_done = false;
  c.upside_down = {};
  c.calibrate_all_armed = true;
  c.calibrate_all_due = env.now() + kCalibrateAllDelay;
}

}  // namespace

// Works in two halves: the stored settings are loaded and posted first, then the cameras are
// listed, matched to the saved slots and posted as an inventory. An error in the second half thus
// still leaves the window with its settings.
Outcome run(command::SearchCameras, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> prefs = request(c, {{"command", "preferences_load"}});
  if (!prefs.ok()) return prefs.error();
  c.profile_root = string_or(*prefs, "profile_root");
  c.camera_selection = member(*prefs, "cameras");
  c.active_config_path = string_or(*prefs, "active_config");
  c.auto_start = bool_or(*prefs, "auto_start", true);
  c.consent_required = !preferences::legal_terms_accepted(*prefs);
  c.local_test = false;

  ui_result::StoredSettings settings;
  // Two values are possible: a stored 100 is kept, while anything else, such as 150 or a missing
  // entry, becomes 200.
  settings.settle_ms = member(*prefs, "settle_ms") == 100 ? 100 : 200;
  settings.auto_start = c.auto_start;
  settings.local_test = c.local_test;
  settings.record_reports = bool_or(*prefs, "record_reports", true);
  settings.share_calibration_samples = preferences::calibration_sharing_enabled(*prefs);
  settings.share_correction_samples = preferences::correction_sharing_enabled(*prefs);
  settings.consent_required = c.consent_required;
  settings.auto_realign = bool_or(*prefs, "auto_realign", true);
  settings.adaptive_threshold = bool_or(*prefs, "adaptive_threshold", false);
  bool reset_notice = false;
  // Taken once: the flag is cleared at the first search whose preferences load, so a later search
  // from the camera page does not start the board by itself.
  if (c.auto_start_check_pending) {
    c.auto_start_check_pending = false;
    // After a restart, whether the board is to resume replaces the user's auto start setting: with
    // auto_start true and resume_board false the board stays stopped. Without an active
    // configuration nothing is started in either case.
    const bool follow = c.resume_after_restart ? c.resume_board : c.auto_start;
    c.auto_start_pending = follow && !c.active_config_path.empty();
    c.resume_after_restart = false;
    c.resume_board = false;
    // With no configuration to start from, the window is told that a set-up is needed.
    if (c.active_config_path.empty()) {
      settings.setup_needed = true;
      reset_notice = member(*prefs, "camera_reset_generation") == kResetGeneration;
    }
  }
  // The settings are copied into the closure, so it does not depend on this function's locals when
  // it runs.
  env.post([settings](WindowView& view) { ui_result::search_cameras(view, settings); });

  // If the preferences hold no camera selection, the active configuration serves as one. A file
  // that cannot be read ends the search with an error; one that is read but does not parse is
  // passed over and the selection stays null.
  if (c.camera_selection.is_null() && !c.active_config_path.empty()) {
    core::Result<std::string> text = core::read_file(c.active_config_path, camera_setup::kMaxConfigBytes);
    if (!text.ok()) return text.error();
    if (core::Result<Json> config = core::json::parse(*text); config.ok()) c.camera_selection = std::move(config).value();
  }

  core::Result<native::NativeEngine> engine = load_engine(env);
  if (!engine.ok()) return engine.error();
  core::Result<Json> listed = native::enumerate_cameras(*engine);
  if (!listed.ok()) return listed.error();
  c.camera_devices = *listed;
  // The listing can arrive and still report a failure of its own, so its status is checked apart
  // from the call's result.
  if (member(c.camera_devices, "status") != "OK") {
    return core::Error(localization::compose("Kamerasuche: {}", core::json::write_compact(member(c.camera_devices, "error"))));
  }
  const Json& devices = member(c.camera_devices, "devices");

  // A choice is the device's position in the list plus one, and 0 means that nothing is chosen.
  // This matches the labels below, where entry 0 is the prompt: the first device found is choice
  // 1.
  std::array<std::int32_t, 3> choices{};
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const Json& binding = core::json::element(member(c.camera_selection, "device_bindings"), slot);
    // A saved camera that is not matched leaves its slot at 0 and the search goes on, so the user
    // can fill the gap by hand.
    core::Result<std::string> index = migration::match_saved_devices(binding, c.camera_devices);
    if (!index.ok()) continue;
    if (const std::optional<std::size_t> found = find_camera_by_dshow_index(devices, *index)) {
      choices[slot] = static_cast<std::int32_t>(*found + 1);
    }
  }
  // An incomplete or refused set of three is no error here. It leaves selected_devices empty,
  // which skips the search for common modes below.
  core::Result<std::array<Json, 3>> chosen = camera_setup::check_three_cameras(c.camera_devices, choices);
  c.selected_devices = chosen.ok() ? Json(std::vector<Json>(chosen->begin(), chosen->end())) : Json::array();
  // Emptied before the new query, so that modes of an earlier selection cannot remain if the query
  // is skipped or fails.
  c.camera_modes.clear();
  bool formats_missing = false;
  if (c.selected_devices.size() == 3) {
    if (core::Result<OfferedModes> offered = offered_modes(*engine, c); offered.ok()) {
      c.camera_modes = std::move(offered->modes);
      formats_missing = offered->formats_missing;
    }
  }

  const Json modes = modes_json(c.camera_modes);
  // Rotations that do not parse end the command before the inventory is posted.
  core::Result<preferences::Rotations> rotations = preferences::parse_camera_rotations(c.camera_selection);
  if (!rotations.ok()) return rotations.error();
  ui_result::CameraInventory inventory;
  inventory.config_path = c.active_config_path;
  // The prompt has to stay first, because the choices count the devices from 1.
  inventory.device_labels = {"Kamera auswählen …"};
  for (std::string& label : camera_choice_labels(devices)) inventory.device_labels.push_back(std::move(label));
  inventory.mode_labels = camera_mode_labels(modes, formats_missing);
  inventory.modes = modes;
  // Without a device array the count is 0; the check keeps the size of some other JSON value from
  // being taken for a number of cameras.
  inventory.devices_found = devices.is_array() ? devices.size() : 0;
  inventory.rotations = rotations_of(*rotations);
  inventory.choices = {choices[0], choices[1], choices[2]};
  inventory.selected_mode = static_cast<int>(default_camera_mode_index(modes, c.camera_selection));
  // True when at least one mode may be offered, which requires three matched cameras.
  inventory.selection_saved = !c.camera_modes.empty();
  inventory.reset_notice = reset_notice;
  inventory.formats_missing = formats_missing;
  env.post([inventory = std::move(inventory)](WindowView& view) { ui_result::camera_inventory(view, inventory); });
  return localization::compose("Kamera-Inventar: {}", core::json::write_compact(c.camera_devices));
}

// Binds the three slots to the devices the user picked and works out which modes they share.
// Nothing is saved yet: SaveCameraSetup or StartPreview does that with the mode chosen afterwards.
Outcome run(command::SelectCameras cmd, Ctx& c, const WorkerEnv& env) {
  if (core::Status stopped = stop_running_preview(c); !stopped.ok()) return stopped.error();
  core::Result<std::array<Json, 3>> chosen =
      camera_setup::check_three_cameras(c.camera_devices, {cmd.first, cmd.second, cmd.third});
  if (!chosen.ok()) return chosen.error();
  // Has to be stored before the modes are asked for, since offered_modes takes the devices from c.
  c.selected_devices = Json(std::vector<Json>(chosen->begin(), chosen->end()));
  core::Result<native::NativeEngine> engine = load_engine(env);
  if (!engine.ok()) return engine.error();
  core::Result<OfferedModes> offered = offered_modes(*engine, c);
  if (!offered.ok()) return offered.error();
  c.camera_modes = std::move(offered->modes);
  // The window is updated before the error is returned, because the error on its own would not
  // reach select_cameras.
  if (c.camera_modes.empty()) {
    env.post([](WindowView& view) { ui_result::select_cameras(view); });
    return core::Error(
        "Kein gemeinsamer Kameramodus gefunden. Bitte die Gerätezuordnung und unterstützten Auflösungen prüfen.");
  }
  const Json modes = modes_json(c.camera_modes);
  // The keys are collected in slot order, so the rotations come back in the order of the new slots
  // and are looked up by device instead of by the old slot.
  Json keys = Json::array();
  for (const Json& device : c.selected_devices) {
    core::Result<std::string> key = camera_setup::device_key(device);
    if (!key.ok()) return key.error();
    keys.push_back(*key);
  }
  core::Result<preferences::Rotations> rotations = preferences::rotations_for_devices(c.camera_selection, keys);
  if (!rotations.ok()) return rotations.error();
  // Everything shown is computed here and moved or copied into the closure, which therefore does
  // not touch c from the window's side.
  env.post([labels = camera_mode_labels(modes, offered->formats_missing), modes,
            rotations = rotations_of(*rotations),
            selected = static_cast<int>(default_camera_mode_index(modes, c.camera_selection)),
            missing = offered->formats_missing](WindowView& view) {
    ui_result::select_cameras_2(view, labels, modes, rotations, selected, missing);
  });
  return std::string("Kameramodi bereit");
}

Outcome run(command::SaveCameraSetup cmd, Ctx& c, const WorkerEnv& env) {
  // Refuses during a preview as well, unlike the commands that call stop_running_preview.
  if (c.board_running) return core::Error(kStopCamerasFirst);
  core::Result<Json> selection = selection_for(c, cmd.mode);
  if (!selection.ok()) return selection.error();
  core::Result<Json> saved = request(c, {{"command", "preferences_save"}, {"config", *selection}});
  if (!saved.ok()) return saved.error();
  // The selection is taken from the reply, not from what was sent, so c holds what the preferences
  // now contain.
  c.camera_selection = member(*saved, "cameras");
  env.post([path = string_or(*saved, "active_config")](WindowView& view) { ui_result::save_camera_setup(view, path); });
  return std::string("Kameraeinstellungen gespeichert");
}

// Turns one camera by 180° and saves at once. The preview, if it was running, is stopped before
// the save and started again through the command queue.
Outcome run(command::RotateCamera cmd, Ctx& c, const WorkerEnv& env) {
  if (cmd.camera < 0 || cmd.camera > 2) return core::Error("Kamera ungültig");
  if (c.board_running && !c.preview_mode) return core::Error("Board zuerst stoppen");
  // Selection and rotations are checked before the preview is stopped, so an invalid mode leaves
  // the preview running.
  core::Result<Json> selection = selection_for(c, cmd.mode);
  if (!selection.ok()) return selection.error();
  core::Result<preferences::Rotations> rotations = preferences::parse_camera_rotations(*selection);
  if (!rotations.ok()) return rotations.error();
  // The subtraction below toggles the angle: 0 becomes 180 and 180 becomes 0. All three angles are
  // then written back, so the other two cameras keep theirs.
  const auto camera = static_cast<std::size_t>(cmd.camera);
  (*rotations)[camera] = 180 - (*rotations)[camera];
  (*selection)["camera_rotations"] = Json::array({(*rotations)[0], (*rotations)[1], (*rotations)[2]});
  bool restart_preview = false;
  if (c.board_running && c.preview_mode) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
    restart_preview = true;
  }
  core::Result<Json> saved = request(c, {{"command", "preferences_save"}, {"config", *selection}});
  if (!saved.ok()) return saved.error();
  c.camera_selection = member(*saved, "cameras");
  c.active_config_path = string_or(*saved, "active_config");
  // A pending start, calibration, queued command or quick snapshot was meant for the picture
  // before the turn, so all four are dropped.
  c.auto_start_pending = false;
  c.calibrate_all_armed = false;
  c.pending_commands.clear();
  c.quick_snapshot_due.reset();
  env.post([path = c.active_config_path, r = rotations_of(*rotations)](WindowView& view) {
    ui_result::rotate_camera(view, path, r);
  });
  // Must come after pending_commands was cleared, or the restart would be thrown away with the old
  // commands.
  if (restart_preview) c.pending_commands.push_back(command::StartPreview{cmd.mode});
  // The active configuration in the reply decides the wording: if one is named, its calibration
  // applies again; if it is empty, the user is asked to calibrate.
  if (!c.active_config_path.empty()) {
    return localization::compose("Kamera {}: {}° gespeichert · Kalibrierung wieder aktiv", cmd.camera + 1,
                                 (*rotations)[camera]);
  }
  return localization::compose("Kamera {}: {}° gespeichert · bitte neu kalibrieren", cmd.camera + 1, (*rotations)[camera]);
}

// Saves the chosen selection and then runs the cameras without scoring. The state in c changes to
// a running preview after the service has accepted preview_start, so a refusal leaves both flags
// as they were.
Outcome run(command::StartPreview cmd, Ctx& c, const WorkerEnv& env) {
  if (core::Status stopped = stop_running_preview(c); !stopped.ok()) return stopped.error();
  core::Result<Json> selection = selection_for(c, cmd.mode);
  if (!selection.ok()) return selection.error();
  // Comes before the first request, which needs the service to answer.
  if (core::Status started = ensure_service(c, env); !started.ok()) return started.error();
  core::Result<Json> saved = request(c, {{"command", "preferences_save"}, {"config", *selection}});
  if (!saved.ok()) return saved.error();
  c.camera_selection = member(*saved, "cameras");
  // Posted before preview_start is sent, so the window has the saved path even if the preview is
  // then refused.
  env.post([path = string_or(*saved, "active_config")](WindowView& view) { ui_result::start_preview(view, path); });
  core::Result<Json> previewing = request(c, {{"command", "preview_start"}, {"config", *selection}});
  if (!previewing.ok()) return previewing.error();
  // Restarts the delay but does not arm: a preview opened outside a set-up triggers no automatic
  // calibration from here.
  if (c.calibrate_all_armed) c.calibrate_all_due = env.now() + kCalibrateAllDelay;
  c.preview_size = quarter_of(*selection);
  c.frame_size = frame_of(*selection);
  // Set as a pair; board_running alone would mean a scoring board to the other commands.
  c.board_running = true;
  c.preview_mode = true;
  env.post([size = c.preview_size](WindowView& view) {
    ui_result::start_preview_2(view, static_cast<int>(size.width), static_cast<int>(size.height));
  });
  return std::string("Kameravorschau aktiv · keine Wertung");
}

// Stops whatever runs, the scoring board included, and leaves saving and starting to the queued
// StartPreview.
Outcome run(command::ChangeResolution cmd, Ctx& c, const WorkerEnv& env) {
  start_new_setup(c, env);
  if (c.board_running) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
  }
  c.pending_commands.push_back(command::StartPreview{cmd.mode});
  env.post([](WindowView& view) { ui_result::change_resolution(view); });
  return std::string("Auflösung geändert · Kameras starten neu und kalibrieren automatisch");
}

Outcome run(command::PrepareSetupCameras cmd, Ctx& c, const WorkerEnv& env) {
  start_new_setup(c, env);
  // Three cases: a scoring board is stopped and a preview queued, a stopped board gets a preview
  // queued, and a running preview is kept with nothing queued. In the last case the due time set
  // by start_new_setup stands.
  if (c.board_running && !c.preview_mode) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
    c.pending_commands.push_back(command::StartPreview{cmd.mode});
  } else if (!c.board_running) {
    c.pending_commands.push_back(command::StartPreview{cmd.mode});
  }
  env.post([](WindowView& view) { ui_result::prepare_setup_cameras(view); });
  return std::string("Einrichtung: Kameras werden vorbereitet");
}

// Corrects cameras found upside down, saves the result and restarts the preview in one go, without
// the queue. It works on a copy, so c.camera_selection is unchanged if an earlier step fails.
Outcome run(command::ApplyCameraConfig, Ctx& c, const WorkerEnv& env) {
  Json selection = c.camera_selection;
  core::Result<preferences::Rotations> rotations = preferences::parse_camera_rotations(selection);
  if (!rotations.ok()) return rotations.error();
  // Flips the marked cameras and leaves the rest: rotations 0, 0, 180 with the second camera
  // marked become 0, 180, 180.
  for (std::size_t i = 0; i < 3; ++i) {
    if (c.upside_down[i]) (*rotations)[i] = 180 - (*rotations)[i];
  }
  selection["camera_rotations"] = Json::array({(*rotations)[0], (*rotations)[1], (*rotations)[2]});
  if (c.board_running) {
    if (core::Status stopped = stop_cameras(c); !stopped.ok()) return stopped.error();
  }
  core::Result<Json> saved = request(c, {{"command", "preferences_save"}, {"config", selection}});
  if (!saved.ok()) return saved.error();
  c.camera_selection = member(*saved, "cameras");
  const std::string active = string_or(*saved, "active_config");
  // Starts from the selection in the save reply, so the preview runs with what was stored.
  core::Result<Json> previewing = request(c, {{"command", "preview_start"}, {"config", c.camera_selection}});
  if (!previewing.ok()) return previewing.error();
  c.preview_size = quarter_of(c.camera_selection);
  c.frame_size = frame_of(c.camera_selection);
  c.board_running = true;
  c.preview_mode = true;
  // Armed again because the turned pictures need a new calibration, with the full delay counted
  // from this start.
  c.calibrate_all_armed = true;
  c.calibrate_all_due = env.now() + kCalibrateAllDelay;
  const std::vector<std::string> cameras = camera_slot_labels(c.upside_down);
  // The labels are joined first and passed as one argument, so the same sentence serves one, two
  // or three cameras.
  const std::string message = localization::compose(
      "{} stand auf dem Kopf · automatisch um 180° gedreht und gespeichert · Kalibrierung läuft neu …",
      fmt::format("{}", fmt::join(cameras, ", ")));
  env.post([active, message, r = rotations_of(*rotations), size = c.preview_size](WindowView& view) {
    ui_result::apply_camera_config(view, active, message, r, static_cast<int>(size.width),
                                   static_cast<int>(size.height));
  });
  return message;
}

Outcome run(command::SetPreviewCamera cmd, Ctx& c, const WorkerEnv& env) {
  c.preview_camera = cmd.index;
  c.preview_frozen = false;
  c.preview_hold = false;
  // Dates the last fetch five seconds back, so that a refresh interval up to that length counts as
  // elapsed and the new camera's picture does not have to wait for it.
  c.last_preview_fetch = env.now() - 5s;
  env.post([](WindowView& view) { ui_result::set_preview_camera(view); });
  return std::string("Kameraansicht geändert");
}

// Clears preview_frozen both when holding and when releasing, so the frozen state is decided anew
// after each change.
Outcome run(command::HoldPreviewImage cmd, Ctx& c, const WorkerEnv& env) {
  c.preview_hold = cmd.hold;
  c.preview_frozen = false;
  env.post([hold = cmd.hold](WindowView& view) { ui_result::hold_preview_image(view, hold); });
  return std::string("Kameraansicht geändert");
}

}  // namespace orv::ui_controller::arms
