/*
 * Runs pending inbox packets through the journal one at a time and marks a packet consumed after
 * its journal writes succeeded. Both entry points share one loop; giving a packet id switches it
 * to the late rules. Per packet the order is fixed: choose the game binding, record the throws,
 * settle the takeout id and record its start, then close the round on a reset or an empty board.
 * The Replay object carries rounds and open takeouts from packet to packet, so storing order
 * matters: a packet without darts ends the round an earlier one showed.
 */
#include "service/inbox_replay.h"

#include <map>

#include "delivery/envelope.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/transport_event.h"
#include "recognition_inbox/recognition_inbox.h"
#include "transport_recovery/startup.h"
#include "transport_recovery/takeout.h"
#include "visit/throw_recording.h"
#include "visit/turn_end.h"

namespace orv::service {
namespace {

using namespace visit;

using core::Error;
using core::Result;
using core::Status;
using core::json::is_text;
using core::json::member;
using journal::Event;

// Compared with the error's whole text, so a conflict that carried further detail would end the
// pass instead of being listed.
constexpr std::string_view kConflict = "REVISION_CONTENT_CONFLICT";

// The state of one replay call.
struct Replay {
  journal::Connection& journal;
  core::sqlite::Database& inbox;
  // Last round seen per run. Packets with darts set it and a round end takes it out, so a later
  // end of the same run falls back to its own scope.
  std::map<std::string, Json> round_of_run;
  // Open takeout id per run: set once the start is recorded, erased by a reset or an empty board,
  // so that the next takeout gets an id of its own.
  std::map<std::string, std::string> takeout_of_run;
  // One set for the whole call, shared by its packets.
  ThrowTables tables;
  // A packet stored late is recorded under its own binding, never parked for a later context.
  bool late = false;
  // The takeouts of takeout_of_run are the service's visit's: a packet's takeout goes under the
  // run's open one, else under its own round's id, whatever its scope says.
  bool visit_takeouts = false;
};

// Whether an entry's darts go to the throw recording again: the packet holds an unscored dart,
// the dart has no local event, this packet's observation was not recorded yet, or it was and no
// local correction came after it.
Result<bool> selected(Replay& replay, const std::string& run, const Json& result, const Json& entry, bool held) {
  if (held) return true;
  const std::string id = dart_id(run, entry);
  const Json observation = dart_observation(entry);
  Result<std::optional<Event>> latest = journal::local_dart(replay.journal, run, id);
  if (!latest.ok()) return latest.error();
  if (!*latest) return true;
  Result<bool> seen = journal::local_preview_dart(replay.journal, run, id, observation,
                                                  member(result, "runtime_timing"),
                                                  member(result, "recognition_packet_id"));
  if (!seen.ok()) return seen.error();
  if (!*seen) return true;
  // The newest local event still carries this very observation, so sending it again overrides
  // nothing. If the two differ, something newer stands in the journal and the old packet must not
  // replace it.
  return core::json::strictly_equal(payload_observation((*latest)->payload), observation);
}

// The round of the packet: its darts', else the one seen in this replay (or the visit's).
std::optional<Json> packet_round(const Replay& replay, const std::string& run, const Json& result) {
  // Reads the round without removing it, unlike take_round: the round is still needed when this
  // same packet also ends it.
  const Json& entries = member(result, "entries");
  if (entries.is_array() && !entries.empty()) return member(entries[0], "round");
  if (auto it = replay.round_of_run.find(run); it != replay.round_of_run.end()) return it->second;
  return std::nullopt;
}

// Whether a packet stored late belongs to a round that waits for a later game context (see
// process_inbox_packet): none of its darts is bound, and its round is parked, its scope's turn
// was over, a round boundary waits or an earlier round is parked. A round with a bound dart
// keeps that dart's game and turn: `binding` takes them.
Result<bool> late_round_waits(Replay& replay, const std::string& run, const std::optional<Json>& round,
                              delivery::CloudState& binding) {
  // `binding` is replaced just when a dart of the round is already bound; on the other paths it
  // keeps the scope's turn. A packet without a known round skips to the checks on the turn and the
  // board.
  if (round) {
    Result<std::optional<delivery::CloudState>> thrown = round_turn(replay.journal, binding, run, *round);
    if (!thrown.ok()) return thrown.error();
    if (*thrown) {
      binding = std::move(**thrown);
      return false;
    }
    Result<std::optional<std::string>> status = journal::round_status(replay.journal, run, *round);
    if (!status.ok()) return status.error();
    // A recorded status decides alone: any status but these two means the round does not wait,
    // even if its scope's turn is over or an earlier round is parked.
    if (*status) return **status == journal::deferred_status::kWaiting ||
                        **status == journal::deferred_status::kHeldForeignTurn;
  }
  Result<bool> ended = journal::turn_ended_by_takeout(replay.journal, binding.owner, binding.board_id,
                                                      binding.game_session_id, binding.turn_id);
  // Hands back an error and a plain "yes" alike; the next check runs just for a successful "no".
  if (!ended.ok() || *ended) return ended;
  Result<bool> waiting = journal::has_waiting_boundary(replay.journal, binding.owner, binding.board_id);
  if (!waiting.ok() || *waiting) return waiting;
  Result<std::optional<journal::DeferredRound>> parked =
      journal::first_waiting_round(replay.journal, binding.owner, binding.board_id);
  if (!parked.ok()) return parked.error();
  return parked->has_value();
}

// The round a reset or board empty ends: the one seen in this replay, else the scope's.
std::optional<Json> take_round(Replay& replay, const std::string& run, const Json& scope) {
  // Moves the round out and forgets it, so one round seen in the replay is not closed a second
  // time by a later packet of the run.
  if (auto it = replay.round_of_run.find(run); it != replay.round_of_run.end()) {
    Json round = std::move(it->second);
    replay.round_of_run.erase(it);
    return round;
  }
  const Json& physical = member(scope, "physical_round");
  if (physical.is_null()) return std::nullopt;
  return physical;
}

// Steps of one packet after its run was checked; an error leaves the packet pending.
Status replay_packet(Replay& replay, const recognition_inbox::PendingPacket& packet, const std::string& run) {
  const Json& scope = packet.scope;
  const Json& result = member(packet.body, "result");

  // `binding` is what the scope says, `visit` is what the packet may be recorded under. `visit`
  // stays empty when the scope has no binding, the round is parked, or a boundary holds it back;
  // takeout finishes are then skipped, while closing the round and the board-empty event still
  // happen.
  std::optional<delivery::CloudState> binding = binding_from_scope(scope, replay.journal.clock().now());
  std::optional<delivery::CloudState> visit;
  bool parked = false;
  if (binding && replay.late) {
    delivery::CloudState own = *binding;
    Result<bool> waits = late_round_waits(replay, run, packet_round(replay, run, result), own);
    if (!waits.ok()) return waits.error();
    parked = *waits;
    if (!parked) visit = own;
  } else if (binding) {
    // A waiting round boundary withholds the scope's turn, unless the scope marks its round as
    // bound already. Example: boundary waiting and round_bound missing gives an empty `visit`;
    // with round_bound true the scope's binding is used.
    Result<bool> waiting = journal::has_waiting_boundary(replay.journal, binding->owner, binding->board_id);
    if (!waiting.ok()) return waiting.error();
    if (!*waiting || core::json::is_true(scope, "round_bound")) visit = binding;
  }

  const Json& entries = member(result, "entries");
  if (entries.is_array()) {
    // Remembered before anything is recorded, because the takeout and round end below, and later
    // packets without darts, look the round up here.
    if (!entries.empty()) replay.round_of_run[run] = member(entries[0], "round");
    bool held = false;
    // One unscored dart selects the whole packet: with three entries and only the second
    // unresolved, all three are chosen, including those the journal already has.
    for (const Json& entry : entries) held = held || core::json::is_true(entry, "unresolved_score");
    std::vector<Json> chosen;
    for (const Json& entry : entries) {
      Result<bool> take = selected(replay, run, result, entry, held);
      if (!take.ok()) return take.error();
      if (*take) chosen.push_back(entry);
    }
    // `visit` is empty both for a scope without a binding and for a withheld one; the second
    // argument tells the two apart.
    Binding scoped = Binding::of_scope(visit, !binding);
    const ThrowInput input{result, chosen, run, binding, core::json::is_true(scope, "local_test"), parked};
    Result<std::vector<Event>> recorded = record_throw(replay.journal, input, replay.tables, scoped);
    if (!recorded.ok()) return recorded.error();
  }

  // The first match wins: the scope's text id, unless the service's visit owns the takeouts; then
  // the run's open takeout; then, for a visit, the id of its round; last an id derived from the
  // result. Example: with a visit takeout "B" open and "A" in the scope, "B" is used, so start and
  // finish share one id.
  const Json& scoped_takeout = member(scope, "takeout_id");
  std::string takeout_id;
  if (scoped_takeout.is_string() && !replay.visit_takeouts) {
    takeout_id = scoped_takeout.get<std::string>();
  } else if (auto known = replay.takeout_of_run.find(run); known != replay.takeout_of_run.end()) {
    takeout_id = known->second;
  } else if (auto seen = replay.round_of_run.find(run); replay.visit_takeouts && seen != replay.round_of_run.end()) {
    takeout_id = visit_takeout_id(run, seen->second);
  } else {
    takeout_id = round_takeout_id(run, result);
  }

  const std::optional<delivery::TransportContext> context =
      visit ? std::optional<delivery::TransportContext>(delivery::transport_context(*visit)) : std::nullopt;
  if (transport_recovery::takeout_state_from_result(packet.body)) {
    std::optional<std::string> slot;
    if (Status started = transport_recovery::record_takeout_event(replay.journal, context, slot, takeout_id);
        !started.ok()) {
      return started;
    }
    // Set after the start was recorded, so a failed write leaves no open takeout behind in this
    // replay.
    replay.takeout_of_run[run] = takeout_id;
  }

  const Json& status = member(result, "status");
  // Both statuses count as a reset when the user's reset is the reason. EMPTY_RESET for another
  // reason is an emptied board and takes the branch further down; STARTUP_READY for another reason
  // ends no round.
  const bool reset = (is_text(status, "STARTUP_READY") || is_text(status, "EMPTY_RESET")) &&
                     is_text(member(result, "reason"), "USER_RESET_REFERENCE");
  const Json& scoped_run = member(scope, "physical_run");
  // Used for closing the round alone; takeout ids and the board-empty event keep the packet's own
  // run. A missing or empty physical_run falls back to that run.
  const std::string physical_run =
      scoped_run.is_string() && !scoped_run.get_ref<const std::string&>().empty() ? scoped_run.get<std::string>() : run;
  if (reset) {
    if (std::optional<Json> round = take_round(replay, run, scope)) {
      if (Result<bool> closed = journal::close_round(replay.journal, physical_run, *round, true); !closed.ok()) {
        return closed.error();
      }
      if (visit) {
        const auto open = replay.takeout_of_run.find(run);
        // Does not use `takeout_id`, which may stem from the scope or the result: a reset finishes
        // the takeout open in this replay, or else the one named after the round just taken.
        const std::string reset_takeout = open != replay.takeout_of_run.end() ? open->second : visit_takeout_id(run, *round);
        if (Status s = finish_reset_visit(replay.journal, *visit, run, *round, reset_takeout); !s.ok()) return s;
      }
    }
    replay.takeout_of_run.erase(run);
  } else if (is_text(status, "EMPTY_RESET")) {
    if (std::optional<Json> round = take_round(replay, run, scope)) {
      if (Result<bool> closed = journal::close_round(replay.journal, physical_run, *round, false); !closed.ok()) {
        return closed.error();
      }
    }
    // A parked or unbound packet records no takeout finish, but its empty board is recorded below
    // all the same.
    if (visit) {
      if (Status s = record_takeout_finish(replay.journal, *visit, takeout_id); !s.ok()) return s;
    }
    // An event already stored takes precedence over the newly built one, so replaying the packet
    // does not clash with its earlier record.
    Result<Event> empty = prefer_stored_event(replay.journal, board_empty_event(run, takeout_id, result));
    if (!empty.ok()) return empty.error();
    if (Result<bool> recorded = journal::record_event(replay.journal, *empty); !recorded.ok()) return recorded.error();
    replay.takeout_of_run.erase(run);
  }
  return {};
}

}  // namespace

namespace {

// The filters apply to packets alone: set-aside rows are audited on every call, whatever run or id
// was asked for.
Result<Json> replay_pending(journal::Connection& journal, core::sqlite::Database& inbox,
                            const std::optional<std::string>& run_filter, const std::optional<std::string>& packet_id,
                            std::vector<recognition_inbox::SetAsideRow>* set_aside, VisitTakeout* visit_takeout) {
  Result<recognition_inbox::Pending> pending = recognition_inbox::pending(inbox);
  if (!pending.ok()) return pending.error();
  for (recognition_inbox::SetAsideRow& row : pending->set_aside) {
    if (Status audited = transport_recovery::audit_set_aside(journal, row); !audited.ok()) return audited.error();
    // Moved after the audit, which still needs the row's content.
    if (set_aside != nullptr) set_aside->push_back(std::move(row));
  }
  // Having a packet id is what makes the replay late; having a visit takeout is what makes the
  // visit's ids win over the scope's.
  Replay replay{journal, inbox, {}, {}, {}, packet_id.has_value(), visit_takeout != nullptr};
  if (visit_takeout != nullptr && visit_takeout->open) replay.takeout_of_run[visit_takeout->run] = *visit_takeout->open;
  if (visit_takeout != nullptr && visit_takeout->round) replay.round_of_run[visit_takeout->run] = *visit_takeout->round;
  Json conflicts = Json::array();
  std::int32_t recovered = 0;
  for (const recognition_inbox::PendingPacket& packet : pending->packets) {
    const Json& run = member(packet.scope, "run");
    // Stands before the filters, so a packet without a text run ends the pass even if another run
    // was asked for.
    if (!run.is_string()) return Error("INBOX_ORIGINAL_RUN_MISSING");
    if (run_filter && run.get_ref<const std::string&>() != *run_filter) continue;
    if (packet_id && packet.id != *packet_id) continue;
    if (Status replayed = replay_packet(replay, packet, run.get<std::string>()); !replayed.ok()) {
      if (replayed.error().full() != kConflict) return replayed.error();
      conflicts.push_back({{"error", kConflict}, {"packet_id", packet.id}, {"retained", true}});
      continue;
    }
    // Must follow the journal writes: if the process stops in between, the packet is still pending
    // and is replayed, whereas consuming first would lose it.
    if (Status consumed = recognition_inbox::consume(inbox, packet.id); !consumed.ok()) return consumed.error();
    ++recovered;
  }
  if (visit_takeout != nullptr) {
    const auto open = replay.takeout_of_run.find(visit_takeout->run);
    // Reached when the loop ran to its end, conflicts included; an error return leaves the
    // caller's takeout as it was passed in.
    visit_takeout->open = open == replay.takeout_of_run.end() ? std::nullopt : std::optional<std::string>(open->second);
  }
  // Read before the next line moves `conflicts` away.
  const bool review = !conflicts.empty();
  return Json{{"conflicts", std::move(conflicts)}, {"recovered", recovered}, {"review_required", review}};
}

}  // namespace

// Passes no packet id and no visit takeout, so scopes' own takeout ids count and late parking does
// not apply.
Result<Json> process_inbox_round(journal::Connection& journal, core::sqlite::Database& inbox,
                                 const std::optional<std::string>& run_filter,
                                 std::vector<recognition_inbox::SetAsideRow>* set_aside) {
  return replay_pending(journal, inbox, run_filter, std::nullopt, set_aside, nullptr);
}

Result<Json> process_inbox_packet(journal::Connection& journal, core::sqlite::Database& inbox,
                                  const std::string& packet_id,
                                  std::vector<recognition_inbox::SetAsideRow>* set_aside, VisitTakeout* visit_takeout) {
  return replay_pending(journal, inbox, std::nullopt, packet_id, set_aside, visit_takeout);
}

}  // namespace orv::service
