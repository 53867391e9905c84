// The journal's part of the service start-up: restart recovery completing the journal recovery
// report, the diagnostic file journal-recovery.json, and the fault records of rows that could not
// be read. Called on the service thread after the leftover inbox packets were processed and
// before the recognition, cloud and review threads start.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "journal/journal.h"
#include "journal/quarantine.h"
#include "recognition_inbox/recognition_inbox.h"

namespace orv::transport_recovery {

using Json = core::json::Json;

inline constexpr const char* kRecoveryFileName = "journal-recovery.json";

struct StartupRecovery {
  // The leftover report with "discarded_previous_run" set to the recovery's report.
  Json report;
  // Rows quarantined by the recovery; each deserves a fault record (quarantine_fault_document).
  std::vector<journal::QuarantinedRow> quarantined;
};

// Runs journal::recover_after_restart and sets the report's "discarded_previous_run". When the
// report's "conflicts" is a non-empty array, writes it (indented by two spaces) as
// journal-recovery.json in `data_dir`, replacing an earlier file atomically; a failed write is
// one line "journal recovery diagnostic could not be saved: <error>" on `log` and start-up goes
// on. A recovery error is returned (the journal stays as it was).
core::Result<StartupRecovery> recover_at_startup(journal::Connection& journal,
                                                 const std::filesystem::path& data_dir,
                                                 Json leftover_report, std::ostream& log);
// The same with standard error as the log.
core::Result<StartupRecovery> recover_at_startup(journal::Connection& journal,
                                                 const std::filesystem::path& data_dir,
                                                 Json leftover_report);

// The fault record of a quarantined row: a recognition health document whose result has the
// status "JOURNAL_ROW_QUARANTINED" and names the row and its error.
Json quarantine_fault_document(const std::string& run, const journal::QuarantinedRow& row,
                               const core::Clock& clock = core::system_clock());

// The audit row and quarantine record of an inbox row that the inbox set aside (its text stays
// in the inbox). The fault record is recognition_fault::set_aside_document.
core::Status audit_set_aside(journal::Connection& journal,
                             const recognition_inbox::SetAsideRow& row);

}  // namespace orv::transport_recovery
