// The cloud-state record of a signed-in, connected board PC in a known game and turn.
#pragma once

#include <utility>

#include "delivery/cloud_state.h"

namespace orv::delivery::testing {

inline CloudState signed_in(Json game = "g-7", Json turn = Json::array({1, 1, 1, 0})) {
  CloudState s;
  s.owner = "42";
  s.board_id = "board-1";
  s.authenticated = true;
  s.connected = true;
  s.game_session_id = std::move(game);
  s.turn_id = std::move(turn);
  return s;
}

}  // namespace orv::delivery::testing
