// Journal queries, deferred-round operations and transport statistics: single statements on the
// caller's connection, each atomic by itself, none retried. Local and game values are compared as
// their compact JSON text; runs as plain text. Updates report whether they changed a row, since
// their guards (a round still 'waiting', a member not yet set) may leave everything as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

// --- events and boundaries

// The highest revision among the dart's "orv.throw" and "orv.throw.correction" rows.
Result<std::optional<Event>> latest_throw(Connection& journal, std::string_view owner,
                                          std::string_view board, std::string_view dart_id);
// The latest "orv.throw" or "orv.throw.correction" row of the board whose dart id begins with
// `round_prefix` (run ":" round ":"): the turn a visit's darts were bound to.
Result<std::optional<Event>> latest_round_throw(Connection& journal, std::string_view owner,
                                                std::string_view board, std::string_view round_prefix);
// The stored event of exactly this identity.
Result<std::optional<Event>> event_body(Connection& journal, const Event& identity);
// The owner's and board's stored event whose envelope carries this transportId (a body that
// is not JSON carries none).
Result<std::optional<Event>> event_by_transport_id(Connection& journal, std::string_view owner,
                                                   std::string_view board,
                                                   std::string_view transport_id);
// The highest revision among local "dart." events of the session and dart (any board).
Result<std::optional<Event>> local_dart(Connection& journal, std::string_view session,
                                        std::string_view dart_id);
// True when a local preview event of the session and dart has this payload (without its
// scoring_held, recognition_timing and recognition_packet_id) and the same packet id, or, when
// it has none, a timing equal to the given one apart from durable_inbox_ms.
Result<bool> local_preview_dart(Connection& journal, std::string_view session,
                                std::string_view dart_id, const Json& payload,
                                const Json& recognition_timing, const Json& packet_id);
// The gameSessionId (null when absent) of the newest waiting boundary, or none when none waits.
Result<std::optional<Json>> latest_boundary(Connection& journal, std::string_view owner,
                                            std::string_view board);
// Whether the board's journal holds a finished takeout bound to `game` and `turn` that is still
// the game's to take (pending, delivered or held, not superseded, discarded or expired): a visit
// of this board ended that turn.
Result<bool> turn_ended_by_takeout(Connection& journal, std::string_view owner, std::string_view board,
                                   const Json& game, const Json& turn);
Result<bool> has_waiting_boundary(Connection& journal, std::string_view owner,
                                  std::string_view board);

// The visit whose turn the board's newest throw went to, while no finished takeout ended that
// turn (turn_ended_by_takeout): its game and turn and each of its darts as the latest throw or
// correction of the dart says it. Throws count that the game holds or is to get: pending,
// accepted, or given up at a restart (sent or not: each was recognised in the visit). None when
// the newest such throw's turn was ended.
struct OpenVisitDart {
  std::string dart_id;
  Json board_xy_mm;  // [x, y] as the throw carries it, or null
  Json segment;      // the throw's segment text, or null
};
struct OpenVisit {
  Json game;
  Json turn;
  std::vector<OpenVisitDart> darts;  // in the order thrown
  std::string latest_dart_id;
};
Result<std::optional<OpenVisit>> open_visit(Connection& journal, std::string_view owner, std::string_view board);

// Delivery timing of one event; the spans are never negative.
struct DeliveryTiming {
  std::int64_t attempts = 0;
  std::optional<std::int64_t> cloud_ack_ms;  // ack − queued, once acknowledged
  std::optional<std::int64_t> queue_ms;      // first send − queued, once sent
  std::optional<std::int64_t> waiting_ms;    // now − queued, while not acknowledged
  std::optional<std::int64_t> since_first_send_ms;  // now − first send, once sent and while not acknowledged
  Json to_json() const;
};
Result<std::optional<DeliveryTiming>> delivery_timing(Connection& journal, const Event& identity);

// The darts of one owner and board that wait for the game, each dart once: on its way (its latest
// throw or correction pending), parked (the entries of waiting rounds), held for the review (a
// latest revision 'held_context_changed', the entries of held rounds) and given up at a restart
// (a latest revision 'discarded_on_restart' queued at or after `queued_since_ms`: it waits for
// the game-state proof's decision; older ones are an earlier version's history). One query.
struct WaitingDarts {
  std::int64_t on_the_way = 0;
  std::int64_t parked = 0;
  std::int64_t held = 0;
  std::int64_t given_up = 0;
  std::int64_t total() const { return on_the_way + parked + held + given_up; }
  // {"given_up", "held", "on_the_way", "parked"}
  Json to_json() const;
};
Result<WaitingDarts> waiting_darts(Connection& journal, std::string_view owner, std::string_view board,
                                   std::int64_t queued_since_ms);

// The accounts (owner, board) whose darts the journal took last: that of the newest throw or
// correction and that of the newest parked round, once each; local tests are none. Whose darts
// wait at a station that is not signed in yet. Two reads of one row each.
struct Account {
  std::string owner;
  std::string board;
  bool operator==(const Account&) const = default;
};
Result<std::vector<Account>> latest_accounts(Connection& journal);

// Transport statistics of one owner and board for the status.
struct TransportStats {
  std::optional<std::int64_t> ack_p50_ms;  // nearest rank over the newest 100 accepted throws
  std::optional<std::int64_t> ack_p95_ms;
  std::int64_t held_recent = 0;  // held rounds + held or rejected among the newest 100 deliveries
  std::optional<std::int64_t> oldest_pending_ms;
  std::int64_t pending = 0;
  bool round_context_wait = false;
  std::int64_t samples = 0;
  std::int64_t waiting_rounds = 0;
  WaitingDarts waiting_darts;  // given-up darts of the last twelve hours (kExpiryMaxAgeMs)
  Json to_json() const;
};
Result<TransportStats> transport_stats(Connection& journal, std::string_view owner,
                                       std::string_view board);

// Nearest rank: the sample at index ceil(n × p / 100) − 1 of the ascending samples.
std::optional<std::int64_t> nearest_rank(const std::vector<std::int64_t>& ascending, int percent);

// --- deferred rounds

// The oldest waiting round of the owner and board; its `closed` is the row's closed column.
Result<std::optional<DeferredRound>> first_waiting_round(Connection& journal,
                                                         std::string_view owner,
                                                         std::string_view board);
// The oldest waiting round of the owner and board that the run `run` parked.
Result<std::optional<DeferredRound>> first_waiting_round_of_run(Connection& journal, std::string_view owner,
                                                                std::string_view board, std::string_view run);
Result<std::optional<std::string>> round_status(Connection& journal, std::string_view run,
                                                const Json& local_round);

// The members of a round's `state` that SQL reads or sets. The JSON path is built from these
// names only.
enum class RoundStateKey { ParkedSinceMs, ForeignTurn };
std::string_view state_key_name(RoundStateKey key);  // "orv_parked_since_ms", "orv_foreign_turn"

// The integer in that member of the round's state; none when the round or the member is missing
// or null; an error when it is not an integer.
Result<std::optional<std::int64_t>> round_state_value(Connection& journal,
                                                      std::string_view round_key,
                                                      RoundStateKey key);
// Sets the status of a waiting round. False when the round is missing or no longer waiting.
Result<bool> set_round_status(Connection& journal, std::string_view round_key,
                              std::string_view status);
// Sets the member once, on a waiting round only. False when nothing changed.
Result<bool> set_round_state_once(Connection& journal, std::string_view round_key,
                                  RoundStateKey key, std::int64_t value);
// Closes a waiting round; with an unscored entry it becomes 'held_reset_unresolved' (reset) or
// 'held_closed_unresolved'. False when no waiting round matched.
Result<bool> close_round(Connection& journal, std::string_view run, const Json& local_round,
                         bool reset);
// Rounds of the four "held_" statuses.
Result<std::int64_t> count_held_rounds(Connection& journal, std::string_view owner,
                                       std::string_view board);

}  // namespace orv::journal
