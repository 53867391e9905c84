// ServiceContext: the service's view of the current run, visit and binding that the recognition
// thread stores as the scope of every result packet, so that a packet processed later (after a
// restart, say) is recorded under the run and binding of the moment its darts were seen.
// A plain value: built on the service thread, handed to the pump as JSON.
#pragma once

#include "cloud/session.h"
#include "core/clock.h"
#include "core/json.h"
#include "delivery/cloud_state.h"

#include <optional>
#include <string>

namespace orv::service {

using Json = core::json::Json;

// The binding of the throws to the cloud's game: owner and board, the game and turn values, and
// whether the game lets this board throw in that turn (none: not known).
struct ContextBinding {
  std::string owner;
  std::string board;
  Json game;
  Json turn;
  std::optional<bool> may_throw;
};

struct ServiceContext {
  std::string run;
  bool local_test = false;
  bool round_bound = false;
  std::optional<std::string> takeout_id;
  std::optional<Json> physical_round;
  std::string physical_run;
  std::optional<ContextBinding> binding;

  // {"binding": {"owner", "board", "game", "turn", "may_throw"}, "local_test", "physical_round",
  // "physical_run", "round_bound", "run", "takeout_id"}; absent values are null.
  Json to_json() const;
  // Whether `other` gives the same JSON: every value equal, numbers of the same kind (1 is not 1.0).
  bool same_as(const ServiceContext& other) const;
};

// The binding that applies now to a throw: none when `suppress` is set or the snapshot is not
// signed in; the round binding when there is one and it has the snapshot's owner and board;
// without a round binding, the snapshot itself when its game context arrived at most 5 s before
// `now`, after the last acknowledged takeout finish, with game and turn known; else none.
std::optional<delivery::CloudState> fresh_binding(const delivery::CloudState& snapshot,
                                               const std::optional<delivery::CloudState>& round_binding,
                                               bool suppress, core::SteadyTime now);

// The service context of the loop's visit state. The binding is read from a snapshot of the
// cloud session's state (none without a session).
struct VisitView {
  const std::string& run;
  bool local_test;
  bool binding_blocked;
  const std::optional<delivery::CloudState>& round_binding;
  const std::optional<std::string>& open_takeout;
  const std::optional<Json>& physical_round;
  const std::string& physical_run;
};
ServiceContext service_context(const VisitView& visit, const cloud::CloudSession* cloud, core::SteadyTime now);

}  // namespace orv::service
