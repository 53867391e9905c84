// CloudState: what every thread of one cloud session and the recognition service know about
// the session: who is signed in on which board PC, the status line, and the cloud game's
// current game and turn. One record under one mutex (SharedCloudState), shared by reference
// counting; every field is read and written only while the mutex is held. A snapshot is a
// plain copy taken under the lock. Lock order: CloudState before the correction queue. The
// session token is not part of it (see sign_in.h).
#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "delivery/envelope.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace orv::delivery {

// A game-state proof: the web game's own confirmation of one game and turn (who is on turn,
// how many darts the cloud already counted in it, and whether the turn belongs to the signed-in
// account). Its age counts from `requested_at`.
struct GameProof {
  std::string player_id;            // trimmed JSON text of the player's id
  core::SteadyTime requested_at{};  // taken just before the request was sent
  core::json::Json game;            // the game and turn the proof was requested for
  core::json::Json turn;
  std::uint64_t cloud_darts = 0;
  core::json::Json round_darts = core::json::Json::array();  // the player's darts of the turn, in order
  bool own_turn = false;
};

struct CloudState {
  std::optional<std::uint64_t> server_ms;  // duration of the last sign-in or heartbeat
  std::string owner;                       // account id
  std::string board_id;                    // the board PC's hardware id
  std::string state_text = "Sitzung wird geprüft …";
  // When the stored session is tried again, while the cloud gave no answer to its restore (on
  // the session's clock); none otherwise.
  std::optional<core::SteadyTime> sign_in_retry_at;
  std::string username;
  std::string last_delivery;
  std::string proof_text;
  std::optional<GameProof> accepted_proof;  // the game-state proof of the context
  std::optional<core::SteadyTime> context_received_at;
  std::optional<core::SteadyTime> takeout_ack_at;
  core::json::Json game_session_id = nullptr;
  core::json::Json turn_id = nullptr;
  std::uint64_t takeout_ack_count = 0;  // also counts contexts made stale
  bool connected = false;
  bool authenticated = false;
  bool auth_pending = true;
  bool takeover_available = false;
  bool boundary_waiting = false;
  bool review_waiting = false;  // held deliveries wait for a review decision, which needs a proof
  bool proof_wanted = false;    // a visit the board stopped looking at waits for the turn's proof
  bool proof_now = false;       // a send the user made waits for a fresh proof: asked for at once
  std::optional<bool> board_may_throw;  // none: unknown
  // The transport ids of the held deliveries that the window has shown (the service writes them at
  // the window's status poll after the one that carried them, or, while nobody asks for the status,
  // as the review's summary names them). A takeout does not end a turn with a held dart the window
  // has not shown yet.
  std::set<std::string> review_named;
};

// The TransportContext part of a snapshot.
inline TransportContext transport_context(const CloudState& state) {
  TransportContext context;
  context.owner = state.owner;
  context.board_id = state.board_id;
  context.game_session_id = state.game_session_id;
  context.turn_id = state.turn_id;
  context.board_may_throw = state.board_may_throw;
  context.context_received_at = state.context_received_at;
  context.takeout_ack_at = state.takeout_ack_at;
  context.authenticated = state.authenticated;
  context.connected = state.connected;
  return context;
}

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

}  // namespace orv::delivery
