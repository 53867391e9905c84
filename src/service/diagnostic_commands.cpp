/*
 * Gathers the runtime's status, the cloud part and the service's own state into a diagnosis
 * document, which is then returned, written as a bundle or exported for analysis. The kind decides
 * the content: Analysis gets the least, Dump adds transport and timing, and Diagnostics adds media
 * and remote commands to those. A failing part ends the command, so a bundle or export starts only
 * once the document is complete. Files go to the profile of the cloud snapshot's owner. The
 * recording and inspect commands do not call the runtime themselves but return a Forward for the
 * caller to send.
 */
#include "service/diagnostic_commands.h"

#include "analysis/export.h"
#include "core/files.h"
#include "diagnostic_bundle/bundle.h"
#include "diagnostics/diagnosis_document.h"
#include "journal/queries.h"
#include "media/media_state.h"
#include "preferences/administrator.h"
#include "preferences/preferences.h"
#include "remote_control/board_commands.h"
#include "service/board_run.h"
#include "service/cloud_status.h"
#include "service/service_commands.h"

#include <unistd.h>

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

// A diagnostic bundle of the runtime's state with `document`, in the profile's diagnostics.
Result<Json> write_bundle(ServiceState& state, const fs::path& profile, const Json& document) {
  recognition_pump::RecognitionPump& pump = *state.pump;
  // The bundle writer can send further runtime commands through this function. It holds the pump
  // by reference, so it must not be kept beyond the pump's life.
  const diagnostic_bundle::RuntimeAccess runtime = [&pump](const Json& command) { return pump.request(command); };
  return diagnostic_bundle::write_bundle(runtime, profile, document, *state.clock);
}

// The CPU snapshot with the runtime's own figures under "engine": taken anew when due for the
// diagnostics commands, else the last one.
Json load_block(ServiceState& state, const Json& status, DiagnosisKind kind) {
  Json load = kind == DiagnosisKind::Diagnostics ? state.cpu_load.refreshed(state.now())
                                                 : state.cpu_load.kept_or_first(state.now());
  if (!load.is_object()) load = Json::object();  // no snapshot (yet): the runtime's figures alone
  load["engine"] = diagnostics::finite_copy(member(status, "perf"));
  return load;
}

Result<Json> remote_commands(ServiceState& state, const delivery::CloudState& cloud) {
  Json listed = Json::array();
  // Without a board command table the list is empty, not an error; with one, it is limited to the
  // snapshot's owner.
  if (!state.board_commands) return listed;
  Result<std::vector<remote_control::RecentCommand>> recent = remote_control::recent_commands(*state.board_commands, cloud.owner);
  if (!recent.ok()) return recent.error();
  for (const remote_control::RecentCommand& command : *recent) listed.push_back(command.to_json());
  return listed;
}

// The diagnosis document of `kind`: the runtime's status, the cloud part and the service's
// additions. Errors: the runtime's, the journal's, the board command table's.
Result<Json> diagnosis(ServiceState& state, const delivery::CloudState& cloud, DiagnosisKind kind) {
  // One status reply feeds all the runtime parts below, so they describe the same moment. Asking
  // again per part could mix figures of different states.
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return status.error();
  Result<Json> cloud_part = diagnosis_cloud_part(state, cloud, kind);
  if (!cloud_part.ok()) return cloud_part.error();
  Json document = diagnostics::diagnosis_document(*status, state.service_config, *cloud_part, *state.clock);
  if (kind != DiagnosisKind::Analysis) document["transport_review"] = state.transport_review;
  document["round_reports"] = diagnostics::finite_copy(member(*status, "round_reports"));
  document["load"] = load_block(state, *status, kind);
  if (kind != DiagnosisKind::Analysis) {
    // The runtime's timing of its latest result, and that of the last detection the service took.
    document["runtime_timing"] = diagnostics::finite_copy(member(member(*status, "last_result"), "runtime_timing"));
    document["recognition_timing"] = diagnostics::finite_copy(member(state.last_detection, "runtime_timing"));
  }
  // Only this kind reads the command table, so a failure there cannot spoil a dump or an analysis.
  if (kind == DiagnosisKind::Diagnostics) {
    Result<Json> commands = remote_commands(state, cloud);
    if (!commands.ok()) return commands.error();
    document["remote_commands"] = std::move(commands).value();
  }
  return document;
}

}  // namespace

Result<Json> diagnosis_cloud_part(ServiceState& state, const delivery::CloudState& cloud, DiagnosisKind kind) {
  Json part = state.cloud ? cloud_status_document(*state.cloud, state.now()) : Json::object();
  // The keys added below need an object; assigning by key to an array or a text would throw.
  if (!part.is_object()) part = Json::object();
  // Analysis leaves before the journal is read, so for this kind the function returns no error.
  if (kind == DiagnosisKind::Analysis) return part;
  part["journal_recovery"] = state.journal_recovery;
  Result<journal::TransportStats> transport = journal::transport_stats(*state.journal, cloud.owner, cloud.board_id);
  if (!transport.ok()) return transport.error();
  part["transport"] = transport->to_json();
  if (kind == DiagnosisKind::Diagnostics) {
    // The key is present even without a cloud session, with null as its value.
    part["media"] = state.cloud ? media::status_json(*state.media, state.now()) : Json(nullptr);
  }
  return part;
}

Result<Json> diagnostics(ServiceState& state, const Json& request, const delivery::CloudState& cloud, bool exported) {
  Result<Json> document = diagnosis(state, cloud, DiagnosisKind::Diagnostics);
  if (!document.ok()) return document.error();
  const Json& ui_cpu = member(request, "ui_cpu");
  // The figure comes from the request, and anything but a number is ignored, so the text "12" adds
  // no field. Writing into "load" relies on load_block having made it an object.
  if (ui_cpu.is_number()) (*document)["load"]["application_percent_of_one_core"] = ui_cpu.get<double>();
  (*document)["hosting"] = {{"process_id", static_cast<std::int64_t>(::getpid())},
                            {"mode", state.sink.hosting() == Hosting::StdioDiagnostic ? "stdio_diagnostic"
                                                                                       : "single_process"}};
  // Without export the document itself is the reply, and neither profile nor folder is touched.
  if (!exported) return document;
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  // A folder that cannot be created ends the command before the bundle is begun.
  if (core::Status created = core::create_folder(*profile / "diagnostics"); !created.ok()) return created.error();
  return write_bundle(state, *profile, *document);
}

// The Dump kind takes the kept CPU snapshot instead of a due new one, and leaves out media and
// remote commands.
Result<Json> dump_save(ServiceState& state, const delivery::CloudState& cloud) {
  Result<Json> document = diagnosis(state, cloud, DiagnosisKind::Dump);
  if (!document.ok()) return document.error();
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  return write_bundle(state, *profile, *document);
}

Result<Json> round_reports(ServiceState& state, const delivery::CloudState& cloud) {
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  const fs::path folder = *profile / "round-reports";
  // The folder is created before the reply names it, so the path exists even if no report has been
  // written yet.
  if (core::Status created = core::create_folder(folder); !created.ok()) return created.error();
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return status.error();
  // Turning the path into text can fail, and that error is returned instead of a reply without a
  // usable path.
  Result<std::string> path = path_text(folder);
  if (!path.ok()) return path.error();
  return Json{{"path", *path}, {"recorder", member(*status, "round_reports")}};
}

Result<Json> analysis_export(ServiceState& state, const delivery::CloudState& cloud) {
  if (!preferences::is_administrator(cloud.owner)) return Error(kAnalysisAdministratorOnly);
  // Both refusals come before the first runtime request, so a refused export costs the runtime
  // nothing.
  if (state.board_started) return Error(kAnalysisStopFirst);
  Result<Json> document = diagnosis(state, cloud, DiagnosisKind::Analysis);
  if (!document.ok()) return document.error();
  // The motion data comes from a second request after the status, so it may be slightly newer than
  // the document. Both must have arrived before the export begins.
  Result<Json> motion = state.pump->request({{"command", "motion_dump"}});
  if (!motion.ok()) return motion.error();
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  return analysis::export_analysis(*profile, cloud.owner, *document, *motion, *state.clock);
}

CommandOutcome analysis_record(const Json& request, const delivery::CloudState& cloud) {
  if (!preferences::is_administrator(cloud.owner)) return Result<Json>(Error(kAnalysisAdministratorOnly));
  // A request without "enabled" sends false, so recording is switched on only when asked for
  // explicitly. The administrator check above applies to switching off as well.
  Json command = {{"command", "analysis_record"}, {"enabled", core::json::bool_or(request, "enabled", false)}};
  return Forward{std::move(command), nullptr};
}

Result<Json> classic_api_check(ServiceState& state) {
  // The path is fixed and the reply is awaited here, unlike classic_inspect, because the answer
  // still has to be wrapped in "type" and "data".
  Result<Json> reply = state.pump->request({{"command", "classic_inspect"}, {"path", "/api/state"}});
  if (!reply.ok()) return reply.error();
  return Json{{"type", "state"}, {"data", *reply}};
}

// No key is dropped, so one such as "_api_owner" goes along too.
CommandOutcome classic_inspect(const Json& request) {
  // The loopback API's routes reach the runtime as they came.
  return Forward{request, nullptr};
}

}  // namespace orv::service
