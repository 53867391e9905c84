// Restart recovery and expiry: the two operations that keep stale deliveries from being carried
// forward. Recovery runs once when the service starts, before any thread that delivers or reviews
// opens the journal: whatever the previous run left pending is kept with the receipt
// 'discarded_on_restart' (the delivery side settles it against the game-state proof of its turn:
// taken by the game, sent again into its turn, or held for the review) and waiting boundaries
// are released; waiting rounds stay parked, held and rejected deliveries and held rounds stay in
// the review for the user's decision.
// Expiry runs from the service loop and gives up deliveries still pending after twelve hours.
// Neither deletes a row. Both run on the service thread's connection, each in one transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "journal/journal.h"
#include "journal/quarantine.h"
#include "journal/records.h"

namespace orv::journal {

inline constexpr std::int64_t kExpiryMaxAgeMs = 43'200'000;  // twelve hours

// What recovery did. `quarantined`: unreadable rows taken out first (see quarantine.h), each of
// which the caller turns into a fault record.
struct RecoveryReport {
  std::int64_t boundaries = 0;
  std::int64_t deferred_visits = 0;
  std::int64_t events = 0;
  std::vector<QuarantinedRow> quarantined;

  // {"boundaries", "deferred_visits", "events", "history_retained": true,
  //  "policy": "DISCARD_PREVIOUS_RUN"}
  Json to_json() const;
};

// In one BEGIN IMMEDIATE transaction: quarantines unreadable rows, marks every pending delivery
// of every owner 'discarded_on_restart' and releases every waiting boundary; waiting rounds are
// kept (`deferred_visits` stays 0). An error rolls everything back.
Result<RecoveryReport> recover_after_restart(Connection& journal);

// The wall time that expiry compares queue times with. It never runs ahead of the monotonic
// clock since the expiry clock was made: after the wall clock jumps forward it follows the
// monotonic clock, so no delivery is given up before it really waited its maximum age. (Events
// queued after such a jump carry the jumped queue time and expire that much later; a backward
// jump makes the wall clock the earlier of the two, so expiry again only comes later.) Made once
// per service run; read on the service thread.
class ExpiryClock {
 public:
  explicit ExpiryClock(const core::Clock& clock);
  // min(wall time, wall time at construction + monotonic time since), never below 0.
  std::int64_t now_ms() const;

 private:
  const core::Clock* clock_;
  std::int64_t anchor_wall_ms_;
  core::SteadyTime anchor_steady_;
};

// Marks 'expired' every pending event of an owner other than UNASSIGNED_LOCAL whose queue time
// lies strictly before now − max_age_ms (now from `clock`), and then releases the waiting
// boundaries of expired finished takeouts. Deferred rounds are not touched. Returns the number
// of events expired.
Result<std::int64_t> expire_old(Connection& journal, std::int64_t max_age_ms,
                                const ExpiryClock& clock);

}  // namespace orv::journal
