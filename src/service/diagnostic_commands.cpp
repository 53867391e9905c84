#include "service/diagnostic_commands.h"

#include "core/files.h"
#include "journal/queries.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/cloud_status.h"
#include "service/service_commands.h"
#include "service/settings.h"

#include <unistd.h>

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

// The facilities this build does not have yet.
Result<Json> diagnosis_document(const Json&, const Json&, const Json&) {
  return missing_facility("diagnosis document");
}
Result<Json> write_bundle(ServiceState&, const fs::path&, const Json&) { return missing_facility("diagnostic bundle"); }
Result<Json> export_analysis(const fs::path&, const std::string&, const Json&, const Json&) {
  return missing_facility("analysis export");
}

// The diagnosis document of `kind`: the runtime's status, the cloud part and the service's
// additions. Errors: the runtime's, the journal's, the document's.
Result<Json> diagnosis(ServiceState& state, const cloud::CloudState& cloud, DiagnosisKind kind) {
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return status.error();
  Result<Json> cloud_part = diagnosis_cloud_part(state, cloud, kind);
  if (!cloud_part.ok()) return cloud_part.error();
  Result<Json> document = diagnosis_document(*status, state.service_config, *cloud_part);
  if (!document.ok()) return document.error();
  if (kind != DiagnosisKind::Analysis) (*document)["transport_review"] = state.transport_review;
  (*document)["round_reports"] = member(*status, "round_reports");
  if (kind != DiagnosisKind::Analysis) {
    (*document)["recognition_timing"] = member(state.last_detection, "runtime_timing");
  }
  return document;
}

}  // namespace

Result<Json> diagnosis_cloud_part(ServiceState& state, const cloud::CloudState& cloud, DiagnosisKind kind) {
  Json part = state.cloud ? cloud_status_document(*state.cloud, state.now()) : Json::object();
  if (!part.is_object()) part = Json::object();
  if (kind == DiagnosisKind::Analysis) return part;
  part["journal_recovery"] = state.journal_recovery;
  Result<journal::TransportStats> transport = journal::transport_stats(*state.journal, cloud.owner, cloud.board_id);
  if (!transport.ok()) return transport.error();
  part["transport"] = transport->to_json();
  // No media uplink runs in this build.
  if (kind == DiagnosisKind::Diagnostics) part["media"] = nullptr;
  return part;
}

Result<Json> diagnostics(ServiceState& state, const Json& request, const cloud::CloudState& cloud, bool exported) {
  Result<Json> document = diagnosis(state, cloud, DiagnosisKind::Diagnostics);
  if (!document.ok()) return document.error();
  const Json& ui_cpu = member(request, "ui_cpu");
  if (ui_cpu.is_number()) (*document)["load"]["application_percent_of_one_core"] = ui_cpu.get<double>();
  (*document)["hosting"] = {{"process_id", static_cast<std::int64_t>(::getpid())},
                            {"mode", state.sink.hosting() == Hosting::StdioDiagnostic ? "stdio_diagnostic"
                                                                                       : "single_process"}};
  if (!exported) return document;
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  if (core::Status created = core::create_folder(*profile / "diagnostics"); !created.ok()) return created.error();
  return write_bundle(state, *profile, *document);
}

Result<Json> dump_save(ServiceState& state, const cloud::CloudState& cloud) {
  Result<Json> document = diagnosis(state, cloud, DiagnosisKind::Dump);
  if (!document.ok()) return document.error();
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  return write_bundle(state, *profile, *document);
}

Result<Json> round_reports(ServiceState& state, const cloud::CloudState& cloud) {
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  const fs::path folder = *profile / "round-reports";
  if (core::Status created = core::create_folder(folder); !created.ok()) return created.error();
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return status.error();
  Result<std::string> path = path_text(folder);
  if (!path.ok()) return path.error();
  return Json{{"path", *path}, {"recorder", member(*status, "round_reports")}};
}

Result<Json> analysis_export(ServiceState& state, const cloud::CloudState& cloud) {
  if (!is_administrator(cloud.owner)) return Error(kAnalysisAdministratorOnly);
  if (state.board_started) return Error(kAnalysisStopFirst);
  Result<Json> document = diagnosis(state, cloud, DiagnosisKind::Analysis);
  if (!document.ok()) return document.error();
  Result<Json> motion = state.pump->request({{"command", "motion_dump"}});
  if (!motion.ok()) return motion.error();
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  return export_analysis(*profile, cloud.owner, *document, *motion);
}

CommandOutcome analysis_record(const Json& request, const cloud::CloudState& cloud) {
  if (!is_administrator(cloud.owner)) return Result<Json>(Error(kAnalysisAdministratorOnly));
  Json command = {{"command", "analysis_record"}, {"enabled", core::json::bool_or(request, "enabled", false)}};
  return Forward{std::move(command), nullptr};
}

Result<Json> classic_api_check(ServiceState& state) {
  Result<Json> reply = state.pump->request({{"command", "classic_inspect"}, {"path", "/api/state"}});
  if (!reply.ok()) return reply.error();
  return Json{{"type", "state"}, {"data", *reply}};
}

CommandOutcome classic_inspect(const Json& request) {
  // The loopback API's routes reach the runtime as they came.
  return Forward{request, nullptr};
}

}  // namespace orv::service
