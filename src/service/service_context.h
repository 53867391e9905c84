// ServiceContext: the service's view of the current run, visit and binding that the recognition
// thread stores as the scope of every result packet, so that a packet processed later (after a
// restart, say) is recorded under the run and binding of the moment its darts were seen.
// A plain value: built on the service thread, handed to the pump as JSON.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>

namespace orv::service {

using Json = core::json::Json;

// The binding of the throws to the cloud's game: owner and board, the game and turn values.
struct ContextBinding {
  std::string owner;
  std::string board;
  Json game;
  Json turn;
};

struct ServiceContext {
  std::string run;
  bool local_test = false;
  bool round_bound = false;
  std::optional<std::string> takeout_id;
  std::optional<Json> physical_round;
  std::string physical_run;
  std::optional<ContextBinding> binding;

  // {"binding", "local_test", "physical_round", "physical_run", "round_bound", "run",
  // "takeout_id"}; absent values are null.
  Json to_json() const;
};

}  // namespace orv::service
