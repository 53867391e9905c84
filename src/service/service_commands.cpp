/*
 * Holds the commands' table with its two gate flags and the dispatcher that calls the handler for
 * a name. find_service_command only hands out a table row; run_service_command neither consults
 * the table nor checks the flags, so the gates have to be applied before it is called. A new
 * command therefore needs both a table row and a branch in the dispatcher.
 */
#include "service/service_commands.h"

#include "service/calibration_commands.h"
#include "service/diagnostic_commands.h"
#include "service/interrupted_visit.h"
#include "service/local_api_commands.h"
#include "service/preference_commands.h"

namespace orv::service {
namespace {

// The columns are name, remote, update_gated. For example, calibrate (false, true) is not accepted
// while a remote board command runs and is refused while an update is being prepared; diagnostics
// (true, false) passes in both cases.
constexpr ServiceCommandSpec kServiceCommands[] = {
    {"calibrate", false, true},
    {"calibration_snapshot", false, true},
    {"quick_snapshot", false, true},
    {"calibration_save", false, true},
    {"activate_calibration", false, false},
    {"preferences_load", true, false},
    {"preferences_save", false, false},
    {"engine_options_save", false, false},
    {"workflow_save", false, false},
    {"legal_accept", false, false},
    {"reset_all", false, false},
    {"wipe_local", false, false},
    {"diagnostics", true, false},
    {"diagnostics_export", true, false},
    {"dump_save", true, false},
    {"round_reports", true, false},
    {"analysis_export", false, false},
    {"analysis_record", false, false},
    {"classic_api_info", false, false},
    {"classic_api_check", false, false},
    {"classic_inspect", false, false},
    {"interrupted_visit", false, false},
};

}  // namespace

const ServiceCommandSpec* find_service_command(std::string_view command) {
  for (const ServiceCommandSpec& spec : kServiceCommands) {
    // Exact, case-sensitive match. The pointer refers into the static table, so it stays valid for
    // the whole run and is not the caller's to free.
    if (spec.name == command) return &spec;
  }
  return nullptr;
}

CommandOutcome run_service_command(ServiceState& state, const std::string& command, const Json& request,
                                   const delivery::CloudState& cloud) {
  using R = core::Result<Json>;
  // R turns a handler's return value into a Result<Json> before it becomes the outcome; the
  // branches without it return what the handler gives directly.
  if (command == "calibrate") return calibrate(state, request, cloud);
  if (command == "calibration_snapshot") return calibration_snapshot(state, request, cloud, false);
  if (command == "quick_snapshot") return calibration_snapshot(state, request, cloud, true);
  if (command == "calibration_save") return R(calibration_save(state, request, cloud));
  if (command == "activate_calibration") return R(activate_calibration(state, request, cloud));
  if (command == "preferences_load") return R(preferences_load(state, cloud));
  if (command == "preferences_save") return R(preferences_save(state, request, cloud));
  if (command == "engine_options_save") return R(engine_options_save(state, request, cloud));
  if (command == "workflow_save") return R(workflow_save(state, request, cloud));
  if (command == "legal_accept") return R(legal_accept(state, request, cloud));
  if (command == "reset_all") return R(reset_all(state, cloud));
  if (command == "wipe_local") return R(wipe_local(state, cloud));
  if (command == "diagnostics") return R(diagnostics(state, request, cloud, false));
  if (command == "diagnostics_export") return R(diagnostics(state, request, cloud, true));
  if (command == "dump_save") return R(dump_save(state, cloud));
  if (command == "round_reports") return R(round_reports(state, cloud));
  if (command == "analysis_export") return R(analysis_export(state, cloud));
  if (command == "analysis_record") return analysis_record(request, cloud);
  if (command == "classic_api_info") return R(classic_api_info(state, cloud));
  if (command == "classic_api_check") return R(classic_api_check(state));
  if (command == "classic_inspect") return classic_inspect(request);
  if (command == "interrupted_visit") return R(answer_interrupted_visit(state, request));
  // Also reached when a name has a table row but no branch above.
  return R(core::Error(kUnknownCommand));
}

core::Result<std::string> path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  // A POSIX file name is arbitrary bytes, but JSON text has to be Unicode, so the check comes
  // before the text can enter a reply.
  if (!core::json::is_utf8(text)) return core::Error("path contains invalid UTF-8 characters");
  return text;
}

core::Error missing_facility(std::string_view facility) {
  return core::Error("FACILITY_NOT_AVAILABLE: " + std::string(facility));
}

}  // namespace orv::service
