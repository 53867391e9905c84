/*
 * Completes the leftover report with the result of the journal's restart recovery, saves it as a
 * diagnostic when it lists conflicts, and turns unreadable rows into fault documents or quarantine
 * records. Recovery has to succeed before the report is touched, while a diagnostic that cannot be
 * written is only logged.
 */
#include "transport_recovery/startup.h"

#include <iostream>

#include "core/files.h"
#include "journal/recovery.h"
#include "recognition_fault/recognition_fault.h"

namespace orv::transport_recovery {

core::Result<StartupRecovery> recover_at_startup(journal::Connection& journal,
                                                 const std::filesystem::path& data_dir,
                                                 Json leftover_report, std::ostream& log) {
  auto recovered = journal::recover_after_restart(journal);
  if (!recovered.ok()) return recovered.error();
  StartupRecovery out;
  out.report = std::move(leftover_report);
  // A report of another type, such as null or an array, is replaced by an empty object, since the
  // next line needs one to set a member by name.
  if (!out.report.is_object()) out.report = Json::object();
  // The recovery report is converted before its quarantined rows are moved out on the next line;
  // the other way round, to_json would work on a partly emptied result.
  out.report["discarded_previous_run"] = recovered->to_json();
  out.quarantined = std::move(recovered->quarantined);

  const auto conflicts = out.report.find("conflicts");
  // A missing, non-array or empty conflicts writes nothing, and a diagnostic file from an earlier
  // start stays in place.
  if (conflicts != out.report.end() && conflicts->is_array() && !conflicts->empty()) {
    // Atomic, so that a crash while writing never leaves a truncated diagnostic behind.
    const core::Status written = core::write_file_atomic(
        data_dir / kRecoveryFileName, core::json::write_indented(out.report));
    if (!written.ok()) {
      log << "journal recovery diagnostic could not be saved: " << written.error().full() << '\n';
      log.flush();
    }
  }
  return out;
}

core::Result<StartupRecovery> recover_at_startup(journal::Connection& journal,
                                                 const std::filesystem::path& data_dir,
                                                 Json leftover_report) {
  return recover_at_startup(journal, data_dir, std::move(leftover_report), std::cerr);
}

Json quarantine_fault_document(const std::string& run, const journal::QuarantinedRow& row,
                               const core::Clock& clock) {
  Json result = row.to_json();
  // The status is set both inside the result and on the packet around it, so it can be read at
  // either level.
  result["status"] = "JOURNAL_ROW_QUARANTINED";
  const Json packet = {{"status", "JOURNAL_ROW_QUARANTINED"}, {"result", std::move(result)}};
  return recognition_fault::health_document(run, packet, nullptr, nullptr, nullptr, clock);
}

// Set-aside rows are recorded under kLocalOwner, with the inbox as their source, and keep their
// own id and error.
core::Status audit_set_aside(journal::Connection& journal,
                             const recognition_inbox::SetAsideRow& row) {
  return journal::quarantine(
      journal, journal::QuarantinedRow{std::string(journal::source::kRecognitionInbox), row.id,
                                       std::string(journal::kLocalOwner),
                                       std::string(journal::source::kRecognitionInbox), row.error});
}

}  // namespace orv::transport_recovery
