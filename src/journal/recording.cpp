/*
 * Writes one recording request to the journal as a unit: events, a parked round, a boundary and
 * the receipt or status changes that belong with them. record opens the transaction and
 * record_within runs the steps in a fixed order on the same connection; the remaining public
 * functions only build a request and pass it to record. An event row with a null receipt counts as
 * pending, and the steps share that column. Repeating a request is mostly harmless, because equal
 * events, known boundaries and rounds that stopped waiting are left as they are.
 */
#include "journal/recording.h"

#include "delivery/envelope.h"
#include "journal/queries.h"
#include "journal/statements.h"

namespace orv::journal {
namespace {

using core::Error;
using core::Status;
using detail::statement;

// Stores one event unless its identity holds equal content already. Sets `inserted` when a row
// was added.
Status store_event(Connection& journal, const Event& event, bool& inserted) {
  if (!valid_identity(event)) return Error("INVALID_EVENT_IDENTITY");
  const std::string body = write_event_body(event);

  // The lookup comes before the limit check, so an event that is already stored succeeds even when
  // the outbox is full.
  auto lookup =
      statement(journal, std::string("SELECT body FROM events WHERE ") + detail::kIdentityWhere);
  if (!lookup.ok()) return lookup.error();
  detail::bind_identity(**lookup, event);
  auto stored = detail::next_text(**lookup);
  if (!stored.ok()) return stored.error();
  if (*stored) {
    // Equal text settles the common repeat without parsing. Otherwise same_content decides, and a
    // different content under the same identity is an error, never an overwrite.
    if (**stored == body) return {};
    auto existing = read_event(**stored);
    if (!existing.ok()) return existing.error();
    if (same_content(*existing, event)) return {};
    return Error("REVISION_CONTENT_CONFLICT");
  }

  const bool local = event.owner == kLocalOwner;
  if (!local) {
    // The count covers the pending events of all owners and boards together. Local events are
    // stored with a receipt at once, so they neither fill the outbox nor are refused by it.
    auto count = statement(journal, "SELECT count(*) FROM events WHERE receipt IS NULL");
    if (!count.ok()) return count.error();
    auto pending = detail::single_int(**count);
    if (!pending.ok()) return pending.error();
    if (*pending >= kOutboxLimit) return Error("OUTBOX_FULL_REQUIRES_RECONCILIATION");
  }

  auto insert = statement(journal,
                          "INSERT INTO events(owner,board,session,dart_id,revision,kind,body,"
                          "receipt) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  if (!insert.ok()) return insert.error();
  detail::bind_identity(**insert, event);
  (*insert)->bind(7, body);
  if (local) {
    (*insert)->bind(8, receipt::kLocal);
  } else {
    (*insert)->bind(8, nullptr);
  }
  if (Status s = (*insert)->run(); !s.ok()) return s;

  // Must directly follow the event's insert: last_insert_rowid() is the link between the two rows,
  // and another insert in between would attach the time to the wrong one.
  auto times = statement(journal, "INSERT INTO delivery_times(event_id,queued_ms) VALUES(?1,?2)");
  if (!times.ok()) return times.error();
  (*times)->bind(1, journal.db().last_insert_rowid()).bind(2, journal.now_ms());
  if (Status s = (*times)->run(); !s.ok()) return s;
  // Set only here and never cleared, so in a request with several events one new row is enough to
  // make it true.
  inserted = true;
  return {};
}

// The members of a waiting round's state that single statements set (the first parking time,
// the foreign-turn mark, the visit it continues): a new body of the round keeps their stored values.
Status keep_marks(const std::string& stored_body, DeferredRound& round) {
  auto stored = read_round(stored_body);
  if (!stored.ok()) return stored.error();
  // The stored value wins over the incoming one: with orv_parked_since_ms 1000 stored and 5000 in
  // the new body, 1000 is written back. A missing or null stored member leaves the incoming value
  // alone.
  for (const std::string_view key : {state_key_name(RoundStateKey::ParkedSinceMs),
                                     state_key_name(RoundStateKey::ForeignTurn), std::string_view("orv_continues")}) {
    const std::string name(key);
    const auto value = stored->state.find(name);
    if (value == stored->state.end() || value->is_null()) continue;
    if (!round.state.is_object()) round.state = Json::object();
    round.state[name] = *value;
  }
  return {};
}

// Takes the round by value because keep_marks changes its state before the body is written.
Status store_round(Connection& journal, DeferredRound round) {
  const std::string game = json_text(round.game);
  const std::string local_round = json_text(round.round);
  {
    auto stored = statement(
        journal, "SELECT owner,board,game,closed,status,body FROM deferred_rounds WHERE key=?1");
    if (!stored.ok()) return stored.error();
    (*stored)->bind(1, round.key);
    auto row = (*stored)->step();
    if (!row.ok()) return row.error();
    if (*row) {
      // A key belongs to one owner, board and game for good; reusing it for another is an error,
      // even when the stored round is finished.
      if ((*stored)->text(0) != round.owner || (*stored)->text(1) != round.board ||
          (*stored)->text(2) != game) {
        return Error("DEFERRED_ROUND_IDENTITY_CONFLICT");
      }
      const bool open = (*stored)->int64(3) == 0 && (*stored)->text(4) == deferred_status::kWaiting;
      // A closed round, or one whose status has moved on, keeps its body. The late write is
      // dropped and still reported as success.
      if (!open) return {};
      if (Status kept = keep_marks((*stored)->text(5), round); !kept.ok()) return kept;
    }
  }
  // On a conflict only the body is replaced. The other columns, closed among them, keep what the
  // first insert gave them.
  auto upsert = statement(journal,
                          "INSERT INTO deferred_rounds(key,owner,board,game,run,local_round,body,"
                          "closed) VALUES(?1,?2,?3,?4,?5,?6,?7,?8) "
                          "ON CONFLICT(key) DO UPDATE SET body=excluded.body");
  if (!upsert.ok()) return upsert.error();
  (*upsert)
      ->bind(1, round.key)
      .bind(2, round.owner)
      .bind(3, round.board)
      .bind(4, game)
      .bind(5, round.run)
      .bind(6, local_round)
      .bind(7, write_round_body(round))
      .bind(8, round.closed ? 1 : 0);
  return (*upsert)->run();
}

// Retires pending placeholder or unscored throws of one dart id prefix, but only those with no
// delivery attempt yet. The prefix is compared with substr rather than LIKE, so a % or _ in it
// matches only itself.
Status supersede_placeholders(Connection& journal, const Supersede& scope) {
  auto update = statement(
      journal,
      "UPDATE events SET receipt='superseded_reset' WHERE owner=?1 AND board=?2 "
      "AND substr(dart_id,1,length(?3))=?3 AND kind IN ('orv.throw','orv.throw.correction') "
      "AND receipt IS NULL AND (json_extract(body,'$.payload.data.placeholder')=1 "
      "OR json_extract(body,'$.payload.data.unresolved_score')=1) "
      "AND EXISTS(SELECT 1 FROM delivery_times WHERE event_id=events.rowid AND attempts=0)");
  if (!update.ok()) return update.error();
  (*update)->bind(1, scope.owner).bind(2, scope.board).bind(3, scope.dart_id_prefix);
  return (*update)->run();
}

// The transportId is the key, so a boundary recorded again is ignored and the first body stays.
// Without a string id the whole request fails.
Status store_boundary(Connection& journal, const Event& boundary) {
  const Json& transport_id = delivery::envelope_member(boundary.payload, delivery::kTransportIdKey);
  if (!transport_id.is_string()) return Error("BOUNDARY_TRANSPORT_ID_MISSING");
  auto insert = statement(
      journal, "INSERT OR IGNORE INTO round_boundaries(key,owner,board,body) VALUES(?1,?2,?3,?4)");
  if (!insert.ok()) return insert.error();
  (*insert)
      ->bind(1, transport_id.get_ref<const std::string&>())
      .bind(2, boundary.owner)
      .bind(3, boundary.board)
      .bind(4, write_event_body(boundary));
  return (*insert)->run();
}

// A round that is missing or no longer waiting is left alone, and that is not an error.
Status change_status(Connection& journal, const StatusChange& change) {
  auto update =
      statement(journal, "UPDATE deferred_rounds SET status=?2 WHERE key=?1 AND status='waiting'");
  if (!update.ok()) return update.error();
  (*update)->bind(1, change.round_key).bind(2, change.status);
  return (*update)->run();
}

}  // namespace

// Each early return leaves before the commit, so a request that fails halfway is not committed in
// part.
Result<bool> record(Connection& journal, const RecordRequest& request) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  auto inserted = record_within(journal, request);
  if (!inserted.ok()) return inserted.error();
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return *inserted;
}

// Opens no transaction itself; the caller must hold one, or a failing step would leave the earlier
// ones stored. The result speaks of events only: true when at least one was added, whatever
// happened to the round or the boundary.
Result<bool> record_within(Connection& journal, const RecordRequest& request) {
  bool inserted = false;
  for (const Event& event : request.events) {
    if (Status s = store_event(journal, event, inserted); !s.ok()) return s.error();
  }
  // Comes before the status change: store_round skips a round that is no longer waiting, so the
  // other order would lose the new body.
  if (request.round) {
    if (Status s = store_round(journal, *request.round); !s.ok()) return s.error();
  }
  // Runs after the events are stored, so events added by this same request are examined too.
  if (request.supersede) {
    if (Status s = supersede_placeholders(journal, *request.supersede); !s.ok()) return s.error();
  }
  if (request.boundary) {
    if (Status s = store_boundary(journal, *request.boundary); !s.ok()) return s.error();
  }
  if (request.status_change) {
    if (Status s = change_status(journal, *request.status_change); !s.ok()) return s.error();
  }
  // Sending revision 3 again marks the given-up revisions 1 to 3 and leaves a revision 4
  // untouched. A revision above kMaxRevision is bound as -1 instead of being cast.
  for (const Event& event : request.resent) {
    // Every given-up revision of the dart up to the one sent again.
    auto update = statement(journal,
                            "UPDATE events SET receipt='superseded_rebound' WHERE owner=?1 AND board=?2 AND "
                            "session=?3 AND dart_id=?4 AND revision<=?5 AND kind LIKE 'orv.throw%' AND "
                            "receipt='discarded_on_restart'");
    if (!update.ok()) return update.error();
    (*update)->bind(1, event.owner).bind(2, event.board).bind(3, event.session).bind(4, event.dart_id);
    (*update)->bind(5, event.revision <= kMaxRevision ? static_cast<std::int64_t>(event.revision) : -1);
    if (Status s = (*update)->run(); !s.ok()) return s.error();
  }
  for (const Event& event : request.resumed) {
    auto changed = detail::change_receipt(journal, event, std::nullopt, receipt::kDiscardedOnRestart);
    // Only an error stops the request; the value in `changed` is not looked at.
    if (!changed.ok()) return changed.error();
  }
  return inserted;
}

Result<bool> record_event(Connection& journal, const Event& event) {
  RecordRequest request;
  request.events.push_back(event);
  return record(journal, request);
}

// The one event is stored twice, as an event to deliver and as a boundary, so its payload must
// carry a transportId. Without a prefix no throws are superseded.
Result<bool> record_event_with_round(Connection& journal, const Event& event,
                                     const std::optional<std::string>& dart_id_prefix) {
  RecordRequest request;
  request.events.push_back(event);
  request.boundary = event;
  if (dart_id_prefix) request.supersede = Supersede{event.owner, event.board, *dart_id_prefix};
  return record(journal, request);
}

// The request holds no events, so record's bool would be false each time and only the status is
// passed on.
core::Status record_round_state(Connection& journal, const std::string& owner,
                                const std::string& board, const std::string& dart_id_prefix) {
  RecordRequest request;
  request.supersede = Supersede{owner, board, dart_id_prefix};
  auto recorded = record(journal, request);
  if (!recorded.ok()) return recorded.error();
  return {};
}

// Only the round's key is used; its body is not written. The events are recorded even when the
// round had already stopped waiting.
Result<bool> record_bound_state(Connection& journal, const DeferredRound& round,
                                std::vector<Event> events, std::optional<Event> boundary) {
  RecordRequest request;
  request.events = std::move(events);
  request.boundary = std::move(boundary);
  request.status_change = StatusChange{round.key, std::string(deferred_status::kBound)};
  return record(journal, request);
}

}  // namespace orv::journal
