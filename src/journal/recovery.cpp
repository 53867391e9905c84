#include "journal/recovery.h"

#include <algorithm>
#include <chrono>

#include "journal/statements.h"

namespace orv::journal {
namespace {

using core::Status;
using detail::statement;

// One statement with an optional time as ?1; its change count.
Result<std::int64_t> changes_of(Connection& journal, const char* sql,
                                std::optional<std::int64_t> time = std::nullopt) {
  auto stmt = statement(journal, sql);
  if (!stmt.ok()) return stmt.error();
  if (time) (*stmt)->bind(1, *time);
  if (Status s = (*stmt)->run(); !s.ok()) return s.error();
  return journal.db().changes();
}

}  // namespace

Json RecoveryReport::to_json() const {
  return Json{{"boundaries", boundaries},
              {"deferred_visits", deferred_visits},
              {"events", events},
              {"history_retained", true},
              {"policy", "DISCARD_PREVIOUS_RUN"}};
}

Result<RecoveryReport> recover_after_restart(Connection& journal) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  RecoveryReport report;
  auto quarantined = quarantine_unreadable(journal);
  if (!quarantined.ok()) return quarantined.error();
  report.quarantined = std::move(quarantined).value();

  // Held and rejected deliveries, and held rounds, stay in the review: the user decides on them
  // after the restart as before it. Waiting rounds were never bound to a turn: they stay parked
  // and are released (or held for the review) under the game's next fresh context, as they would
  // have been without the restart. What waited for delivery is given up here; the game-state proof
  // of its turn then tells what the game took, and the rest is sent again or held for the review.
  auto events = changes_of(journal,
                           "UPDATE events SET receipt='discarded_on_restart' WHERE "
                           "owner<>'UNASSIGNED_LOCAL' AND kind LIKE 'orv.%' AND receipt IS NULL");
  if (!events.ok()) return events.error();
  auto boundaries =
      changes_of(journal, "UPDATE round_boundaries SET context_ready=1 WHERE context_ready=0");
  if (!boundaries.ok()) return boundaries.error();
  if (Status s = tx.commit(); !s.ok()) return s.error();
  report.events = *events;
  report.boundaries = *boundaries;
  return report;
}

ExpiryClock::ExpiryClock(const core::Clock& clock)
    : clock_(&clock), anchor_wall_ms_(clock.wall_ms()), anchor_steady_(clock.now()) {}

std::int64_t ExpiryClock::now_ms() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() -
                                                                             anchor_steady_);
  const std::int64_t steady_wall = anchor_wall_ms_ + std::max<std::int64_t>(0, elapsed.count());
  return std::max<std::int64_t>(0, std::min(clock_->wall_ms(), steady_wall));
}

Result<std::int64_t> expire_old(Connection& journal, std::int64_t max_age_ms,
                                const ExpiryClock& clock) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  const std::int64_t cutoff = clock.now_ms() - max_age_ms;
  auto expired = changes_of(journal,
                            "UPDATE events SET receipt='expired' WHERE receipt IS NULL AND "
                            "owner<>'UNASSIGNED_LOCAL' AND EXISTS(SELECT 1 FROM delivery_times t "
                            "WHERE t.event_id=events.rowid AND t.queued_ms<?1)",
                            cutoff);
  if (!expired.ok()) return expired.error();
  if (*expired > 0) {
    // A body that is not JSON reads as NULL here: it matches no boundary.
    auto released = changes_of(
        journal,
        "UPDATE round_boundaries SET context_ready=1 WHERE context_ready=0 AND EXISTS(SELECT 1 "
        "FROM events e WHERE e.owner=round_boundaries.owner AND e.board=round_boundaries.board "
        "AND e.kind='orv.takeout' AND e.receipt='expired' AND json_extract(CASE WHEN "
        "json_valid(e.body) THEN e.body END,'$.payload.transportId')=round_boundaries.key)");
    if (!released.ok()) return released.error();
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return *expired;
}

}  // namespace orv::journal
