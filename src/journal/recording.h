// Recording: the one write path through which the recognition service puts events into the
// journal. Everything a call asks for is stored in one transaction (BEGIN IMMEDIATE, so a busy
// file is waited for up to the busy time-out), or nothing is. Recording is idempotent: an
// identity stored with equal content is skipped. Called on the service thread's connection.
//
// Errors: INVALID_EVENT_IDENTITY, REVISION_CONTENT_CONFLICT, OUTBOX_FULL_REQUIRES_RECONCILIATION,
// DEFERRED_ROUND_IDENTITY_CONFLICT, BOUNDARY_TRANSPORT_ID_MISSING (bare texts), or SQLite's and
// the body reader's messages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

// New non-local events are refused while this many events of the journal wait for delivery.
inline constexpr std::int64_t kOutboxLimit = 10000;

// Never-sent placeholder or unresolved throws of one owner and board whose dart id begins with
// the prefix; a reset marks them 'superseded_reset'.
struct Supersede {
  std::string owner;
  std::string board;
  std::string dart_id_prefix;
};

// Moves a waiting round to another status.
struct StatusChange {
  std::string round_key;
  std::string status;
};

struct RecordRequest {
  std::vector<Event> events = {};           // stored in this order
  std::optional<DeferredRound> round = {};  // inserted, or refreshed while open and waiting
  std::optional<Event> boundary = {};       // a finished takeout that closes a visit
  std::optional<Supersede> supersede = {};
  std::optional<StatusChange> status_change = {};
  // Given-up events ('discarded_on_restart') that `events` send again: they and the dart's earlier
  // given-up revisions become 'superseded_rebound'.
  std::vector<Event> resent = {};
  // Given-up events that go to the game again as they are: pending once more.
  std::vector<Event> resumed = {};
};

// True when at least one new event row was inserted.
Result<bool> record(Connection& journal, const RecordRequest& request);
// The same inside the caller's write transaction, for a caller that decides on what it read in it.
Result<bool> record_within(Connection& journal, const RecordRequest& request);

Result<bool> record_event(Connection& journal, const Event& event);
// The event, also stored as a round boundary; with a prefix the never-sent placeholder throws of
// the event's owner and board under that prefix are superseded.
Result<bool> record_event_with_round(Connection& journal, const Event& event,
                                     const std::optional<std::string>& dart_id_prefix);
core::Status record_round_state(Connection& journal, const std::string& owner,
                                const std::string& board, const std::string& dart_id_prefix);
// The events and boundary, and the round moved from 'waiting' to 'bound'.
Result<bool> record_bound_state(Connection& journal, const DeferredRound& round,
                                std::vector<Event> events, std::optional<Event> boundary);

}  // namespace orv::journal
