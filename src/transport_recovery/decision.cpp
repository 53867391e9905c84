/*
 * Carries out the decision on held darts: discard them, or send them again into the game's current
 * turn. A key leads either to a visit, made of events already in the journal, or to a deferred
 * round, whose entries have not all become events. Both paths list afresh, quarantine unreadable
 * rows, then check and write in one transaction, so a listing that has gone stale is refused. Old
 * rows are not rewritten for the new turn: they get a closing receipt, and append_review_event
 * queues new revisions. auto_rebind takes the visit path without the user, for at most one visit
 * per call.
 */
#include "transport_recovery/decision.h"

#include <algorithm>
#include <map>
#include <utility>

#include "cloud/throw_payload.h"
#include "delivery/envelope.h"
#include "delivery/turns.h"
#include "journal/audit.h"
#include "journal/quarantine.h"
#include "journal/queries.h"
#include "journal/statements.h"
#include "journal/transport_event.h"
#include "journal/turn_darts.h"
#include "transport_recovery/review.h"
#include "transport_recovery/takeout.h"

namespace orv::transport_recovery {
namespace {

using core::Error;
using core::Status;
using core::json::strictly_equal;
using journal::detail::statement;

bool is_takeout(const journal::Event& e) { return e.kind == journal::kind::kTakeout; }

std::string takeout_phase(const journal::Event& e) {
  return core::json::text_or(delivery::data_member(e.payload, "event"));
}

// The user's rebind needs a fresh context and a current proof of the player's own turn.
bool own_fresh_turn(const delivery::CloudState& state, core::SteadyTime now) {
  // The proof is tested for presence before it is dereferenced, so the order of these conditions
  // matters.
  return context_fresh(state, now) && state.accepted_proof &&
         proof_says_own_turn(state, *state.accepted_proof, now);
}

// Stops at the first row that cannot be quarantined. Both callers run it before the decision's
// transaction opens, so a refusal there does not bring the unreadable rows back.
Status quarantine_all(journal::Connection& journal,
                      const std::vector<journal::QuarantinedRow>& rows) {
  for (const auto& row : rows) {
    if (Status s = journal::quarantine(journal, row); !s.ok()) return s;
  }
  return {};
}

// Receipt and attempts of every listed event are as listed; none still in flight.
Status recheck(journal::Connection& journal, const ReviewVisit& visit) {
  for (const ReviewEvent& listed : visit.events) {
    // The outer join keeps an event that has no delivery_times row; it counts as 0 attempts.
    auto stmt = statement(journal,
                          "SELECT e.receipt,COALESCE(t.attempts,0) FROM events e LEFT JOIN "
                          "delivery_times t ON t.event_id=e.rowid WHERE e.rowid=?1");
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(1, listed.row_id);
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return Error(review_error::kChangedRetry);
    const std::optional<std::string> receipt = (*stmt)->optional_text(0);
    const std::int64_t attempts = (*stmt)->int64(1);
    // The optional is compared as a whole: a listed event without a receipt that has since
    // received one counts as changed, just as one more attempt does.
    if (receipt != listed.receipt || attempts != static_cast<std::int64_t>(listed.attempts)) {
      return Error(review_error::kChangedRetry);
    }
    // Attempts without a receipt mean that an answer may still come. An event listed and found
    // with no receipt and 1 attempt has not changed, yet is refused here, because the game might
    // still count the dart that is about to be discarded or sent again.
    if (!receipt && attempts > 0) return Error(review_error::kDeliveryStillInFlight);
  }
  return {};
}

// The first match wins: a held receipt for a changed context is recorded as such whether the visit
// is discarded or rebound, then a rejected takeout, and the user's decision names the reason just
// for the rest.
std::string_view audit_reason(const ReviewEvent& e, bool discard) {
  if (e.receipt == journal::receipt::kHeldContextChanged) return journal::reason::kHeldContextChanged;
  if (is_takeout(e.event) && e.receipt == journal::receipt::kRejected) {
    return journal::reason::kTakeoutRejected;
  }
  return discard ? journal::reason::kVisitDiscarded : journal::reason::kVisitRebound;
}

// The latest event per (dart id, part), in replay order.
std::vector<const ReviewEvent*> survivors(const ReviewVisit& visit) {
  // Later events overwrite earlier ones, so "latest" rests on the order of visit.events. A throw
  // and its correction share the part "dart", so the correction alone remains; each takeout phase
  // is kept separately. The pointers lead into visit, which must outlive the result.
  std::map<std::pair<std::string, std::string>, const ReviewEvent*> latest;
  for (const ReviewEvent& e : visit.events) {
    const std::string part = is_takeout(e.event) ? takeout_phase(e.event) : "dart";
    latest[{e.event.dart_id, part}] = &e;
  }
  std::vector<const ReviewEvent*> out;
  for (const auto& [key, e] : latest) out.push_back(e);
  // The map is ordered by dart id and part, which says nothing about the order of play, hence the
  // sort.
  std::sort(out.begin(), out.end(), [](const ReviewEvent* a, const ReviewEvent* b) {
    return board_status::held_event_order(*a, *b);
  });
  return out;
}

bool accepted_receipt(const ReviewEvent& e) { return e.receipt && journal::receipt::is_accepted(*e.receipt); }

// A takeout of the visit that waits in the queue for the game's current turn (a takeout behind a
// held dart waits until the window names the dart): the user's discard of the held darts does not
// take from the game the end of the turn it is in.
bool on_its_way_to_current_turn(const ReviewEvent& e, const delivery::CloudState& state) {
  return is_takeout(e.event) && !e.receipt && !state.turn_id.is_null() &&
         strictly_equal(delivery::envelope_member(e.event.payload, delivery::kGameSessionIdKey), state.game_session_id) &&
         delivery::same_turn(delivery::envelope_member(e.event.payload, delivery::kTurnIdKey), state.turn_id);
}

// What the game accepted stays recorded as the game's.
Status settle(journal::Connection& journal, const delivery::CloudState& state,
              const ReviewEvent& e, bool discard) {
  // An accepted event keeps its receipt and gets no audit entry, on discard as well as on rebind.
  if (accepted_receipt(e)) return {};
  // The audit entry is written before the receipt is changed. If the change then fails, the entry
  // is not committed either, because apply_listed_visit commits only after its last step.
  if (Status s = journal::write_audit(journal, e.event, delivery::transport_context(state),
                             audit_reason(e, discard));
      !s.ok()) {
    return s;
  }
  // The receipt the listing rechecked: a row moved meanwhile is a changed review.
  auto moved = journal::detail::change_receipt(
      journal, e.event, discard ? journal::receipt::kDiscardedByUser : journal::receipt::kSupersededRebound, e.receipt);
  if (!moved.ok()) return moved.error();
  if (!*moved) return Error(review_error::kChangedRetry);
  // The boundary shares its key with the transport id of the finished takeout that created it, so
  // for other events this normally updates no row. An id that is not a string is bound as NULL,
  // and key=NULL matches nothing in SQL.
  auto boundary = statement(journal, "UPDATE round_boundaries SET context_ready=1 WHERE key=?1");
  if (!boundary.ok()) return boundary.error();
  const Json& transport_id = delivery::envelope_member(e.event.payload, delivery::kTransportIdKey);
  if (transport_id.is_string()) {
    (*boundary)->bind(1, transport_id.get_ref<const std::string&>());
  } else {
    (*boundary)->bind(1, nullptr);
  }
  return (*boundary)->run();
}

// The darts the game holds of its current turn, as the current proof says (none without one).
std::uint64_t proof_darts(const delivery::CloudState& state, core::SteadyTime now) {
  const std::optional<delivery::GameProof> proof = current_proof(state, now);
  return proof ? proof->cloud_darts : 0;
}

// The source with its throw data numbered by the one rule of the turn it goes into (the numbers
// it was recorded with belong to the turn it was held from), after the darts sent before it.
core::Result<journal::Event> numbered_throw(journal::Connection& journal, const delivery::CloudState& state,
                                            const journal::Event& source, core::SteadyTime now) {
  // Asked anew for each throw, because every throw appended before it adds to what the journal
  // holds for the turn.
  auto turn = journal::turn_darts(journal, state.owner, state.board_id, state.game_session_id, state.turn_id);
  if (!turn.ok()) return turn.error();
  journal::Event numbered = source;
  Json& data = numbered.payload[delivery::kDataKey];
  // Data without a "dartNumber" stays as it is; the number is replaced, never added.
  if (data.is_object() && data.contains("dartNumber")) {
    data["dartNumber"] = journal::number_in_turn(*turn, source.dart_id, journal::place_in_round(*turn, source.dart_id),
                                                 proof_darts(state, now));
  }
  return numbered;
}

// What a rebind wrote of the visit: throws, and a finished takeout that ends the turn.
struct Rebound {
  bool darts = false;
  bool finished = false;
};

// Sends one survivor again, depending on what the game already took. The receipts in visit are
// those of the listing, which recheck has confirmed, so the changes made by settle do not affect
// the tests here.
Status rebind_survivor(journal::Connection& journal, const delivery::CloudState& state,
                       const ReviewVisit& visit, const ReviewEvent& survivor, Rebound& rebound) {
  const journal::Event& e = survivor.event;
  // Looks through the whole visit, not just the survivor: the accepted throw may be an earlier
  // revision that its correction has displaced from the survivors. The prefix test also covers
  // kinds that extend the throw kind.
  const bool accepted = std::any_of(visit.events.begin(), visit.events.end(), [&](const auto& o) {
    return o.event.dart_id == e.dart_id && o.event.kind.rfind(journal::kind::kThrow, 0) == 0 && accepted_receipt(o);
  });
  delivery::TransportContext binding = delivery::transport_context(state);
  if (is_takeout(e)) {
    // A takeout phase the game took ended or began its turn already: it is not sent again.
    const bool taken = std::any_of(visit.events.begin(), visit.events.end(), [&](const auto& o) {
      return o.event.dart_id == e.dart_id && is_takeout(o.event) && takeout_phase(o.event) == takeout_phase(e) &&
             accepted_receipt(o);
    });
    // Returning before finished is set matters: the takeout ended an earlier turn, so throws
    // rebound into the current one can still get a takeout of their own.
    if (taken) return {};
    if (takeout_phase(e) == "finished") rebound.finished = true;
    return append_review_event(journal, e, binding, journal::kind::kTakeout);
  }
  if (accepted) {
    // The game already has this dart, so sending the throw again would count it twice; only a
    // correction still has something to say.
    if (e.kind != journal::kind::kCorrection) return {};
    const Json& game = delivery::envelope_member(e.payload, delivery::kGameSessionIdKey);
    // A correction refers to a dart of its own game. When that is no longer the current game, the
    // error ends the whole rebind and nothing of the visit is committed.
    if (!strictly_equal(game, state.game_session_id)) {
      return Error(review_error::kCorrectionOtherGame);
    }
    // The correction stays in the turn the cloud counted the dart in.
    binding.turn_id = delivery::envelope_member(e.payload, delivery::kTurnIdKey);
    return append_review_event(journal, e, binding, journal::kind::kCorrection);
  }
  // The game took no throw of this dart, so even a surviving correction goes out as a plain throw,
  // carrying the corrected data and numbered for the current turn. Corrections of accepted darts
  // do not come this far and so do not ask for a takeout.
  rebound.darts = true;
  core::Result<journal::Event> numbered = numbered_throw(journal, state, e, journal.clock().now());
  if (!numbered.ok()) return numbered.error();
  return append_review_event(journal, *numbered, binding, journal::kind::kThrow);
}

// The takeout of a rebound visit that is over, so that it ends the turn it went into.
Status end_rebound_turn(journal::Connection& journal, const delivery::CloudState& state, const ReviewVisit& visit) {
  const std::string takeout_id = "takeout:" + visit.key;
  // The unfinished phase goes first. With no earlier event under this id the two get revisions 3
  // and 4, as append_review_event starts takeouts at 3 and then counts on from the highest.
  for (bool finished : {false, true}) {
    journal::Event source;
    source.dart_id = takeout_id;
    source.payload = Json{{delivery::kDataKey, takeout_event_data(takeout_id, finished)}};
    if (Status s = append_review_event(journal, source, delivery::transport_context(state), journal::kind::kTakeout);
        !s.ok()) {
      return s;
    }
  }
  return {};
}

// Lists the visit again by its key, so the decision applies to the journal as it is now and not to
// what the user was shown earlier. A key that no longer appears gives kNotFound.
Status apply_visit(journal::Connection& journal, const delivery::CloudState& state,
                   const std::string& key, bool discard, bool manual, const std::string& run_id, bool end_turn) {
  std::vector<journal::QuarantinedRow> unreadable;
  auto listed = review_rows(journal, state, key, std::nullopt, &unreadable);
  if (!listed.ok()) return listed.error();
  if (Status s = quarantine_all(journal, unreadable); !s.ok()) return s;
  const auto found = std::find_if(listed->begin(), listed->end(),
                                  [&](const ReviewVisit& v) { return v.key == key; });
  if (found == listed->end()) return Error(review_error::kNotFound);
  return apply_listed_visit(journal, state, *found, discard, manual, run_id, end_turn);
}

bool unresolved(const Json& entry) { return core::json::is_true(entry, "unresolved_score"); }

// Turns the entries of a deferred round into throws of the current turn. It relies on
// apply_listed_round, which has checked that the entries are a list without unresolved scores and
// has opened the transaction.
Status bind_round(journal::Connection& journal, const delivery::CloudState& state,
                  const HeldRound& held) {
  const journal::DeferredRound& round = held.round;
  const delivery::TransportContext binding = delivery::transport_context(state);
  for (const Json& entry : core::json::member(round.state, "entries")) {
    // The id is built from the run, round and event alone, so the same dart gets the same id each
    // time: run "r1", round 2 and event 5 give "r1:2:5". That is how the query below recognises a
    // dart the game already has.
    const std::string dart_id = round.run + ":" +
                                journal::json_text(core::json::member(entry, "round")) + ":" +
                                journal::json_text(core::json::member(entry, "event"));
    auto accepted = statement(journal,
                              "SELECT count(*) FROM events WHERE owner=?1 AND board=?2 AND "
                              "dart_id=?3 AND receipt IN ('applied','duplicate','board_only')");
    if (!accepted.ok()) return accepted.error();
    (*accepted)->bind(1, state.owner).bind(2, state.board_id).bind(3, dart_id);
    auto count = journal::detail::single_int(**accepted);
    if (!count.ok()) return count.error();
    // A dart the game has taken is passed over; the remaining entries are still sent.
    if (*count > 0) continue;
    auto data = cloud::throw_payload(entry, dart_id);
    if (!data.ok()) return data.error();
    journal::Event source;
    source.owner = state.owner;
    source.board = state.board_id;
    source.dart_id = dart_id;
    source.payload = Json{{delivery::kDataKey, std::move(data).value()}};
    core::Result<journal::Event> numbered = numbered_throw(journal, state, source, journal.clock().now());
    if (!numbered.ok()) return numbered.error();
    if (Status s = append_review_event(journal, *numbered, binding, journal::kind::kThrow); !s.ok()) return s;
  }
  // Just a closed round brings its takeout, after its throws, so that they are queued before the
  // turn ends. An open round leaves the turn running.
  if (held.closed) {
    for (bool finished : {false, true}) {
      journal::Event source;
      source.dart_id = round.finish_id;
      source.payload = Json{{delivery::kDataKey, takeout_event_data(round.finish_id, finished)}};
      if (Status s = append_review_event(journal, source, binding, journal::kind::kTakeout);
          !s.ok()) {
        return s;
      }
    }
  }
  return {};
}

Status apply_deferred(journal::Connection& journal, const delivery::CloudState& state,
                      const std::string& round_key, bool discard, bool manual) {
  // A deferred round is applied solely on the user's word; even a discard is refused otherwise.
  if (!manual) return Error(review_error::kNotAutomatic);
  std::vector<journal::QuarantinedRow> unreadable;
  auto listed = held_rounds(journal, state, &unreadable);
  if (!listed.ok()) return listed.error();
  if (Status s = quarantine_all(journal, unreadable); !s.ok()) return s;
  const auto found = std::find_if(listed->begin(), listed->end(),
                                  [&](const HeldRound& h) { return h.round.key == round_key; });
  if (found == listed->end()) return Error(review_error::kNotFound);
  return apply_listed_round(journal, state, *found, discard);
}

}  // namespace

// The key's prefix chooses the path and is cut off before the round is looked up. run_id and
// end_turn matter for visits alone; a deferred round takes its end from its own closed state.
// Without an owner and a board neither path is tried.
Status apply_review(journal::Connection& journal, const delivery::CloudState& state,
                    const std::string& key, bool discard, bool manual, const std::string& run_id, bool end_turn) {
  if (state.owner.empty() || state.board_id.empty()) return Error(review_error::kAuthRequired);
  if (key.rfind(kDeferredKeyPrefix, 0) == 0) {
    return apply_deferred(journal, state, key.substr(kDeferredKeyPrefix.size()), discard, manual);
  }
  return apply_visit(journal, state, key, discard, manual, run_id, end_turn);
}

// Applies a visit the caller has already listed. Each early return leaves the transaction
// uncommitted, so the old events are never closed without their successors being queued.
Status apply_listed_visit(journal::Connection& journal, const delivery::CloudState& state,
                          const ReviewVisit& visit, bool discard, bool manual,
                          const std::string& run_id, bool end_turn) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun();
  // Runs inside the transaction, so that what it confirms still holds when the writes below are
  // made.
  if (Status s = recheck(journal, visit); !s.ok()) return s;
  const core::SteadyTime now = journal.clock().now();
  if (!discard) {
    // The user's rebind needs proof of the player's own turn, an automatic one the full decision,
    // judged again here because time has passed since the caller judged it. A discard sends
    // nothing into a turn and needs neither.
    if (manual && !own_fresh_turn(state, now)) return Error(review_error::kWaitForOwnFreshTurn);
    if (!manual && rebind_decision(visit, state, run_id, now) != decision::kReadyToRebind) {
      return Error(review_error::kNotAutomatic);
    }
  }
  const std::vector<const ReviewEvent*> kept = survivors(visit);
  for (const ReviewEvent& e : visit.events) {
    // This takeout keeps its missing receipt and stays queued, while the rest of the visit is
    // discarded.
    if (discard && on_its_way_to_current_turn(e, state)) continue;
    if (Status s = settle(journal, state, e, discard); !s.ok()) return s;
  }
  if (!discard) {
    Rebound rebound;
    for (const ReviewEvent* survivor : kept) {
      if (Status s = rebind_survivor(journal, state, visit, *survivor, rebound); !s.ok()) return s;
    }
    // A visit with its own finished takeout gets no second one, and one that only corrected
    // accepted darts does not end the turn.
    if (end_turn && rebound.darts && !rebound.finished) {
      if (Status s = end_rebound_turn(journal, state, visit); !s.ok()) return s;
    }
  }
  return tx.commit();
}

// Applies a deferred round the caller has already listed. Conditions on the game and on earlier
// takeouts are tested first and only for binding; a discard just needs a list of entries and an
// unchanged row.
Status apply_listed_round(journal::Connection& journal, const delivery::CloudState& state,
                          const HeldRound& held, bool discard) {
  const std::string& round_key = held.round.key;
  const Json& entries = core::json::member(held.round.state, "entries");
  if (!entries.is_array()) return Error(review_error::kEntriesMissing);
  if (!discard) {
    if (!own_fresh_turn(state, journal.clock().now())) {
      return Error(review_error::kWaitForOwnFreshTurn);
    }
    if (std::any_of(entries.begin(), entries.end(), unresolved)) {
      return Error(review_error::kUnresolvedScore);
    }
    auto waiting = journal::has_waiting_boundary(journal, state.owner, state.board_id);
    if (!waiting.ok()) return waiting.error();
    // An earlier takeout still waiting at its boundary has to go through first, or the round's
    // throws would be mixed up with the turn before.
    if (*waiting) return Error(review_error::kPreviousTakeoutPending);
  }

  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun();
  {
    // The row is read again within the transaction. If it is gone, has another status or its state
    // differs from the listed one, the user has to decide anew.
    auto current = statement(journal,
                             "SELECT body FROM deferred_rounds WHERE key=?1 AND owner=?2 AND "
                             "board=?3 AND (status='waiting' OR status LIKE 'held_%')");
    if (!current.ok()) return current.error();
    (*current)->bind(1, round_key).bind(2, state.owner).bind(3, state.board_id);
    auto body = journal::detail::next_text(**current);
    if (!body.ok()) return body.error();
    if (!*body) return Error(review_error::kChangedRetry);
    auto round = journal::read_round(**body);
    if (!round.ok()) return round.error();
    if (!strictly_equal(round->state, held.round.state)) return Error(review_error::kChangedRetry);
  }
  if (!discard) {
    if (Status s = bind_round(journal, state, held); !s.ok()) return s;
  }
  // The key alone is enough here, since the query above has matched the same key with owner and
  // board in this transaction.
  auto update = statement(journal, "UPDATE deferred_rounds SET status=?2 WHERE key=?1");
  if (!update.ok()) return update.error();
  (*update)->bind(1, round_key).bind(2, discard ? journal::deferred_status::kDiscardedByUser
                                                : journal::deferred_status::kManuallyBound);
  if (Status s = (*update)->run(); !s.ok()) return s;
  return tx.commit();
}

// Queues a new event with the source's dart id and data; owner, board, game and turn come from
// binding, and the source's own revision and kind are ignored. It opens no transaction, so callers
// must hold one to keep the rows it writes together.
Status append_review_event(journal::Connection& journal, const journal::Event& source,
                           const delivery::TransportContext& binding, std::string_view kind) {
  auto highest = statement(journal,
                           "SELECT COALESCE(max(revision),0) FROM events WHERE owner=?1 AND "
                           "board=?2 AND dart_id=?3");
  if (!highest.ok()) return highest.error();
  (*highest)->bind(1, binding.owner).bind(2, binding.board_id).bind(3, source.dart_id);
  auto max_revision = journal::detail::single_int(**highest);
  if (!max_revision.ok()) return max_revision.error();
  const std::int64_t minimum = kind == journal::kind::kTakeout ? 3 : 1;
  journal::Event identity;
  identity.dart_id = source.dart_id;
  // One above the highest revision recorded for the dart, superseded ones included, so no revision
  // is used twice. A throw with none gets 1, one with highest 2 gets 3; a takeout with none gets 3
  // rather than 1.
  identity.revision = static_cast<std::uint64_t>(std::max(*max_revision + 1, minimum));
  const journal::Event event = journal::build_transport_envelope(
      binding, identity, delivery::envelope_member(source.payload, delivery::kDataKey), kind,
      journal.clock());

  auto insert = statement(journal,
                          "INSERT INTO events(owner,board,session,dart_id,revision,kind,body) "
                          "VALUES(?1,?2,?3,?4,?5,?6,?7)");
  if (!insert.ok()) return insert.error();
  journal::detail::bind_identity(**insert, event);
  (*insert)->bind(7, journal::write_event_body(event));
  if (Status s = (*insert)->run(); !s.ok()) return s;
  // last_insert_rowid must still refer to the events row, so no other insert may come between the
  // two.
  auto times = statement(journal, "INSERT INTO delivery_times(event_id,queued_ms) VALUES(?1,?2)");
  if (!times.ok()) return times.error();
  (*times)->bind(1, journal.db().last_insert_rowid()).bind(2, journal.now_ms());
  if (Status s = (*times)->run(); !s.ok()) return s;

  // A finished takeout also records the boundary of its round, under its transport id, the key by
  // which settle later finds it.
  if (kind == journal::kind::kTakeout && takeout_phase(event) == "finished") {
    auto boundary = statement(
        journal, "INSERT INTO round_boundaries(key,owner,board,body) VALUES(?1,?2,?3,?4)");
    if (!boundary.ok()) return boundary.error();
    const Json& transport_id = delivery::envelope_member(event.payload, delivery::kTransportIdKey);
    if (transport_id.is_string()) {
      (*boundary)->bind(1, transport_id.get_ref<const std::string&>());
    } else {
      (*boundary)->bind(1, nullptr);
    }
    (*boundary)->bind(2, event.owner).bind(3, event.board).bind(4, journal::write_event_body(event));
    if (Status s = (*boundary)->run(); !s.ok()) return s;
  }
  return {};
}

// Rebinds the first visit that is ready and returns its key, or an empty list when there is none.
core::Result<std::vector<std::string>> auto_rebind(journal::Connection& journal,
                                                   const delivery::CloudState& state,
                                                   const std::string& run_id) {
  {
    // While an event of the current game and turn still awaits its receipt, nothing is rebound.
    // json_extract on both sides compares the values with their JSON types; the CASE turns an
    // unreadable body into NULL instead of an error, and a null turn id matches no row.
    auto pending = statement(
        journal,
        "SELECT EXISTS(SELECT 1 FROM events WHERE owner=?1 AND board=?2 AND receipt IS NULL AND "
        "kind LIKE 'orv.%' AND json_extract(CASE WHEN json_valid(body) THEN body END,"
        "'$.payload.gameSessionId')=json_extract(?3,'$') AND json_extract(CASE WHEN "
        "json_valid(body) THEN body END,'$.payload.turnId')=json_extract(?4,'$'))");
    if (!pending.ok()) return pending.error();
    (*pending)
        ->bind(1, state.owner)
        .bind(2, state.board_id)
        .bind(3, journal::json_text(state.game_session_id))
        .bind(4, journal::json_text(state.turn_id));
    auto exists = journal::detail::single_int(**pending);
    if (!exists.ok()) return exists.error();
    if (*exists != 0) return std::vector<std::string>();
  }
  std::vector<journal::QuarantinedRow> unreadable;
  auto visits = review_rows(journal, state, std::nullopt, run_id, &unreadable);
  if (!visits.ok()) return visits.error();
  if (Status s = quarantine_all(journal, unreadable); !s.ok()) return s.error();
  const core::SteadyTime now = journal.clock().now();
  for (const ReviewVisit& visit : *visits) {
    if (rebind_decision(visit, state, run_id, now) != decision::kReadyToRebind) continue;
    // An error ends the call, and later visits are not tried.
    if (Status s = apply_review(journal, state, visit.key, false, false, run_id); !s.ok()) {
      return s.error();
    }
    // One visit per call: the events just queued have no receipt yet, so the query above holds
    // back the next visit until they are answered.
    return std::vector<std::string>{visit.key};
  }
  return std::vector<std::string>();
}

}  // namespace orv::transport_recovery
