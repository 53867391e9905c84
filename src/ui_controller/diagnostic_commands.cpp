// The arms that collect material about the recognition and show where it is: the diagnostic
// bundle, the dump, the round reports and the administrator's analysis; folders open in the
// desktop's file manager.
#include "ui_controller/command_arms.h"
#include "localization/text.h"
#include "ui_controller/results.h"

#include <fmt/format.h>

namespace orv::ui_controller::arms {
namespace {

using core::json::member;
namespace fs = std::filesystem;

// Opens `path` in the file manager. When none can be started, or the one started opened nothing,
// `not_opened` (if any) runs on the UI thread with the path, so that the window names it.
core::Status open_folder(const WorkerEnv& env, const std::string& path,
                         void (*not_opened)(WindowView&, const std::string&) = nullptr) {
  if (!env.launch) return core::Error("Kein Programm zum Öffnen");
  LaunchFailed failed;
  if (not_opened != nullptr) {
    failed = [window = env.window, path, not_opened](const core::Error&) {
      if (window) window->post([path, not_opened](WindowView& view) { not_opened(view, path); });
    };
  }
  core::Status started = env.launch(path, failed);
  if (!started.ok() && failed) failed(started.error());
  return started;
}

}  // namespace

Outcome run(command::ExportDiagnostics, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply =
      request(c, {{"command", "diagnostics_export"}, {"ui_cpu", c.ui_cpu ? Json(*c.ui_cpu) : Json(nullptr)}});
  if (!reply.ok()) return reply.error();
  core::Result<std::string> path = required_text(*reply, "path", "Exportpfad fehlt");
  if (!path.ok()) return path.error();
  // "Datei im Ordner zeigen" opens what the help page now names.
  c.last_dump_file = fs::path(*path);
  env.post([path = *path](WindowView& view) { ui_result::export_diagnostics(view, path); });
  return std::string("Diagnose exportiert");
}

Outcome run(command::SaveDump, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "dump_save"}});
  if (!reply.ok()) return reply.error();
  core::Result<std::string> path = required_text(*reply, "path", "Exportpfad fehlt");
  if (!path.ok()) return path.error();
  c.last_dump_file = fs::path(*path);
  env.post([path = *path, frames = core::json::unsigned_value(member(*reply, "frames")),
            images = core::json::unsigned_value(member(*reply, "images"))](WindowView& view) {
    ui_result::save_dump(view, path, frames, images);
  });
  return std::string("Dump gespeichert");
}

Outcome run(command::ShowDiagnosticsFile, Ctx& c, const WorkerEnv& env) {
  std::error_code ec;
  const fs::file_status status = c.last_dump_file ? fs::status(*c.last_dump_file, ec) : fs::file_status();
  if (!c.last_dump_file || ec || !fs::exists(status)) return core::Error("Zuerst Diagnose exportieren");
  // A folder opens itself; a file opens the folder that holds it.
  const fs::path target = fs::is_directory(status) ? *c.last_dump_file : c.last_dump_file->parent_path();
  if (core::Status opened = open_folder(env, target.string(), ui_result::diagnostics_folder_not_opened); !opened.ok()) {
    return opened.error();
  }
  return std::string("Diagnoseordner geöffnet");
}

Outcome run(command::OpenRoundReports, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "round_reports"}});
  if (!reply.ok()) return reply.error();
  core::Result<std::string> path = required_text(*reply, "path", "Berichtsordner fehlt");
  if (!path.ok()) return path.error();
  // The line of an attempt before goes; it comes back when this one opens nothing either.
  env.post([](WindowView& view) { ui_result::round_reports_not_opened(view, std::string()); });
  if (core::Status opened = open_folder(env, *path, ui_result::round_reports_not_opened); !opened.ok()) {
    return opened.error();
  }
  return std::string("Lokale Rundenberichte geöffnet");
}

Outcome run(command::ExportAnalysis, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "analysis_export"}});
  if (!reply.ok()) return reply.error();
  const Json& zip = member(*reply, "zip");
  const Json& path = member(*reply, "path");
  if (!zip.is_string() && !path.is_string()) return core::Error("Analysepfad fehlt");
  const std::string folder = zip.is_string() ? zip.get<std::string>() : path.get<std::string>();
  c.last_dump_file = fs::path(folder);
  const std::string message =
      localization::compose("Analyse gespeichert: {} Ereignisse, {} Dateien, {} ausgelassen. {}",
                  core::json::write_compact(member(*reply, "events")), core::json::write_compact(member(*reply, "files")),
                  core::json::write_compact(member(*reply, "omitted")),
                  core::json::string_or(*reply, "zip_error", "ZIP bereit; analysis.html im Analyseordner öffnen."));
  env.post([folder, message](WindowView& view) { ui_result::export_analysis(view, folder, message); });
  if (path.is_string()) {
    if (core::Status opened = open_folder(env, path.get<std::string>()); !opened.ok()) return opened.error();
  }
  return std::string("Adminanalyse exportiert");
}

}  // namespace orv::ui_controller::arms
