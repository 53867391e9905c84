#include "journal/given_up.h"

#include "delivery/cloud_state.h"
#include "delivery/envelope.h"
#include "delivery/turns.h"
#include "journal/audit.h"
#include "journal/recording.h"
#include "journal/statements.h"
#include "journal/transport_event.h"
#include "journal/turn_darts.h"

#include <algorithm>
#include <vector>

namespace orv::journal {
namespace {

using core::Status;
using core::json::strictly_equal;

// The latest revision of each dart of the owner and board that the restart recovery gave up,
// with whether the game took an earlier revision of it, in the order first thrown. `where` adds
// a condition on e (bound as ?3, ?4 and ?5 where it uses them).
struct GivenUpDart {
  Event event;
  std::int64_t row = 0;
  bool accepted = false;
  // A revision of the dart went out and the game did not refuse it: the game may hold that copy,
  // whichever revision is the latest.
  bool sent = false;
};

Result<std::vector<GivenUpDart>> given_up_darts(Connection& journal, std::string_view owner, std::string_view board,
                                                const std::string& where, const Json& game, const Json& turn,
                                                std::optional<std::int64_t> since) {
  auto stmt = detail::board_statement(
      journal,
      "SELECT e.body,e.rowid,EXISTS(SELECT 1 FROM events a WHERE a.owner=e.owner AND a.board=e.board AND "
      "a.session=e.session AND a.dart_id=e.dart_id AND a.kind IN ('orv.throw','orv.throw.correction') AND "
      "a.receipt IN ('applied','duplicate','board_only')),EXISTS(SELECT 1 FROM events s JOIN delivery_times t ON "
      "t.event_id=s.rowid WHERE s.owner=e.owner AND s.board=e.board AND s.session=e.session AND s.dart_id=e.dart_id "
      "AND s.kind IN ('orv.throw','orv.throw.correction') AND t.attempts>0 AND s.receipt IS NOT 'rejected') "
      "FROM events e WHERE e.owner=?1 AND e.board=?2 AND "
      "e.kind IN ('orv.throw','orv.throw.correction') AND e.receipt='discarded_on_restart' AND json_valid(e.body) "
      "AND e.revision=(SELECT max(d.revision) FROM events d WHERE d.owner=e.owner AND d.board=e.board AND "
      "d.session=e.session AND d.dart_id=e.dart_id AND d.kind IN ('orv.throw','orv.throw.correction')) AND " +
          where +
          " ORDER BY (SELECT min(f.rowid) FROM events f WHERE f.owner=e.owner AND f.board=e.board AND "
          "f.session=e.session AND f.dart_id=e.dart_id)",
      owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, json_text(game)).bind(4, json_text(turn));
  if (since) (*stmt)->bind(5, *since);
  std::vector<GivenUpDart> out;
  while (true) {
    auto row = (*stmt)->step();
    if (!row.ok()) return row.error();
    if (!*row) return out;
    auto event = read_event((*stmt)->text(0));
    if (!event.ok()) continue;  // the quarantine takes unreadable bodies
    out.push_back(
        GivenUpDart{std::move(event).value(), (*stmt)->int64(1), (*stmt)->int64(2) != 0, (*stmt)->int64(3) != 0});
  }
}

constexpr const char* kOfTurn =
    "json_extract(e.body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
    "json_extract(e.body,'$.payload.turnId') IS json_extract(?4,'$')";

// The segment a dart of the game's turn shows ("T20"); none when it is not a text.
std::optional<std::string> shown_segment(const Json& dart) {
  if (dart.is_string()) return dart.get<std::string>();
  return std::nullopt;
}

std::optional<std::uint64_t> dart_number(const Event& event) {
  return core::json::unsigned_value(
      core::json::member(delivery::envelope_member(event.payload, delivery::kDataKey), "dartNumber"));
}

const Json& thrown_segment(const Event& event) {
  return core::json::member(delivery::envelope_member(event.payload, delivery::kDataKey), "segment");
}

Result<std::vector<Event>> game_events(Connection& journal, std::string_view owner, std::string_view board,
                                       const std::string& sql, const Json& game, const Json& turn) {
  auto stmt = detail::board_statement(journal, sql, owner, board);
  if (!stmt.ok()) return stmt.error();
  (*stmt)->bind(3, json_text(game)).bind(4, json_text(turn));
  return detail::all_events(**stmt);
}

// Holds the given-up darts for the review ('held_context_changed', with an audit row naming
// `current`) and makes the others pending again, in one transaction. Returns how many were held.
Result<std::int64_t> hold_and_resume(Connection& journal, const std::vector<const GivenUpDart*>& hold,
                                     const std::vector<Event>& resume, const delivery::TransportContext& current) {
  if (hold.empty() && resume.empty()) return std::int64_t{0};
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  std::int64_t held = 0;
  for (const GivenUpDart* dart : hold) {
    auto changed = detail::change_receipt(journal, dart->event, receipt::kHeldContextChanged,
                                          receipt::kDiscardedOnRestart);
    if (!changed.ok()) return changed.error();
    if (!*changed) continue;
    if (Status s = write_audit(journal, dart->event, current, reason::kHeldContextChanged); !s.ok()) return s.error();
    ++held;
  }
  for (const Event& event : resume) {
    auto changed = detail::change_receipt(journal, event, std::nullopt, receipt::kDiscardedOnRestart);
    if (!changed.ok()) return changed.error();
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return held;
}

}  // namespace

Result<bool> has_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                     const Json& game, const Json& turn) {
  if (game.is_null() || turn.is_null()) return false;
  auto given_up = given_up_darts(journal, owner, board, kOfTurn, game, turn, std::nullopt);
  if (!given_up.ok()) return given_up.error();
  return !given_up->empty();
}

Result<std::int64_t> apply_game_darts_after_restart(Connection& journal, std::string_view owner,
                                                    std::string_view board, const Json& game,
                                                    const Json& turn, const Json& round_darts) {
  if (!round_darts.is_array() || round_darts.empty() || game.is_null() || turn.is_null()) return std::int64_t{0};
  const std::uint64_t shown = std::min<std::uint64_t>(round_darts.size(), 1'000'000);
  auto given_up = given_up_darts(journal, owner, board, kOfTurn, game, turn, std::nullopt);
  if (!given_up.ok()) return given_up.error();
  if (given_up->empty()) return std::int64_t{0};
  auto darts = turn_darts(journal, owner, board, game, turn);
  if (!darts.ok()) return darts.error();

  // The dart the game shows at a number is the given-up one only when no other dart the station
  // knows in the turn (at the game, or on its way) carries that number and no other given-up
  // dart alike is there: the game shows fields, not which visit a dart is of. A correction of a
  // dart the game took was taken when the game shows its new field at the dart's number.
  std::vector<Event> taken;
  for (std::uint64_t n = 1; n <= shown; ++n) {
    const std::optional<std::string> segment = shown_segment(round_darts[n - 1]);
    if (!segment) continue;
    const Json field(*segment);
    const GivenUpDart* match = nullptr;
    int matches = 0;
    for (const GivenUpDart& dart : *given_up) {
      if (dart_number(dart.event) != n || thrown_segment(dart.event) != field) continue;
      if (dart.accepted && dart.event.kind != kind::kCorrection) continue;
      const bool other_there = std::any_of(darts->darts.begin(), darts->darts.end(), [&](const TurnDart& d) {
        return d.dart_id != dart.event.dart_id && d.number == n &&
               (d.place == DartPlace::at_game || d.place == DartPlace::on_its_way);
      });
      if (other_there) continue;
      match = &dart;
      ++matches;
    }
    if (matches == 1) taken.push_back(match->event);
  }
  if (taken.empty()) return std::int64_t{0};
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  std::int64_t recorded = 0;
  for (const Event& event : taken) {
    auto changed = detail::change_receipt(journal, event, receipt::kApplied, receipt::kDiscardedOnRestart);
    if (!changed.ok()) return changed.error();
    if (!*changed) continue;
    if (Status s = detail::note_ack(journal, event, std::string("GAME_STATE_PROOF")); !s.ok()) return s.error();
    ++recorded;
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return recorded;
}

namespace {

// The given-up darts of the game's turn that go to the game again, read and decided in one
// transaction: the service sends the same copies as soon as the game's context shows the turn, the
// board socket after the game-state proof, each on its own connection. With the proof's count of
// the darts the game holds (`proof_darts`) as resend_given_up_turn_darts says; without one only
// what goes as it was: a dart whose number stays by the darts the station knows in the turn, and a
// correction of a dart the game took. Returns how many go again.
Result<std::int64_t> send_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                              const Json& game, const Json& turn,
                                              std::optional<std::uint64_t> proof_darts) {
  if (game.is_null() || !delivery::json_array_of_four(turn)) return std::int64_t{0};
  // Mostly there is none: the write lock is taken only for a turn that holds given-up darts.
  auto any = given_up_darts(journal, owner, board, kOfTurn, game, turn, std::nullopt);
  if (!any.ok()) return any.error();
  if (any->empty()) return std::int64_t{0};
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  auto given_up = given_up_darts(journal, owner, board, kOfTurn, game, turn, std::nullopt);
  if (!given_up.ok()) return given_up.error();
  if (given_up->empty()) return std::int64_t{0};
  auto darts = turn_darts(journal, owner, board, game, turn);
  if (!darts.ok()) return darts.error();
  delivery::TransportContext context;
  context.owner = std::string(owner);
  context.board_id = std::string(board);
  context.game_session_id = game;
  context.turn_id = turn;
  RecordRequest request;
  std::vector<const GivenUpDart*> hold;
  for (const GivenUpDart& dart : *given_up) {
    Json data = delivery::envelope_member(dart.event.payload, delivery::kDataKey);
    if (!data.is_object()) continue;
    // A correction of a dart the game took goes again as it was: it names the dart the game has.
    if (dart.accepted) {
      if (dart.event.kind == kind::kCorrection) request.resumed.push_back(dart.event);
      continue;
    }
    const std::optional<std::uint64_t> own = core::json::unsigned_value(core::json::member(data, "dartNumber"));
    const std::uint64_t number = number_in_turn(*darts, dart.event.dart_id, place_in_round(*darts, dart.event.dart_id),
                                                proof_darts.value_or(0));
    // A dart whose number is still right goes again as it was: a game that holds it answers it as
    // a duplicate, one that does not applies it in its turn.
    const bool same_copy = !own || *own == number;
    // Without the proof nothing else goes: what the game holds beyond the darts the station knows
    // may move the number on.
    if (!same_copy && !proof_darts) continue;
    // A copy the game received may still be counted: the station sends it only as it was. Under
    // another number it would be a second copy, which only the user's word sends.
    if (!same_copy && dart.sent) {
      hold.push_back(&dart);
      continue;
    }
    // It is on its way with that number now, for the darts after it.
    for (TurnDart& known : darts->darts) {
      if (known.dart_id != dart.event.dart_id) continue;
      known.number = number;
      known.place = DartPlace::on_its_way;
    }
    if (same_copy) {
      request.resumed.push_back(dart.event);
      continue;
    }
    data["dartNumber"] = number;
    Event identity;
    identity.dart_id = dart.event.dart_id;
    identity.revision = dart.event.revision + 1;
    request.events.push_back(build_transport_envelope(context, identity, data, kind::kThrow, journal.clock()));
    request.resent.push_back(dart.event);
  }
  for (const GivenUpDart* dart : hold) {
    auto changed = detail::change_receipt(journal, dart->event, receipt::kHeldContextChanged,
                                          receipt::kDiscardedOnRestart);
    if (!changed.ok()) return changed.error();
    if (!*changed) continue;
    if (Status s = write_audit(journal, dart->event, context, reason::kHeldContextChanged); !s.ok()) return s.error();
  }
  if (!request.events.empty() || !request.resumed.empty()) {
    auto recorded = record_within(journal, request);
    if (!recorded.ok()) return recorded.error();
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return static_cast<std::int64_t>(request.events.size() + request.resumed.size());
}

}  // namespace

Result<std::int64_t> resend_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                                const Json& game, const Json& turn, std::uint64_t game_darts) {
  return send_given_up_turn_darts(journal, owner, board, game, turn, game_darts);
}

Result<std::int64_t> resume_given_up_turn_darts(Connection& journal, std::string_view owner, std::string_view board,
                                                const Json& game, const Json& turn) {
  return send_given_up_turn_darts(journal, owner, board, game, turn, std::nullopt);
}

Result<std::int64_t> hold_given_up_darts_of_left_turns(Connection& journal, std::string_view owner,
                                                       std::string_view board, const Json& current_game,
                                                       const Json& current_turn, std::int64_t queued_since_ms) {
  if (current_game.is_null() || current_turn.is_null()) return std::int64_t{0};
  auto given_up = given_up_darts(
      journal, owner, board,
      "NOT (json_extract(e.body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
      "json_extract(e.body,'$.payload.turnId') IS json_extract(?4,'$')) AND "
      "EXISTS(SELECT 1 FROM delivery_times t WHERE t.event_id=e.rowid AND t.queued_ms>=?5)",
      current_game, current_turn, queued_since_ms);
  if (!given_up.ok()) return given_up.error();
  // Only a turn the game has moved past: another game, or a later turn of the same game. What
  // the game took of a dart it said itself (its acknowledgement, or the game-state proof while
  // the turn was open); nothing else tells, so the others go to the review. A correction of a
  // dart the game took goes again in that game: a correction is delivered whatever the turn.
  std::vector<const GivenUpDart*> hold;
  std::vector<Event> resume;
  for (const GivenUpDart& dart : *given_up) {
    const Json& game = delivery::envelope_member(dart.event.payload, delivery::kGameSessionIdKey);
    const Json& turn = delivery::envelope_member(dart.event.payload, delivery::kTurnIdKey);
    const bool same_game = strictly_equal(game, current_game);
    if (same_game && !delivery::turn_after(current_turn, turn)) continue;
    if (!dart.accepted) {
      hold.push_back(&dart);
    } else if (dart.event.kind == kind::kCorrection) {
      if (same_game) {
        resume.push_back(dart.event);
      } else {
        hold.push_back(&dart);
      }
    }
  }
  delivery::TransportContext current;
  current.game_session_id = current_game;
  current.turn_id = current_turn;
  return hold_and_resume(journal, hold, resume, current);
}

Result<std::int64_t> apply_game_context_after_restart(Connection& journal, std::string_view owner,
                                                      std::string_view board, const Json& game, const Json& turn) {
  if (game.is_null() || !delivery::json_array_of_four(turn)) return std::int64_t{0};
  // Looked up before the write lock is taken: mostly there is none. The updates are guarded.
  auto given_up = game_events(
      journal, owner, board,
      "SELECT e.body FROM events e WHERE e.owner=?1 AND e.board=?2 AND e.kind='orv.takeout' AND "
      "e.receipt='discarded_on_restart' AND json_valid(e.body) AND "
      "json_extract(e.body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
      "EXISTS(SELECT 1 FROM delivery_times t WHERE t.event_id=e.rowid AND t.attempts>0) AND "
      // A takeout the game refused before the restart (the recovery audited it) stays refused.
      "NOT EXISTS(SELECT 1 FROM transport_audit a WHERE a.owner=e.owner AND a.board=e.board AND "
      "a.reason='takeout_rejected' AND a.event_key=json_quote(json_extract(e.body,'$.payload.transportId'))) "
      "ORDER BY e.rowid",
      game, turn);
  if (!given_up.ok()) return given_up.error();
  std::erase_if(*given_up, [&](const Event& event) {
    return !delivery::turn_after(turn, delivery::envelope_member(event.payload, delivery::kTurnIdKey));
  });
  if (given_up->empty()) return std::int64_t{0};
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  std::int64_t recorded = 0;
  for (const Event& event : *given_up) {
    const Json& bound_turn = delivery::envelope_member(event.payload, delivery::kTurnIdKey);
    const bool finished =
        core::json::member(delivery::envelope_member(event.payload, delivery::kDataKey), "event") == Json("finished");
    if (finished) {
      // Another finish of that turn, accepted or on its way, may be what moved the game on. Unlike
      // turn_ended_by_takeout a held finish does not count: the game has not taken it.
      auto other = detail::board_statement(
          journal,
          "SELECT count(*) FROM events WHERE owner=?1 AND board=?2 AND kind='orv.takeout' AND "
          "(receipt IS NULL OR receipt IN ('applied','duplicate','board_only')) AND json_valid(body) AND "
          "json_extract(body,'$.payload.data.event')='finished' AND "
          "json_extract(body,'$.payload.gameSessionId') IS json_extract(?3,'$') AND "
          "json_extract(body,'$.payload.turnId') IS json_extract(?4,'$')",
          owner, board);
      if (!other.ok()) return other.error();
      (*other)->bind(3, json_text(game)).bind(4, json_text(bound_turn));
      auto counted = detail::single_int(**other);
      if (!counted.ok()) return counted.error();
      if (*counted > 0) continue;
    }
    auto changed = detail::change_receipt(journal, event, receipt::kApplied, receipt::kDiscardedOnRestart);
    if (!changed.ok()) return changed.error();
    if (!*changed) continue;  // no longer given up
    if (Status s = detail::note_ack(journal, event, std::string("GAME_CONTEXT")); !s.ok()) return s.error();
    ++recorded;
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return recorded;
}

}  // namespace orv::journal
