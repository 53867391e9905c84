// Diagnostics, round reports, the administrator's analysis and the loopback API through the
// service, for the signed-in account: diagnostics (the diagnosis document), diagnostics_export
// and dump_save (a diagnostic bundle), round_reports (the round-report folder and the recorder
// state), analysis_export and analysis_record (the configured administrator only),
// classic_api_check and classic_inspect (the runtime's classic inspection); classic_api_info
// is local_api_commands.h.
//
// The diagnosis document (diagnostics/diagnosis_document.h) is extended per command: the
// transport review, the runtime's round reports, the CPU snapshot as `load` (taken anew at most
// every 0.9 s, by diagnostics and diagnostics_export only), the last detection's timing and, for
// diagnostics and diagnostics_export, the hosting and the recent remote board commands.
// diagnostics_export and dump_save write a diagnostic bundle (diagnostic_bundle/bundle.h) into
// the profile's "diagnostics"; analysis_export writes the analysis export (analysis/export.h).
// classic_api_info is local_api_commands.h. Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "service/command_handler.h"
#include "service/service_state.h"

namespace orv::service {

inline constexpr const char* kAnalysisAdministratorOnly = "Adminanalyse ausschließlich für Pemmick verfügbar";
inline constexpr const char* kAnalysisStopFirst =
    "Für den vollständigen Analyseexport das Board zuerst stoppen. Die Aufnahmen bleiben gespeichert.";

// What the document of each command draws on.
enum class DiagnosisKind { Diagnostics, Dump, Analysis };

// The cloud part of a diagnosis: the session's status (an empty object without a session),
// with "journal_recovery", "transport" and "media" as `kind` asks. Errors: the journal's.
core::Result<Json> diagnosis_cloud_part(ServiceState& state, const delivery::CloudState& cloud, DiagnosisKind kind);

core::Result<Json> diagnostics(ServiceState& state, const Json& request, const delivery::CloudState& cloud, bool exported);
core::Result<Json> dump_save(ServiceState& state, const delivery::CloudState& cloud);
core::Result<Json> round_reports(ServiceState& state, const delivery::CloudState& cloud);
core::Result<Json> analysis_export(ServiceState& state, const delivery::CloudState& cloud);
CommandOutcome analysis_record(const Json& request, const delivery::CloudState& cloud);
core::Result<Json> classic_api_check(ServiceState& state);
CommandOutcome classic_inspect(const Json& request);

}  // namespace orv::service
