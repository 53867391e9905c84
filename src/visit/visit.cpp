/*
 * Carries a visit through its moves and keeps its fields in step with the journal. A move works on
 * a copy of the visit's fields: the copy is changed to what should hold afterwards, row_for checks
 * that the table allows the step from the present state to the copy's, the journal is written, and
 * then the copy is assigned over the visit. Some moves give up the round or the open takeout on
 * the visit itself before the journal writes, so a failure does not bring those back. The state is
 * computed from the fields by state_of, never stored, so changing a field can change the state.
 */
#include "visit/visit.h"

#include <cstdio>

#include "delivery/envelope.h"
#include "journal/recording.h"
#include "journal/turn_darts.h"
#include "transport_recovery/takeout.h"
#include "visit/turn_end.h"

namespace orv::visit {
namespace {

// The error of a move without a row, for methods that return a status or result; release_parked
// answers with an empty optional instead.
constexpr const char* kMoveRefused = "VISIT_MOVE_REFUSED";

using core::Result;
using core::Status;
using core::json::is_text;
using core::json::member;
using journal::Event;

// The takeout of an interrupted visit's round: "takeout:" run ":" round of its newest dart.
std::string takeout_of(const journal::OpenVisit& visit) {
  const std::string& dart = visit.latest_dart_id;
  // Cuts at the last colon, so only the final part of the dart id is dropped: "r1:5:2" gives
  // "takeout:r1:5". An id without a colon is used whole.
  const std::size_t event = dart.rfind(':');
  return "takeout:" + (event == std::string::npos ? dart : dart.substr(0, event));
}

// The binding of an interrupted visit's own turn.
delivery::CloudState visit_binding(const delivery::CloudState& snapshot, const journal::OpenVisit& visit) {
  // Only game and turn come from the interrupted visit; the other values, owner and board among
  // them, are the snapshot's.
  delivery::CloudState binding = snapshot;
  binding.game_session_id = visit.game;
  binding.turn_id = visit.turn;
  return binding;
}

// The visit is over: the next round starts unbound.
void end_visit(VisitFields& next) {
  // Does not touch `interrupted`, so while an earlier visit waits the state stays interrupted even
  // after this.
  next.continues.clear();
  next.open_takeout.reset();
  next.binding.visit_context.reset();
  next.binding.binding_missing = false;
  next.binding.round_parked = false;
  // Callers reset physical_round before calling; with a round still set, `ended` would be false
  // and the state would come out as open.
  next.ended = !next.physical_round.has_value();
}

// After an interrupted visit was settled, the visit is what its own darts make it.
void settle(VisitFields& next) { next.interrupted.reset(); }

}  // namespace

// row_for prints these names with %s through data(), so what is returned here and in cause_name
// must be a null-terminated literal, not a view into a longer string.
std::string_view state_name(State state) {
  switch (state) {
    case State::open: return "open";
    case State::parked: return "parked";
    case State::bound: return "bound";
    case State::interrupted: return "interrupted";
    case State::decided: return "decided";
    case State::ended: return "ended";
  }
  return "?";
}

std::string_view cause_name(Cause cause) {
  switch (cause) {
    case Cause::darts: return "darts";
    case Cause::late_darts: return "late_darts";
    case Cause::takeout_start: return "takeout_start";
    case Cause::board_empty: return "board_empty";
    case Cause::board_reset: return "board_reset";
    case Cause::late_round_end: return "late_round_end";
    case Cause::command_takeout: return "command_takeout";
    case Cause::released: return "released";
    case Cause::rebound: return "rebound";
    case Cause::new_run: return "new_run";
    case Cause::found_interrupted: return "found_interrupted";
    case Cause::goes_on: return "goes_on";
    case Cause::ended_unseen: return "ended_unseen";
    case Cause::left: return "left";
  }
  return "?";
}

std::string_view sends_name(Sends sends) {
  switch (sends) {
    case Sends::nothing: return "nothing";
    case Sends::local_darts: return "local_darts";
    case Sends::throws: return "throws";
    case Sends::parked_round: return "parked_round";
    case Sends::takeout_start: return "takeout_start";
    case Sends::takeout_finish: return "takeout_finish";
    case Sends::local_empty: return "local_empty";
    case Sends::reset_finish: return "reset_finish";
    case Sends::local_reset: return "local_reset";
    case Sends::command_finish: return "command_finish";
    case Sends::released_round: return "released_round";
    case Sends::unseen_finish: return "unseen_finish";
    case Sends::closed_parked: return "closed_parked";
  }
  return "?";
}

// Scans in table order and returns the first match, a pointer into the static table that stays
// valid. Some rows differ only in what they send: interrupted to ended on ended_unseen exists with
// unseen_finish and with closed_parked. Without `sends` the earlier one is found, so a caller that
// depends on the difference must pass it.
const Transition* find_transition(State from, Cause cause, State to, std::optional<Sends> sends) {
  for (const Transition& row : kTransitions) {
    if (row.from == from && row.cause == cause && row.to == to && (!sends || row.sends == *sends)) return &row;
  }
  return nullptr;
}

State state_of(const VisitFields& fields) {
  // The order of these tests is the precedence. A visit with both a visit_context and round_parked
  // set is bound, and an interrupted one hides whatever binding lies beneath it until
  // `interrupted` is reset.
  if (fields.interrupted) return State::interrupted;
  if (fields.binding.visit_context) return State::bound;
  if (fields.binding.binding_missing) return State::decided;
  if (fields.binding.round_parked) return State::parked;
  if (fields.ended) return State::ended;
  return State::open;
}

bool is_open_visit(const std::string& key, const std::string& physical_run, const Json& physical_round) {
  // Compares text exactly: run "r1" and round 5 match only the key "r1:5", so the key must have
  // been built with the same compact JSON form.
  return key == physical_run + ":" + core::json::write_compact(physical_round);
}

// Changes nothing on the visit. The target state is derived from `next`, so `next` must be
// complete before the call; a field set later could lead to a state that was not checked.
const Transition* Visit::row_for(Cause cause, const VisitFields& next, std::optional<Sends> sends) const {
  const State from = state();
  const State to = state_of(next);
  const Transition* row = find_transition(from, cause, to, sends);
  if (row == nullptr) {
    std::fprintf(stderr, "visit: no move from %s on %s to %s: nothing recorded, the visit stays %s\n",
                 state_name(from).data(), cause_name(cause).data(), state_name(to).data(), state_name(from).data());
  }
  return row;
}

bool Visit::move(Cause cause, VisitFields next, std::optional<Sends> sends) {
  if (row_for(cause, next, sends) == nullptr) return false;
  // Assigning through the base replaces the state fields alone; the `darts` caches stay as they
  // are.
  static_cast<VisitFields&>(*this) = std::move(next);
  return true;
}

std::optional<delivery::TransportContext> Visit::round_context() const {
  if (!binding.visit_context) return std::nullopt;
  return delivery::transport_context(*binding.visit_context);
}

// Plans first, because the plan yields the binding that decides the target state; that lets the
// row be checked before record_planned runs.
Result<std::vector<Event>> Visit::record_darts(journal::Connection& journal, const ThrowInput& given) {
  ThrowInput input = given;
  // Points at the visit's own set, not a copy. It stays good through planning and recording, since
  // the fields are replaced only after both.
  if (!continues.empty()) input.continues = &continues;
  // Also guards the entries.front() below, which needs at least one entry.
  if (input.entries.empty()) {
    // Nothing to record: the state stays, whatever the recording would park.
    Binding unchanged = binding;
    return record_throw(journal, input, darts, unchanged);
  }
  Result<ThrowPlan> plan = plan_throw(journal, input, darts, binding);
  if (!plan.ok()) return plan.error();
  VisitFields next = *this;
  next.physical_round = member(input.entries.front(), "round");
  next.physical_run = input.run;
  next.ended = false;
  next.binding = plan->binding;
  if (row_for(Cause::darts, next) == nullptr) return core::Error(kMoveRefused);
  // On an error the darts before stay written, and the visit keeps what was done.
  Result<std::vector<Event>> recorded = record_planned(journal, input, darts, *plan);
  // Runs whether or not the recording succeeded, so round, run and binding are taken along with an
  // error result.
  static_cast<VisitFields&>(*this) = std::move(next);
  return recorded;
}

Status Visit::follow_late_packet(journal::Connection& journal, const std::string& run, const Json& packet,
                                 std::optional<std::string> open, bool round_end) {
  // Taken over unconditionally, even when the packet has no usable darts or a move below is
  // refused.
  open_takeout = std::move(open);
  const Json& scope = member(member(packet, "recognition_inbox"), "scope");
  const Json& entries = member(member(packet, "result"), "entries");
  // Darts count only when the packet's scope names this run; otherwise the visit's round and
  // binding are left alone, but a round end is still followed.
  if (entries.is_array() && !entries.empty() && is_text(member(scope, "run"), run)) {
    const Json& round = member(entries[0], "round");
    VisitFields next = *this;
    next.physical_round = round;
    next.physical_run = run;
    next.ended = false;
    // A visit that is already bound keeps its turn, and one marked binding_missing stays unbound;
    // only the others look up where the throws went.
    if (!next.binding.visit_context && !next.binding.binding_missing) {
      if (std::optional<delivery::CloudState> scoped = binding_from_scope(scope, journal.clock().now())) {
        Result<std::optional<delivery::CloudState>> thrown = round_turn(journal, *scoped, run, round);
        if (!thrown.ok()) {
          // On a failed lookup the visit still takes the round and run, without a binding, and
          // returns before the round end is handled.
          physical_round = round;
          physical_run = run;
          return thrown.error();
        }
        // An empty result means no turn was found for the round, and the visit stays unbound.
        if (*thrown) next.binding.visit_context = std::move(*thrown);
      }
    }
    move(Cause::late_darts, std::move(next));
  }
  if (round_end) {
    // Copied afresh, after the darts' move. A packet that brings darts and ends the round can thus
    // take an open visit first to bound and then to ended.
    VisitFields next = *this;
    next.physical_round.reset();
    end_visit(next);
    move(Cause::late_round_end, std::move(next));
  }
  return {};
}

Status Visit::start_takeout(journal::Connection& journal, const std::string& takeout_id) {
  // The copy is unchanged, so this looks up the row from the present state to itself.
  VisitFields next = *this;
  if (row_for(Cause::takeout_start, next) == nullptr) return core::Error(kMoveRefused);
  // Works on the copy's open_takeout, so whatever the call does to it reaches the visit only on
  // success.
  if (Status s = transport_recovery::record_takeout_event(journal, round_context(), next.open_takeout, takeout_id);
      !s.ok()) {
    return s;
  }
  static_cast<VisitFields&>(*this) = std::move(next);
  return {};
}

Result<Event> Visit::board_empty(journal::Connection& journal, const std::string& run, const Json& result,
                                 const std::string& round_takeout) {
  // The copy describes the finished visit, while the steps below still read round, run, takeout
  // and binding from the visit itself.
  VisitFields next = *this;
  next.open_takeout.reset();
  next.physical_round.reset();
  end_visit(next);
  if (row_for(Cause::board_empty, next) == nullptr) return core::Error(kMoveRefused);
  // The empty board's result already counts the next round: without a takeout start the id is
  // the visit's round's.
  const bool own_round = physical_round && physical_run == run;
  // A started takeout's id wins. Without one, a visit in run "r1" and round 5 uses
  // visit_takeout_id("r1", 5); with no round, or one from another run, the caller's id is used. It
  // must be read before the reset below.
  const std::string takeout_id = open_takeout.value_or(own_round ? visit_takeout_id(run, *physical_round) : round_takeout);
  // The takeout and the round are taken, whatever comes of the rest.
  open_takeout.reset();
  std::optional<Event> bound;
  if (binding.visit_context) {
    // The finish is prepared before the round is closed and recorded after it, so an error here
    // leaves the round on the visit.
    Result<Event> finish = bound_takeout_finish(journal, *binding.visit_context, takeout_id);
    if (!finish.ok()) return finish.error();
    bound = std::move(finish).value();
  }
  if (physical_round) {
    const Json round = std::move(*physical_round);
    // Moving out of an optional leaves it engaged, so it is reset explicitly; a call after a
    // failure then does not close the same round again.
    physical_round.reset();
    if (Result<bool> closed = journal::close_round(journal, physical_run, round, false); !closed.ok()) {
      return closed.error();
    }
  }
  if (bound) {
    if (Result<bool> recorded = journal::record_event_with_round(journal, *bound, std::nullopt); !recorded.ok()) {
      return recorded.error();
    }
  }
  Result<Event> local = prefer_stored_event(journal, board_empty_event(run, takeout_id, result));
  if (!local.ok()) return local.error();
  if (Result<bool> recorded = journal::record_event(journal, *local); !recorded.ok()) return recorded.error();
  // Reached only when all writes succeeded. After an earlier error the visit keeps its binding, so
  // a bound visit is still bound though its round and takeout are gone.
  static_cast<VisitFields&>(*this) = std::move(next);
  return local;
}

Status Visit::board_reset(journal::Connection& journal) {
  VisitFields next = *this;
  next.physical_round.reset();
  end_visit(next);
  if (row_for(Cause::board_reset, next) == nullptr) return core::Error(kMoveRefused);
  // Without a round there is nothing to close or finish, and the visit just moves on to ended.
  if (physical_round) {
    const Json round = std::move(*physical_round);
    physical_round.reset();
    if (Result<bool> closed = journal::close_round(journal, physical_run, round, true); !closed.ok()) {
      return closed.error();
    }
    if (const auto& context = binding.visit_context) {
      // Built from the local `round`, as physical_round is already empty; round 5 of run "r1"
      // gives "r1:5:".
      const std::string prefix = physical_run + ":" + journal::json_text(round) + ":";
      if (Status s = journal::record_round_state(journal, context->owner, context->board_id, prefix); !s.ok()) {
        return s;
      }
      // The started takeout is used when there is one, else the id is derived from the round. The
      // visit's open_takeout is cleared only by the final assignment.
      const std::string takeout_id = open_takeout.value_or(visit_takeout_id(physical_run, round));
      if (Status s = finish_reset_visit(journal, *context, physical_run, round, takeout_id); !s.ok()) return s;
    }
  }
  static_cast<VisitFields&>(*this) = std::move(next);
  return {};
}

Status Visit::command_takeout(journal::Connection& journal) {
  VisitFields next = *this;
  next.physical_round.reset();
  end_visit(next);
  if (row_for(Cause::command_takeout, next) == nullptr) return core::Error(kMoveRefused);
  // Comes before the round is closed: if it fails, the visit still has its round and binding.
  if (Status cleared = transport_recovery::record_command_takeout(journal, round_context(), open_takeout);
      !cleared.ok()) {
    return cleared;
  }
  if (physical_round) {
    const Json round = std::move(*physical_round);
    physical_round.reset();
    if (Result<bool> closed = journal::close_round(journal, physical_run, round, false); !closed.ok()) {
      return closed.error();
    }
  }
  static_cast<VisitFields&>(*this) = std::move(next);
  return {};
}

Result<std::optional<ReleasedRound>> Visit::release_parked(journal::Connection& journal,
                                                           const delivery::CloudState& context) {
  // A release of the visit's own round binds the visit: its row is looked up before the round is
  // released, and without one nothing is released.
  Result<std::optional<journal::DeferredRound>> first =
      journal::first_waiting_round(journal, context.owner, context.board_id);
  if (!first.ok()) return first.error();
  std::optional<VisitFields> next;
  // The visit is affected only if the oldest waiting round is its own, still unclosed one.
  // Otherwise `next` stays empty, and a release below leaves the visit and its caches unchanged.
  if (*first && (*first)->run == physical_run && !(*first)->closed && physical_round &&
      core::json::strictly_equal((*first)->round, *physical_round)) {
    next = static_cast<const VisitFields&>(*this);
    next->binding.visit_context = context;
    next->binding.binding_missing = false;
    next->binding.round_parked = false;
    // While an interrupted visit waits there is no row for this cause, so the visit's own round
    // stays parked. The caller sees the same empty result as when nothing was released.
    if (row_for(Cause::released, *next, Sends::released_round) == nullptr) {
      return std::optional<ReleasedRound>();
    }
  }
  Result<std::optional<ReleasedRound>> released = process_deferred_rounds(journal, context);
  // The key is compared again because the release makes its own choice of round; the visit is
  // bound only if that is the round looked up above.
  if (!released.ok() || !*released || !next || (*released)->round.key != (*first)->key) return released;
  const journal::DeferredRound& round = (*released)->round;
  // The context the release reports replaces the one passed in, so visit and darts share what was
  // really used.
  next->binding.visit_context = (*released)->context;
  static_cast<VisitFields&>(*this) = std::move(*next);
  const Json& entries = member(round.state, "entries");
  if (!entries.is_array()) return released;
  // Adds or overwrites the cache entry of each dart in the round, so later lookups by dart id find
  // the released turn.
  for (const Json& entry : entries) darts.dart_contexts[dart_id(round.run, entry)] = (*released)->context;
  return released;
}

Status Visit::rebind(const std::string& key, const delivery::CloudState& context,
                     const std::function<Status()>& record) {
  std::optional<VisitFields> next;
  // For a key other than the open visit's, only the journal and the cached darts are updated and
  // no row is needed.
  if (physical_round && is_open_visit(key, physical_run, *physical_round)) {
    next = static_cast<const VisitFields&>(*this);
    next->binding.visit_context = context;
    next->binding.binding_missing = false;
    next->binding.round_parked = false;
    if (row_for(Cause::rebound, *next) == nullptr) return core::Error(kMoveRefused);
  }
  // Runs before the caches change, so a failed send leaves darts and visit with their old binding.
  if (Status s = record(); !s.ok()) return s;
  // The closing colon keeps rounds apart: "r1:5:" matches "r1:5:0" but not "r1:51:0". Only darts
  // already cached are changed; none are added.
  const std::string prefix = key + ":";
  for (auto& [dart, bound] : darts.dart_contexts) {
    if (dart.rfind(prefix, 0) == 0) bound = context;
  }
  if (next) static_cast<VisitFields&>(*this) = std::move(*next);
  return {};
}

void Visit::start_run() {
  // Starts from default fields and carries over the run alone, so binding, takeout, round, waiting
  // visit and both sets of continued rounds are dropped. Each state has a row to open for this
  // cause.
  VisitFields next;
  next.physical_run = physical_run;
  move(Cause::new_run, std::move(next));
}

void Visit::found_interrupted(InterruptedVisit found) {
  VisitFields next = *this;
  // Round and binding are kept beneath it and decide the state again once it is settled. No row
  // leads from interrupted for this cause, so a second find is refused and the first one stays.
  next.interrupted = std::move(found);
  move(Cause::found_interrupted, std::move(next));
}

Status Visit::goes_on(journal::Connection& journal, const delivery::CloudState& snapshot,
                      const std::optional<std::string>& parked_since) {
  if (!interrupted) {
    // Called for its report alone: no row for this cause starts outside interrupted.
    move(Cause::goes_on, *this);  // refused: no visit waits
    return core::Error(kMoveRefused);
  }
  VisitFields next = *this;
  if (interrupted->parked) {
    // A parked round whose darts are still in the board is the visit's round again, so that a
    // takeout seen now closes it and its release binds the visit; darts thrown meanwhile are
    // parked behind it and follow it into its turn, numbered after its darts.
    const journal::DeferredRound& round = *interrupted->parked;
    next.parked_goes_on.insert(round.key);
    next.physical_run = round.run;
    next.physical_round = round.round;
    // Makes the state parked only if the visit has no context of its own; an existing one still
    // makes it bound.
    next.binding.round_parked = true;
    next.ended = false;
    next.continues = journal::continued_rounds(round);
    // Added after the assignment above, which replaces the whole set; the round itself belongs to
    // the chain along with those it continued.
    next.continues.insert(round.key);
  } else {
    for (const journal::OpenVisitDart& dart : interrupted->visit.darts) {
      // Several darts of one round leave a single entry, since this is a set.
      next.continues.insert(journal::round_of_dart(dart.dart_id));
    }
    // With a round parked meanwhile the visit stays unbound here; a binding set now would make it
    // bound before that round is released.
    if (!next.binding.visit_context && !parked_since) {
      next.binding.visit_context = visit_binding(snapshot, interrupted->visit);
    }
  }
  // Has to precede the row lookup: with `interrupted` still set, the target would be interrupted,
  // for which this cause has no row.
  settle(next);
  if (row_for(Cause::goes_on, next) == nullptr) return core::Error(kMoveRefused);
  // The round parked while the board was read goes into the visit's turn when released.
  if (parked_since) {
    Result<bool> marked = journal::mark_round_continues(journal, *parked_since, next.continues);
    // The visit is unchanged at this point and still interrupted, so the decision can be made
    // again.
    if (!marked.ok()) return marked.error();
  }
  static_cast<VisitFields&>(*this) = std::move(next);
  return {};
}

Status Visit::ended_unseen(journal::Connection& journal, const delivery::CloudState& snapshot) {
  if (!interrupted) {
    move(Cause::ended_unseen, *this);  // refused: no visit waits
    return core::Error(kMoveRefused);
  }
  VisitFields next = *this;
  settle(next);
  // With no round and nothing else to show, the state would be open; the flag makes it ended. A
  // visit that was bound, parked or decided meanwhile keeps that state.
  if (!next.physical_round && state_of(next) == State::open) next.ended = true;
  if (const std::optional<journal::DeferredRound>& parked = interrupted->parked) {
    // The parked round's darts were pulled: closed, it is released with its takeout, and its
    // round boundary keeps the next visit out of its turn.
    if (row_for(Cause::ended_unseen, next, Sends::closed_parked) == nullptr) return core::Error(kMoveRefused);
    Result<bool> closed = journal::close_round(journal, parked->run, parked->round, false);
    if (!closed.ok()) return closed.error();
    static_cast<VisitFields&>(*this) = std::move(next);
    return {};
  }
  // Names what is sent because the same states also have a closed_parked row; without it the
  // lookup could not tell the two cases apart.
  if (row_for(Cause::ended_unseen, next, Sends::unseen_finish) == nullptr) return core::Error(kMoveRefused);
  const journal::OpenVisit& open = interrupted->visit;
  const delivery::CloudState context = visit_binding(snapshot, open);
  const std::string takeout_id = takeout_of(open);
  // An empty takeout of its own, so that the visit's present open_takeout is not mixed into the
  // earlier visit's.
  std::optional<std::string> none;
  if (Status started =
          transport_recovery::record_takeout_event(journal, delivery::transport_context(context), none, takeout_id);
      !started.ok()) {
    return started;
  }
  // Start and finish carry the same id, for example "takeout:r1:5" for a newest dart "r1:5:2". If
  // either fails, the visit stays interrupted.
  if (Status finished = record_takeout_finish(journal, context, takeout_id); !finished.ok()) return finished;
  static_cast<VisitFields&>(*this) = std::move(next);
  return {};
}

void Visit::left() {
  VisitFields next = *this;
  // Uncovers the state beneath, and the table has a row to each of the five it can be. With no
  // interrupted visit the move is refused, which is reported but not returned.
  settle(next);
  move(Cause::left, std::move(next));
}

}  // namespace orv::visit
