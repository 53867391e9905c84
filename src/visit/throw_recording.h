// The throw recording: the darts of a recognition result become journal events. Every new or
// changed dart gets a local dart event ("dart.observed", "dart.corrected", "dart.unresolved",
// owner UNASSIGNED_LOCAL, board local-preview, never delivered); a dart bound to a fresh cloud
// game context whose throw data is new or changed also gets a cloud throw ("orv.throw", later
// revisions "orv.throw.correction") in a transport envelope. A round that begins while the board
// must not deliver is parked as a deferred round with local events only.
//
// Service thread only. The tables live with the caller: the service loop keeps one set across
// packets, the inbox replay one per replay. A snapshot of the cloud state is a plain value.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/records.h"

namespace orv::visit {

using Json = core::json::Json;

// The last local dart event of a dart that this process wrote or found in the journal, without
// the payload's scoring_held, recognition_timing and recognition_packet_id.
struct CachedDart {
  std::uint64_t revision = 0;
  Json observation;
};

// What the recording keeps about the darts: the two tables hold the darts of the last
// kRecentRounds rounds recorded (cleared when the board starts; a dart of an earlier round is
// read back from the journal should it come again).
inline constexpr std::size_t kRecentRounds = 8;
struct ThrowTables {
  std::map<std::string, CachedDart> throw_cache;                           // dart id ->
  std::map<std::string, std::optional<delivery::CloudState>> dart_contexts;  // decided once per dart
  std::deque<std::string> recent_rounds;                                      // round keys, newest last
  void forget_darts() {
    throw_cache.clear();
    dart_contexts.clear();
    recent_rounds.clear();
  }
};

// The binding of a visit's darts: the context they are bound to, whether a dart of the visit
// could not be bound (which keeps the rest of it unbound), and whether its round was parked.
struct Binding {
  std::optional<delivery::CloudState> visit_context;
  bool binding_missing = false;
  bool round_parked = false;
  // The binding a replayed packet's darts are recorded under: its scope's visit binding (none
  // when its round was not bound), `missing` when the scope had no binding at all.
  static Binding of_scope(std::optional<delivery::CloudState> context, bool missing);
};

// One call's input: the packet's result object and the darts to record (in packet order).
struct ThrowInput {
  const Json& result;
  const std::vector<Json>& entries;
  const std::string& run;
  const std::optional<delivery::CloudState>& binding;  // the cloud binding when the packet was made
  bool local_test = false;
  bool turn_hold = false;
  // The rounds of the visit this round goes on with (a visit that went on in the board after the
  // board stopped looking): their turn is this round's.
  const std::set<std::string>* continues = nullptr;
};

// run ":" JSON text of the entry's round ":" JSON text of its event (r7:2:1).
std::string dart_id(const std::string& run, const Json& entry);

// The round key of a visit, and the finish id of its deferred round.
std::string round_key(const std::string& run, const Json& round);

// {id, event, round, field, board_xy_mm, unresolved_score, estimated, bouncer, bounceout,
// falseTakeout, contact_position_valid} of one dart entry.
Json dart_observation(const Json& entry);

// A local dart event's payload without scoring_held, recognition_timing and
// recognition_packet_id: the observation it recorded.
Json payload_observation(Json payload);

// `binding` with the game and turn that the latest bound throw of the run's round went to; none
// while no throw of the round is bound.
core::Result<std::optional<delivery::CloudState>> round_turn(journal::Connection& journal, const delivery::CloudState& binding,
                                                          const std::string& run, const Json& round);

// The binding a packet's scope names ({"owner", "board", "game", "turn", "may_throw"}), as a
// signed-in, connected snapshot whose context arrived at `now`; none when owner or board is no
// text.
std::optional<delivery::CloudState> binding_from_scope(const Json& scope, core::SteadyTime now);

// Fills the cache entry of the dart from the journal's latest local dart event of this run,
// when the cache has none.
core::Status warm_throw_cache(journal::Connection& journal, const std::string& run,
                              const std::string& dart_id, ThrowTables& tables);

// The stored event of the same identity when the journal holds one, else the given event, so
// that recording it again changes nothing.
core::Result<journal::Event> prefer_stored_event(journal::Connection& journal,
                                                 journal::Event event);

// Makes the round of `round` the newest of the tables' recent rounds; the darts of rounds that
// are no longer among them leave both tables.
void keep_recent_rounds(ThrowTables& tables, const std::string& run, const Json& round);

// What recording the darts will do, decided before anything is written: whether their round is
// parked, the visit's binding after them (the first bound dart binds it, a dart that cannot be
// bound marks it missing), and the context of each dart not decided before.
struct ThrowPlan {
  bool park = false;
  Binding binding;
  std::map<std::string, std::optional<delivery::CloudState>> contexts;  // dart id -> its context
  bool decide_again = false;  // the round's darts go to the turn its earlier throws went to
};
core::Result<ThrowPlan> plan_throw(journal::Connection& journal, const ThrowInput& input, const ThrowTables& tables,
                                   const Binding& binding);

// Records the darts as planned; returns the local dart events written, in entry order. Each dart
// is written in a transaction of its own; on an error the darts before stay written and the tables
// keep what was done. Times come from the journal's clock.
core::Result<std::vector<journal::Event>> record_planned(journal::Connection& journal, const ThrowInput& input,
                                                         ThrowTables& tables, const ThrowPlan& plan);

// Plans and records the darts, and `binding` becomes the planned one.
core::Result<std::vector<journal::Event>> record_throw(journal::Connection& journal, const ThrowInput& input,
                                                       ThrowTables& tables, Binding& binding);

// Numbers the throw data of `dart` in the turn of `context` (journal/turn_darts.h): the runtime
// counts the darts of its round ("dartNumber"), the game those of its turn, which may hold darts
// of an earlier run of the same visit (a restart in the middle of it).
core::Status number_in_its_turn(journal::Connection& journal, const delivery::CloudState& context,
                                const std::string& dart, Json& data);

// Whether the deferred round of the run and the first entry's round is 'waiting' or
// 'held_foreign_turn'; false for no entries.
core::Result<bool> round_already_parked(journal::Connection& journal, const std::string& run,
                                        const std::vector<Json>& entries);

}  // namespace orv::visit
