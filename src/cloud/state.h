// CloudState: what every thread of one cloud session and the recognition service know about
// the session: who is signed in on which board PC, the status line, and the cloud game's
// current game and turn. One record under one mutex (SharedCloudState), shared by reference
// counting; every field is read and written only while the mutex is held. A snapshot is a
// plain copy taken under the lock. Lock order: CloudState before the correction queue. The
// session token is not part of it (see sign_in.h).
#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orv::cloud {

// The web game's state as the cloud proved it for one game and turn.
struct GameStateProof {
  core::json::Json game_session_id;
  core::json::Json turn_id;
  bool board_may_throw = false;
  core::SteadyTime received_at{};
};

struct CloudState {
  std::optional<std::uint64_t> server_ms;  // duration of the last sign-in or heartbeat
  std::string owner;                       // account id
  std::string board_id;                    // the board PC's hardware id
  std::string state_text = "Sitzung wird geprüft …";
  std::string username;
  std::string last_delivery;
  std::string proof_text;
  std::optional<GameStateProof> accepted_proof;
  std::optional<core::SteadyTime> context_received_at;
  std::optional<core::SteadyTime> takeout_ack_at;
  core::json::Json game_session_id = nullptr;
  core::json::Json turn_id = nullptr;
  std::uint64_t takeout_ack_count = 0;
  bool connected = false;
  bool authenticated = false;
  bool auth_pending = true;
  bool takeover_available = false;
  bool boundary_waiting = false;
  std::optional<bool> board_may_throw;  // none: unknown
};

class SharedCloudState {
 public:
  // Runs `f` with the record locked and returns its result.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(state_);
  }
  CloudState snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  std::mutex& mutex() const { return mutex_; }
  // Only while mutex() is held.
  CloudState& locked() { return state_; }

 private:
  mutable std::mutex mutex_;
  CloudState state_;  // guarded by mutex_
};

}  // namespace orv::cloud
