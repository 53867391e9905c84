/*
 * Runs the start-up step on a journal in a scratch folder and compares the traces it leaves: the
 * returned report, the JSON file beside the journal, the log stream and rows in the database. The
 * fixture builds the report that the step takes as input, and each recovery test varies its
 * conflicts, since these decide whether a file is written. A failed save shows up in the log while
 * the result stays ok, so the tests look at both. The last test follows an unreadable row from the
 * result into a fault record, then sets an inbox row aside directly.
 */
#include "transport_recovery/startup.h"

#include <algorithm>
#include <sstream>

#include "core/files.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"

namespace orv::transport_recovery {
namespace {

using journal::testing::throw_event;

class StartupRecoveryTest : public journal::testing::JournalFile {
 protected:
  // The 2 and the false are markers: they have to reach the saved file unchanged next to the
  // section that the step adds.
  Json leftover(Json conflicts) {
    return Json{{"recovered", 2}, {"conflicts", std::move(conflicts)}, {"review_required", false}};
  }
  std::filesystem::path file() const { return dir_ / kRecoveryFileName; }
};

TEST_F(StartupRecoveryTest, ConflictsAreSavedAtomicallyBesideTheJournal) {
  // This one event is what the report later counts as discarded. The input report does not mention
  // it, so the 1 must come from the journal.
  ASSERT_TRUE(journal::record_event(journal(), throw_event("d1")).ok());
  std::ostringstream log;
  auto recovered = recover_at_startup(
      journal(), dir_, leftover(Json::array({{{"dart_id", "d0"}, {"error", "REVISION_CONTENT_CONFLICT"}}})),
      log);
  ASSERT_TRUE(recovered.ok()) << recovered.error().text();
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(recovered->report["discarded_previous_run"]["events"], 1);
  auto saved = core::read_file(file(), 1 << 20);
  ASSERT_TRUE(saved.ok());
  // The whole text is compared, which fixes the layout too: two-space indentation, members in
  // alphabetical order and no newline at the end.
  EXPECT_EQ(*saved, R"({
  "conflicts": [
    {
      "dart_id": "d0",
      "error": "REVISION_CONTENT_CONFLICT"
    }
  ],
  "discarded_previous_run": {
    "boundaries": 0,
    "deferred_visits": 0,
    "events": 1,
    "history_retained": true,
    "policy": "DISCARD_PREVIOUS_RUN"
  },
  "recovered": 2,
  "review_required": false
})");
  // Nothing but the journal's own files and the diagnostic in the folder (no temporary file).
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // A prefix is enough for the journal because SQLite may keep side files such as
    // events.sqlite-wal next to it.
    EXPECT_TRUE(name.rfind("events.sqlite", 0) == 0 || name == kRecoveryFileName) << name;
  }
}

TEST_F(StartupRecoveryTest, WithoutConflictsAnEarlierFileStays) {
  // The old content is not JSON, so any rewrite by the step would show in the last comparison.
  ASSERT_TRUE(core::write_file_atomic(file(), "earlier").ok());
  std::ostringstream log;
  for (const Json& conflicts : {Json::array(), Json(nullptr)}) {
    Json report = leftover(conflicts);
    // Null is just the loop's marker for a report that has no conflicts member. An empty list and
    // a missing one must behave alike.
    if (conflicts.is_null()) report.erase("conflicts");
    auto recovered = recover_at_startup(journal(), dir_, report, log);
    ASSERT_TRUE(recovered.ok());
    EXPECT_EQ(recovered->report["discarded_previous_run"]["policy"], "DISCARD_PREVIOUS_RUN");
  }
  EXPECT_EQ(*core::read_file(file(), 100), "earlier");
}

TEST_F(StartupRecoveryTest, AFailedSaveIsReportedAndStartUpGoesOn) {
  std::ostringstream log;
  // The list has to be non-empty here, otherwise the step would not try to save and the missing
  // folder would go unnoticed.
  auto recovered = recover_at_startup(journal(), dir_ / "missing-folder",
                                      leftover(Json::array({"x"})), log);
  ASSERT_TRUE(recovered.ok());
  const std::string line = log.str();
  EXPECT_EQ(line.rfind("journal recovery diagnostic could not be saved: ", 0), 0u) << line;
  // One newline means one log line for the failure.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(StartupRecoveryTest, QuarantinedRowsBecomeFaultRecordsAndAuditRows) {
  ASSERT_TRUE(journal::record_event(journal(), throw_event("d1")).ok());
  // The array is cut off, so the stored body no longer parses while the row itself remains.
  exec("UPDATE events SET body='[1,2'");
  std::ostringstream log;
  auto recovered = recover_at_startup(journal(), dir_, leftover(Json::array()), log);
  ASSERT_TRUE(recovered.ok()) << recovered.error().text();
  ASSERT_EQ(recovered->quarantined.size(), 1u);
  const Json document = quarantine_fault_document("run-7", recovered->quarantined[0], clock_);
  EXPECT_EQ(document["run"], "run-7");
  EXPECT_EQ(document["at_unix_ms"], clock_.wall_ms());
  EXPECT_EQ(document["result"]["status"], "JOURNAL_ROW_QUARANTINED");
  EXPECT_EQ(core::json::write_compact(document["result"]["result"]),
            R"({"board":"board-1","error":")" + recovered->quarantined[0].error +
                R"(","key":"1","owner":"user-42","source":"events","status":"JOURNAL_ROW_QUARANTINED"})");

  // An inbox row that the inbox set aside: an audit row and its record, its text stays there.
  ASSERT_TRUE(audit_set_aside(journal(), {"packet-9", "invalid scope", ""}).ok());
  // The same row is set aside twice on purpose: the count of 1 below shows that the repeat adds no
  // second copy.
  ASSERT_TRUE(audit_set_aside(journal(), {"packet-9", "invalid scope", ""}).ok());
  // The stored key includes its quotation marks, hence the leading wildcard in the pattern.
  EXPECT_EQ(text("SELECT owner||' '||board||' '||event_key||' '||reason FROM transport_audit "
                 "WHERE event_key LIKE '%packet-9%'"),
            R"(UNASSIGNED_LOCAL recognition_inbox "recognition_inbox:packet-9" body_unreadable)");
  EXPECT_EQ(count("SELECT count(*) FROM quarantined_bodies WHERE source='recognition_inbox' AND "
                  "body IS NULL AND error='invalid scope'"),
            1);
}

}  // namespace
}  // namespace orv::transport_recovery
