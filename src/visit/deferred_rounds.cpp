#include "visit/deferred_rounds.h"

#include "cloud/throw_payload.h"
#include "delivery/envelope.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/transport_event.h"
#include "journal/turn_darts.h"
#include "visit/throw_recording.h"
#include "transport_recovery/review.h"
#include "transport_recovery/takeout.h"

namespace orv::visit {
namespace {

using core::Error;
using core::Result;
using core::json::member;
using journal::Event;
using journal::RoundStateKey;

using Released = std::optional<ReleasedRound>;

// The state member as a signed 64-bit integer; anything else counts 0.
std::int64_t integer_member(const Json& state, RoundStateKey key) {
  const Json& value = member(state, journal::state_key_name(key));
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= journal::kMaxRevision) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return 0;
}

// The event built, or the stored one of the same identity: a round released once more (after a
// restart parked darts that were delivered already) records nothing new.
Result<Event> bound_event(journal::Connection& journal, const delivery::TransportContext& context,
                          const std::string& dart, std::uint64_t revision, const Json& data,
                          std::string_view kind) {
  Event identity;
  identity.dart_id = dart;
  identity.revision = revision;
  return prefer_stored_event(journal,
                             journal::build_transport_envelope(context, identity, data, kind, journal.clock()));
}

}  // namespace

Result<Released> process_deferred_rounds(journal::Connection& journal, const delivery::CloudState& context) {
  if (!transport_recovery::context_fresh(context, journal.clock().now())) return Released();
  Result<bool> waiting = journal::has_waiting_boundary(journal, context.owner, context.board_id);
  if (!waiting.ok()) return waiting.error();
  if (*waiting) return Released();
  Result<std::optional<journal::DeferredRound>> first =
      journal::first_waiting_round(journal, context.owner, context.board_id);
  if (!first.ok()) return first.error();
  if (!*first) return Released();
  journal::DeferredRound& round = **first;

  if (context.board_may_throw == false) {
    Result<bool> marked = journal::set_round_state_once(journal, round.key, RoundStateKey::ForeignTurn, 1);
    if (!marked.ok()) return marked.error();
    return Released();
  }
  if (!core::json::strictly_equal(round.game, context.game_session_id)) {
    Result<bool> held = journal::set_round_status(journal, round.key, journal::deferred_status::kHeldGameChanged);
    if (!held.ok()) return held.error();
    return Released();
  }
  if (integer_member(round.state, RoundStateKey::ForeignTurn) == 1 &&
      journal.now_ms() - integer_member(round.state, RoundStateKey::ParkedSinceMs) > kForeignTurnGraceMs) {
    Result<bool> held = journal::set_round_status(journal, round.key, journal::deferred_status::kHeldForeignTurn);
    if (!held.ok()) return held.error();
    return Released();
  }
  const Json& entries = member(round.state, "entries");
  if (!entries.is_array()) return Error("DEFERRED_ROUND_ENTRIES_MISSING");
  for (const Json& entry : entries) {
    if (core::json::is_true(entry, "unresolved_score")) return Released();
  }

  // Each visit goes into a turn of its own: while the turn holds darts of another visit (at the
  // game, on their way, or given up and not decided yet) or another visit's takeout ended it, the
  // round waits for the game's next turn. A round that continues the turn's visit (it went on in
  // the board) goes into that turn, numbered after its darts.
  Result<journal::TurnDarts> turn = journal::turn_darts(journal, context.owner, context.board_id,
                                                        context.game_session_id, context.turn_id);
  if (!turn.ok()) return turn.error();
  if (turn->holds_other_visit(round.key, journal::continued_rounds(round))) return Released();
  const delivery::TransportContext bound = delivery::transport_context(context);
  std::vector<Event> events;
  for (const Json& entry : entries) {
    const std::string dart = dart_id(round.run, entry);
    Result<Json> data = cloud::throw_payload(entry, dart);
    if (!data.ok()) return data.error();
    if (const std::optional<std::uint64_t> own = core::json::unsigned_value(member(*data, "dartNumber"))) {
      (*data)["dartNumber"] = journal::number_in_turn(*turn, dart, *own);
    }
    (*data)["recognition_timing"] = member(round.state, "runtime_timing");
    Result<Event> event = bound_event(journal, bound, dart, 1, *data, journal::kind::kThrow);
    if (!event.ok()) return event.error();
    events.push_back(std::move(event).value());
  }
  std::optional<Event> finish;
  if (round.closed) {
    Result<Event> event = bound_event(journal, bound, round.finish_id, 2,
                                      transport_recovery::takeout_event_data(round.finish_id, true),
                                      journal::kind::kTakeout);
    if (!event.ok()) return event.error();
    finish = *event;
    events.push_back(std::move(event).value());
  }
  Result<bool> recorded = journal::record_bound_state(journal, round, std::move(events), std::move(finish));
  if (!recorded.ok()) return recorded.error();
  return Released(ReleasedRound{std::move(round), context});
}

}  // namespace orv::visit
