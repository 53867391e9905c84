// The web game that `cloud_double --game` plays with the board: its turn and the darts applied in
// that turn, as its state (`GET /api/games/1001`, which the game-state proof reads) shows them.
// A throw the game applied in its turn is one of the turn's darts; a correction it applied
// changes the field of that dart, where the turn holds it (a correction of a dart of an earlier
// turn leaves the turn's darts as they are); a new turn starts without darts. A late answer
// applies its event in the turn the event names.
#pragma once

#include "core/json.h"

#include <string>
#include <utility>
#include <vector>

namespace orv::cloud_double {

class PlayedGame {
 public:
  // `player`: the account's player id, the game's host and its only player.
  explicit PlayedGame(core::json::Json player);

  // After the game answered `envelope` with `ack` ("applied", "rejected", …, or "" for no
  // answer); `turn` is the game's turn after it. A `late` answer is applied in the turn the
  // envelope names: a dart of the current turn joins its darts, one of an earlier turn leaves
  // them as they are.
  void follow(const core::json::Json& turn, const core::json::Json& envelope, const std::string& ack,
              bool late = false);
  // The game's turn moved on by itself (another player's, or the account's player's next).
  void new_turn(const core::json::Json& turn);

  const core::json::Json& turn() const { return turn_; }
  // The fields of the turn's darts in the order the game applied them.
  std::vector<std::string> fields() const;
  // The game's state document.
  core::json::Json document() const;

 private:
  core::json::Json player_;
  core::json::Json turn_ = core::json::Json::array({1, 1, 1, 0});
  std::vector<std::pair<core::json::Json, core::json::Json>> darts_;  // engineId, segment
};

}  // namespace orv::cloud_double
