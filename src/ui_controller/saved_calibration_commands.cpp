// The arms of the saved calibration's view and of the import of a calibration file of the
// earlier application: the list and one entry's view, the file dialog (shown by the window, the
// worker waiting for the choice), the import and the user's confirmation of its references.
#include "ui_controller/command_arms.h"
#include "ui_controller/results.h"

#include "calibration_view/saved_view.h"
#include "camera_setup/native_config.h"
#include "core/files.h"
#include "diagnostics/status_lines.h"
#include "localization/localization.h"
#include "migration/import.h"
#include "native/native.h"

namespace orv::ui_controller::arms {
namespace {

using core::json::member;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The view of one saved calibration, rendered by a runtime of its own that is released again;
// what fails is part of the view.
core::Result<Json> saved_view(const camera_setup::SavedCalibration& entry, const std::string& profile,
                              const WorkerEnv& env) {
  if (!env.library_path) return core::Error("Bibliothekspfad fehlt");
  core::Result<fs::path> library = env.library_path();
  if (!library.ok()) return library.error();
  core::Result<native::NativeRuntime> runtime = native::NativeRuntime::load(*library);
  if (!runtime.ok()) return runtime.error();
  return calibration_view::load_saved_calibration_view(entry, profile,
                                                       [&](const Json& sent) { return runtime->call(sent); });
}

}  // namespace

Outcome run(command::LoadSavedCalibrations, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> prefs = request(c, {{"command", "preferences_load"}});
  if (!prefs.ok()) return prefs.error();
  const Json& root = member(*prefs, "profile_root");
  if (!root.is_string()) return core::Error("Profilordner fehlt");
  c.profile_root = root.get<std::string>();
  const Json& active = member(*prefs, "active_config");
  const std::optional<std::string> active_path =
      active.is_string() ? std::optional<std::string>(active.get<std::string>()) : std::nullopt;
  core::Result<std::vector<camera_setup::SavedCalibration>> listed = camera_setup::list_calibrations(c.profile_root, active_path);
  if (!listed.ok()) return listed.error();
  c.saved_calibrations = std::move(listed).value();
  c.shown_calibration.reset();
  std::erase_if(c.saved_calibrations, [](const camera_setup::SavedCalibration& e) { return !e.active; });
  c.active_config_text = active_path.value_or("");
  std::vector<std::string> rows;
  for (const camera_setup::SavedCalibration& entry : c.saved_calibrations) {
    rows.push_back(diagnostics::saved_state_label(entry.date, entry.active));
  }
  const bool empty = rows.empty();
  env.post([rows = std::move(rows), empty](WindowView& view) { ui_result::load_saved_calibrations(view, rows, empty); });
  if (!empty) c.pending_commands.push_back(command::ShowSavedCalibration{0});
  return std::string("Gespeicherte Kalibrierungen gelesen");
}

Outcome run(command::ShowSavedCalibration cmd, Ctx& c, const WorkerEnv& env) {
  if (cmd.index < 0 || static_cast<std::size_t>(cmd.index) >= c.saved_calibrations.size()) {
    return core::Error("Kalibrierungsliste erneut laden");
  }
  const camera_setup::SavedCalibration& entry = c.saved_calibrations[static_cast<std::size_t>(cmd.index)];
  core::Result<Json> shown = saved_view(entry, c.profile_root, env);
  c.shown_calibration = shown.ok() ? std::optional<fs::path>(entry.path) : std::nullopt;
  env.post([shown = std::move(shown), index = cmd.index](WindowView& view) {
    ui_result::show_saved_calibration(view, shown, index);
  });
  return std::string("Gespeicherte Kalibrierung angezeigt · Erkennung unverändert");
}

Outcome run(command::ChooseCalibrationFile, Ctx& c, const WorkerEnv& env) {
  if (c.board_running) return core::Error("Board zuerst stoppen");
  // The window shows the dialog on its thread; the worker waits for the choice, as a modal dialog
  // holds its caller. A window that is gone, or a dialog that cannot be shown, closes the slot
  // empty; a window that never answers is given up after a bound (a later answer is dropped).
  auto [answer, chosen] = core::make_oneshot<std::optional<std::string>>();
  auto slot = std::make_shared<core::OneshotSender<std::optional<std::string>>>(std::move(answer));
  // The bound counts from the request, before the window can show (and a test clock pass) it.
  const SteadyTime asked = env.now();
  env.post([slot](WindowView& view) {
    view.choose_file(localization::tr("Kalibrierungsdatei auswählen"), {localization::tr("Orvane Kalibrierung (*.json)")},
                     [slot](std::optional<std::string> path) { slot->send(std::move(path)); });
  });
  slot.reset();
  std::optional<std::optional<std::string>> result;
  while (!result) {
    auto polled = chosen.poll_for(100ms);
    result = std::move(polled.item);
    if (!result && (polled.ended || env.now() - asked >= kFileChoiceWait)) {
      return core::Error("Dateiauswahl konnte nicht geöffnet werden");
    }
  }
  if (*result) env.post([path = **result](WindowView& view) { ui_result::choose_calibration_file(view, path); });
  return std::string("Dateiauswahl beendet");
}

namespace {

Outcome import_chosen_file(const command::ImportCalibration& cmd, Ctx& c, const WorkerEnv& env) {
  if (c.board_running) return core::Error("Bitte das Board zuerst stoppen");
  // Without the account's own folder the import would land relative to the working directory.
  if (c.profile_root.empty() || !fs::path(c.profile_root).is_absolute()) return core::Error("Profilordner fehlt");
  if (!env.library_path) return core::Error("Bibliothekspfad fehlt");
  core::Result<fs::path> library = env.library_path();
  if (!library.ok()) return library.error();
  core::Result<native::NativeEngine> engine = native::NativeEngine::load(*library);
  if (!engine.ok()) return engine.error();
  core::Result<Json> cameras = native::enumerate_cameras(*engine);
  if (!cameras.ok()) return cameras.error();
  core::Result<fs::path> imported = migration::import_profile(cmd.path, fs::path(c.profile_root) / "calibrations", *cameras);
  if (!imported.ok()) return imported.error();
  c.imported_calibration = ImportedCalibration{*imported};
  env.post([config = imported->string(), folder = imported->parent_path().string()](WindowView& view) {
    ui_result::import_calibration(view, config, folder);
  });
  return std::string("Kalibrierung übernommen. Bitte die drei gespeicherten Leerbilder prüfen.");
}

}  // namespace

// The import page shows a refusal where the user asked for the import.
Outcome run(command::ImportCalibration cmd, Ctx& c, const WorkerEnv& env) {
  env.post([](WindowView& view) { ui_result::import_refused(view, ""); });
  Outcome imported = import_chosen_file(cmd, c, env);
  if (!imported.ok()) {
    env.post([text = imported.error().full()](WindowView& view) { ui_result::import_refused(view, text); });
  }
  return imported;
}

Outcome run(command::ConfirmImportedCalibration cmd, Ctx& c, const WorkerEnv& env) {
  if (c.board_running) return core::Error("Board ist aktiv");
  if (!c.imported_calibration || c.imported_calibration->config_path != fs::path(cmd.path)) {
    return core::Error("Bitte die angezeigte Kalibrierung bestätigen");
  }
  core::Result<std::string> text = core::read_file(cmd.path, camera_setup::kMaxConfigBytes);
  if (!text.ok()) return text.error();
  core::Result<Json> document = core::json::parse(*text);
  if (!document.ok()) return document.error();
  if (member(*document, "reference_review") != "REVIEW_REQUIRED" || !member(*document, "source_sha256").is_string()) {
    return core::Error("Bitte zuerst eine Kalibrierung importieren");
  }
  (*document)["reference_review"] = "CONFIRMED_EMPTY";
  const fs::path target(cmd.path);
  if (core::Status written = core::write_file_atomic_via(target, target.parent_path() / "review.tmp",
                                                         json_pretty_text(*document));
      !written.ok()) {
    return written.error();
  }
  core::Result<Json> activated = request(c, {{"command", "activate_calibration"}, {"path", cmd.path}});
  if (!activated.ok()) return activated.error();
  c.active_config_path = cmd.path;
  // The preferences now name an active calibration: the board's start buttons work again, as
  // after a calibration saved by the set-up.
  env.post([path = cmd.path](WindowView& view) { ui_result::confirm_imported_calibration(view, path); });
  return std::string("Leerbilder bestätigt. Das Board kann gestartet werden.");
}

}  // namespace orv::ui_controller::arms
