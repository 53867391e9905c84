// Board state: whether the player can throw now and, if not, what the board waits for.
// derive_board_state turns the recognition pump's status (RecognitionStatus) and the run's
// local-test flag into the `BoardState` and `CamState` documents; it is pure and never fails
// (missing or mistyped members take their defaults). SharedBoardState holds the pair under one
// mutex: the service thread replaces it whole, the board socket copies it.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace orv::board_status {

using Json = core::json::Json;

struct BoardStatePair {
  Json board_state;
  Json cam_state;
};

BoardStatePair derive_board_state(const Json& status, bool local_test);

// Darts are being pulled: a confirmed hand, a hand in the motion flags, the engine's takeout
// flag, or a result status "DART_REMOVED", "EMPTY_PENDING" or "TAKEOUT_IN_PROGRESS".
bool takeout_in_progress(const Json& motion_state, const Json& last_result, bool hand_confirmed);

// Removed over known pixels of one `camStates` element, clamped to 0..1; none without known
// pixels.
std::optional<double> camera_takeout_ratio(const Json& cam_state);

// {"type":"state","data":BoardState} for "get_state", {"type":"cam_state","data":CamState} for
// "get_cam_state", nothing for any other request.
std::optional<Json> cloud_state_reply(const BoardStatePair& pair, std::string_view request_type);

class SharedBoardState {
 public:
  // Starts with the pair of an empty status.
  SharedBoardState();

  BoardStatePair snapshot() const;
  // Counts the replacements: a reader that saw this number has the pair that is current.
  std::uint64_t revision() const;
  void replace(BoardStatePair pair);

 private:
  mutable std::mutex mutex_;
  BoardStatePair pair_;         // guarded by mutex_
  std::uint64_t revision_ = 0;  // guarded by mutex_
};

}  // namespace orv::board_status
