/*
 * Takes a journaled event from pending to a stored receipt. The batch read, the send note and the
 * acknowledgement all look for a NULL receipt, so an event that was answered or held drops out of
 * all three. Holds and acknowledgements write the receipt and its accompanying rows in one
 * transaction, and a return before the commit leaves none of it behind. Round boundaries are
 * released separately, judged by the receipt of their takeout and the game's current turn.
 */
#include "journal/audit.h"
#include "journal/delivery.h"

#include "delivery/envelope.h"
#include "delivery/turns.h"
#include "journal/quarantine.h"
#include "journal/recording.h"
#include "journal/statements.h"
#include "journal/transport_event.h"
#include "journal/turn_darts.h"

#include <vector>

namespace orv::journal {
namespace {

using core::Error;
using core::Status;
using core::json::strictly_equal;
using detail::statement;
using detail::with_identity;

bool may_be_held(std::string_view kind) {
  return kind == kind::kThrow || kind == kind::kCorrection || kind == kind::kTakeout;
}

// A visit holds three darts. A throw or correction numbered above three does not fit its turn
// (after a restart in the middle of a visit the next run's darts continue the turn's numbering,
// and a whole visit of the next run would be its fourth to sixth darts): it waits for review.
bool beyond_three_darts(const Event& event) {
  // Only darts carry a number to check. A missing or unreadable number counts as fitting, so such
  // a dart is not held on this ground; 3 fits and 4 does not.
  if (event.kind != kind::kThrow && event.kind != kind::kCorrection) return false;
  const Json& data = delivery::envelope_member(event.payload, delivery::kDataKey);
  const std::optional<std::uint64_t> number = core::json::unsigned_value(core::json::member(data, "dartNumber"));
  return number && *number > 3;
}

// A correction of a throw that the cloud already took is delivered whatever the turn.
Result<bool> throw_accepted(Connection& journal, const Event& correction) {
  // The correction finds its throw by the shared dart id within one session. The kind is compared
  // exactly, so an accepted earlier correction does not stand in for the throw, and a throw that
  // was rejected, held or is still pending does not count either.
  auto stmt = statement(journal,
                        "SELECT EXISTS(SELECT 1 FROM events WHERE owner=?1 AND board=?2 AND "
                        "session=?3 AND dart_id=?4 AND kind='orv.throw' AND receipt IN "
                        "('applied','duplicate','board_only'))");
  if (!stmt.ok()) return stmt.error();
  (*stmt)
      ->bind(1, correction.owner)
      .bind(2, correction.board)
      .bind(3, correction.session)
      .bind(4, correction.dart_id);
  auto exists = detail::single_int(**stmt);
  if (!exists.ok()) return exists.error();
  return *exists != 0;
}

// The latest revisions of the throws of visit ?3 of owner ?1 and board ?2.
constexpr const char* kVisitDarts =
    "FROM events e WHERE e.owner=?1 AND e.board=?2 AND e.kind LIKE 'orv.throw%' AND "
    "e.dart_id>=?3||':' AND e.dart_id<?3||';' AND json_valid(e.body) AND e.revision=(SELECT "
    "max(d.revision) FROM events d WHERE d.owner=e.owner AND d.board=e.board AND "
    "d.dart_id=e.dart_id AND d.kind LIKE 'orv.throw%')";

// The takeout's visit has darts held for review, and the takeout's turn holds no dart, taken, on
// its way, or received by the game without an answer: sent, the takeout would end that turn
// empty, without the visit's darts.
Result<bool> visit_darts_elsewhere(Connection& journal, const Event& takeout) {
  const std::string visit = takeout_visit(takeout.dart_id);
  // Without a visit the id range in the query would run from ':' to ';' and could match unrelated
  // darts.
  if (visit.empty()) return false;
  // Since ';' directly follows ':', the range for visit v7 covers the ids that begin with v7: and
  // leaves out those of v71. In the second half a held dart counts only if it was sent at least
  // once, because the game may have it. IS, unlike =, also matches a missing game or turn with
  // null, and json_extract on the parameters unwraps the JSON text into the plain value it is
  // compared with.
  auto stmt = statement(journal,
                        std::string("SELECT EXISTS(SELECT 1 ") + kVisitDarts +
                            " AND e.receipt='held_context_changed') AND NOT EXISTS(SELECT 1 FROM events t WHERE "
                            "t.owner=?1 AND t.board=?2 AND t.kind LIKE 'orv.throw%' AND json_valid(t.body) AND "
                            "(t.receipt IS NULL OR t.receipt IN ('applied','duplicate','board_only') OR "
                            "(t.receipt='held_context_changed' AND EXISTS(SELECT 1 FROM delivery_times s WHERE "
                            "s.event_id=t.rowid AND s.attempts>0))) AND "
                            "json_extract(t.body,'$.payload.gameSessionId') IS json_extract(?4,'$') AND "
                            "json_extract(t.body,'$.payload.turnId') IS json_extract(?5,'$'))");
  if (!stmt.ok()) return stmt.error();
  (*stmt)
      ->bind(1, takeout.owner)
      .bind(2, takeout.board)
      .bind(3, visit)
      .bind(4, json_text(delivery::envelope_member(takeout.payload, delivery::kGameSessionIdKey)))
      .bind(5, json_text(delivery::envelope_member(takeout.payload, delivery::kTurnIdKey)));
  auto exists = detail::single_int(**stmt);
  if (!exists.ok()) return exists.error();
  return *exists != 0;
}

// A copy of the row's text, so the query can be read to its end before release_boundaries updates
// the same table.
struct WaitingBoundary {
  std::string key;
  std::string body;
};

Result<std::vector<WaitingBoundary>> waiting_boundaries(Connection& journal, std::string_view owner,
                                                        std::string_view board) {
  // The literal limit has to agree with kBoundariesPerRelease in the header. Rows beyond it wait
  // for a later call, and rowid order serves the oldest first.
  auto stmt = detail::board_statement(
      journal,
      "SELECT key,body FROM round_boundaries WHERE owner=?1 AND board=?2 AND "
      "context_ready=0 ORDER BY rowid LIMIT 256",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  std::vector<WaitingBoundary> out;
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    out.push_back({(*stmt)->text(0), (*stmt)->text(1)});
  }
  return out;
}

}  // namespace

// The loop relies on quarantine taking a row out of this query's result; a row that still matched
// would be read again without end. An empty result means that nothing is pending.
Result<std::vector<Event>> next_pending_batch(Connection& journal, std::string_view owner,
                                              std::string_view board) {
  // A body that cannot be read is quarantined and the batch is read again without it, so one
  // damaged row never blocks the queue behind it.
  while (true) {
    std::vector<Event> batch;
    std::vector<QuarantinedRow> unreadable;
    {
      // The block ends the use of the read statement before quarantine works on the same
      // connection. The limit has to agree with kBatchSize.
      auto stmt = detail::board_statement(
          journal,
          "SELECT rowid,body FROM events WHERE owner=?1 AND board=?2 AND receipt IS NULL "
          "AND kind LIKE 'orv.%' ORDER BY rowid LIMIT 4",
          owner, board);
      if (!stmt.ok()) return stmt.error();
      while (true) {
        auto row = (*stmt)->step();
        if (!row.ok()) return row.error();
        if (!*row) break;
        auto event = read_event((*stmt)->text(1));
        if (event.ok()) {
          batch.push_back(std::move(event).value());
        } else {
          unreadable.push_back({std::string(source::kEvents), std::to_string((*stmt)->int64(0)),
                                std::string(owner), std::string(board), event.error().text()});
        }
      }
    }
    // With one bad row among four, the three good ones are dropped here too and read again
    // together with the fifth, so the batch is filled up and stays in journal order.
    if (unreadable.empty()) return batch;
    for (const QuarantinedRow& row : unreadable) {
      if (Status s = quarantine(journal, row); !s.ok()) return s.error();
    }
  }
}

Result<bool> mark_sent(Connection& journal, const Event& event) {
  // Raising attempts also closes the event to hold_on_context_change, which holds only rows with
  // attempts=0. From then on an unanswered throw or correction can still be held through
  // hold_unanswered.
  auto stmt = statement(
      journal,
      with_identity("UPDATE delivery_times SET first_send_ms=COALESCE(first_send_ms,?7),"
                    "last_send_ms=?7,attempts=attempts+1 WHERE event_id=(SELECT rowid FROM "
                    "events WHERE ") +
          " AND receipt IS NULL)");
  if (!stmt.ok()) return stmt.error();
  detail::bind_identity(**stmt, event);
  (*stmt)->bind(7, journal.now_ms());
  auto changed = detail::run_update(journal, **stmt);
  if (!changed.ok()) return changed.error();
  // Zero changed rows means that the event already has a receipt or that it has no delivery row.
  return *changed == 1;
}

// The checks run from cheap to costly, and the transaction begins only once a reason to hold is
// found. False covers both an event that fits the current turn and one that could no longer be
// held, so it is no proof that the event is pending.
Result<bool> hold_on_context_change(Connection& journal, const Event& event,
                                    const Json& current_game, const Json& current_turn) {
  if (!may_be_held(event.kind)) return false;
  const Json& game = delivery::envelope_member(event.payload, delivery::kGameSessionIdKey);
  const Json& turn = delivery::envelope_member(event.payload, delivery::kTurnIdKey);
  const bool same_game = strictly_equal(game, current_game);
  // The exemption needs the same game: a correction bound to an earlier game is held even if its
  // throw was accepted there.
  if (event.kind == kind::kCorrection && same_game) {
    auto accepted = throw_accepted(journal, event);
    if (!accepted.ok()) return accepted.error();
    if (*accepted) return false;
  }
  bool darts_elsewhere = false;
  if (event.kind == kind::kTakeout) {
    auto elsewhere = visit_darts_elsewhere(journal, event);
    if (!elsewhere.ok()) return elsewhere.error();
    darts_elsewhere = *elsewhere;
  }
  // All four conditions must be met to let the event go. A fourth dart of the current turn is held
  // although game and turn match, and so is a takeout of the current turn whose visit's darts are
  // held elsewhere.
  if (same_game && strictly_equal(turn, current_turn) && !beyond_three_darts(event) && !darts_elsewhere) {
    return false;
  }

  // The hold and its audit row commit together.
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  // Only a delivery never sent: one the game may have received waits for its answer.
  auto held = detail::change_receipt(journal, event, receipt::kHeldContextChanged, std::nullopt,
                                     "EXISTS(SELECT 1 FROM delivery_times WHERE event_id=events.rowid AND attempts=0)");
  if (!held.ok()) return held.error();
  if (!*held) return false;
  // Only the two ids are known here, so no ages are passed on; hold_unanswered hands over the
  // caller's whole context instead.
  delivery::TransportContext current;
  current.game_session_id = current_game;
  current.turn_id = current_turn;
  if (Status s = journal::write_audit(journal, event, current,
                                                 journal::reason::kHeldContextChanged);
      !s.ok()) {
    return s.error();
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return true;
}

// Neither the number of sends nor the time waited is checked here, so the caller decides that the
// wait was long enough. Takeouts are turned away and stay pending.
Result<bool> hold_unanswered(Connection& journal, const Event& event, const delivery::TransportContext& current) {
  if (event.kind != kind::kThrow && event.kind != kind::kCorrection) return false;
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  auto held = detail::change_receipt(journal, event, receipt::kHeldContextChanged, std::nullopt);
  if (!held.ok()) return held.error();
  if (!*held) return false;
  if (Status s = write_audit(journal, event, current, reason::kHeldContextChanged); !s.ok()) return s.error();
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return true;
}

// Both game and turn must match the takeout's; IS lets a missing id match null. json_valid keeps
// bodies that are not JSON away from json_extract, which would otherwise fail the query.
Result<std::vector<std::string>> held_darts_of_turn(Connection& journal, const Event& takeout) {
  auto stmt = statement(journal,
                        "SELECT json_extract(body,'$.payload.transportId') FROM events WHERE owner=?1 AND board=?2 AND "
                        "receipt='held_context_changed' AND kind IN ('orv.throw','orv.throw.correction') AND "
                        "json_valid(body) AND json_extract(body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
                        "json_extract(body,'$.payload.turnId') IS json_extract(?4,'$') ORDER BY rowid");
  if (!stmt.ok()) return stmt.error();
  (*stmt)
      ->bind(1, takeout.owner)
      .bind(2, takeout.board)
      .bind(3, json_text(delivery::envelope_member(takeout.payload, delivery::kGameSessionIdKey)))
      .bind(4, json_text(delivery::envelope_member(takeout.payload, delivery::kTurnIdKey)));
  std::vector<std::string> out;
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return out;
    // A body without a transport id adds an empty string, so the result has one entry per held
    // row.
    out.push_back((*stmt)->optional_text(0).value_or(""));
  }
}

// Reading, quarantining and releasing share one transaction, so an error on a later boundary also
// takes back the releases before it.
Result<int> release_boundaries(Connection& journal, std::string_view owner, std::string_view board,
                               const Json& current_game, const Json& current_turn,
                               bool board_may_throw) {
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  auto waiting = waiting_boundaries(journal, owner, board);
  if (!waiting.ok()) return waiting.error();
  int released = 0;
  for (const WaitingBoundary& boundary : *waiting) {
    auto event = read_event(boundary.body);
    if (!event.ok()) {
      const QuarantinedRow row{std::string(source::kRoundBoundaries), boundary.key,
                               std::string(owner), std::string(board), event.error().text()};
      if (Status s = quarantine(journal, row); !s.ok()) return s.error();
      continue;
    }
    auto receipt = receipt_of(journal, *event);
    if (!receipt.ok()) return receipt.error();
    // When the takeout itself is not stored, there is no receipt to judge by and the boundary goes
    // on waiting.
    if (!*receipt) continue;
    // A held takeout never reaches the game as it is, so the game's context cannot move past it;
    // its review writes a boundary of its own when it sends the takeout again.
    const bool held = **receipt == receipt::kHeldContextChanged;
    const Json& game = delivery::envelope_member(event->payload, delivery::kGameSessionIdKey);
    const Json& turn = delivery::envelope_member(event->payload, delivery::kTurnIdKey);
    const bool same_game = strictly_equal(game, current_game);
    const bool same_turn = same_game && delivery::same_turn(turn, current_turn);
    const bool player_changed =
        same_game && delivery::turn_player_changed(turn, current_turn);
    // For an applied takeout of turn 1, the boundary waits while the context still shows turn 1,
    // and is released once it shows another turn of the same player. If the turn passed to another
    // player, it also waits until the board may throw. In a different game both same_turn and
    // player_changed are false, so it is released at once.
    if (!held && (same_turn || !receipt::is_final_ack(**receipt) || (player_changed && !board_may_throw))) {
      continue;
    }
    auto update = statement(journal, "UPDATE round_boundaries SET context_ready=1 WHERE key=?1");
    if (!update.ok()) return update.error();
    (*update)->bind(1, boundary.key);
    if (Status s = (*update)->run(); !s.ok()) return s.error();
    // changes() reports the rows of the last statement, so it has to be read directly after the
    // update.
    released += static_cast<int>(journal.db().changes());
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return released;
}

Result<bool> apply_ack(Connection& journal, const Event& event, std::string_view receipt,
                       const std::optional<std::string>& reason,
                       const delivery::TransportContext* context) {
  if (event.revision > kMaxRevision) return Error("INVALID_EVENT_REVISION");
  // This keeps states such as pending or held_context_changed from being stored as if they were
  // the game's answer.
  if (!receipt::is_final_ack(receipt)) return Error("NON_FINAL_ACK");

  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  std::string stored_body;
  {
    // The body is copied out and the lookup finished before the update below, which compares that
    // copy with the row again.
    auto lookup = statement(
        journal, with_identity("SELECT body FROM events WHERE ") + " AND receipt IS NULL");
    if (!lookup.ok()) return lookup.error();
    detail::bind_identity(**lookup, event);
    auto body = detail::next_text(**lookup);
    if (!body.ok()) return body.error();
    if (!*body) return false;
    stored_body = std::move(**body);
  }
  auto stored = read_event(stored_body);
  if (!stored.ok()) return stored.error();
  // The identity can match while the content differs; the answer then belongs to something other
  // than the stored event, which stays pending.
  if (!same_content(*stored, event)) return false;

  // The body read above is still the row's.
  auto changed = detail::change_receipt(journal, event, receipt, std::nullopt, "body=?9", stored_body);
  if (!changed.ok()) return changed.error();
  if (!*changed) return false;

  if (Status s = detail::note_ack(journal, event, reason); !s.ok()) return s.error();

  // Without a context a rejected takeout still gets its receipt and ack note, only no audit row.
  // Other rejected kinds never get one here.
  if (context != nullptr && receipt == receipt::kRejected && event.kind == kind::kTakeout) {
    if (Status s = journal::write_audit(journal, event, *context,
                                                   journal::reason::kTakeoutRejected);
        !s.ok()) {
      return s.error();
    }
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return true;
}

Result<std::optional<std::string>> receipt_of(Connection& journal, const Event& identity) {
  // COALESCE names a stored row without a receipt, so an empty result can only mean that there is
  // no such row. release_boundaries needs that difference.
  auto stmt =
      statement(journal, with_identity("SELECT COALESCE(receipt,'pending') FROM events WHERE "));
  if (!stmt.ok()) return stmt.error();
  detail::bind_identity(**stmt, identity);
  return detail::next_text(**stmt);
}

}  // namespace orv::journal
