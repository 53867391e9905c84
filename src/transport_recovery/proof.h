// The game-state proof: the web game's own confirmation that the current turn belongs to the
// signed-in player and how many darts the cloud already counted in it. The board socket runs
// fetch_game_proof on a short-lived unnamed thread of its own per request; the thread owns its
// request (snapshot, token, endpoint) and touches neither the journal nor the shared cloud state.
// It sends exactly one result on its channel. prove_game_state is the pure check of a document.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/endpoint.h"
#include "cloud/transport_context.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "delivery/cloud_state.h"

namespace orv::transport_recovery {

using Json = core::json::Json;
using ProofResult = core::Result<delivery::GameProof>;

inline constexpr std::size_t kProofBodyLimit = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kProofTimeout{8000};

// Result codes (error texts) of a proof.
namespace proof_code {
inline constexpr const char* kGameUnknown = "PROOF_GAME_UNKNOWN";
inline constexpr const char* kResponseTooLarge = "PROOF_RESPONSE_TOO_LARGE";
inline constexpr const char* kGameChanged = "PROOF_GAME_CHANGED";
inline constexpr const char* kPlayerUnknown = "PROOF_PLAYER_UNKNOWN";
inline constexpr const char* kTurnUnknown = "PROOF_TURN_UNKNOWN";
inline constexpr const char* kTurnChanged = "PROOF_TURN_CHANGED";
inline constexpr const char* kGameFinished = "PROOF_GAME_FINISHED";
inline constexpr const char* kDartsUnknown = "PROOF_DARTS_UNKNOWN";
// Set by the board socket for a proof that no longer fits when it arrives.
inline constexpr const char* kResponseStale = "PROOF_RESPONSE_STALE";
}  // namespace proof_code

// What one proof thread gets. The token is wiped when the request is destroyed.
struct ProofRequest {
  delivery::CloudState snapshot;  // current game and turn, owner
  std::string token;
  cloud::CloudEndpoint endpoint;
  std::shared_ptr<core::Channel<ProofResult>> result;  // capacity 1
  std::shared_ptr<const core::Clock> clock;            // the system clock when null
  std::chrono::milliseconds timeout = kProofTimeout;

  ProofRequest() = default;
  ProofRequest(ProofRequest&&) noexcept = default;
  ProofRequest& operator=(ProofRequest&&) noexcept = default;
  ~ProofRequest();
};

// The game id of a proof request: a non-negative integer, or a text of decimal digits (one
// leading "+" allowed) that fits 64 bits; 0 and everything else give none.
std::optional<std::uint64_t> proof_game_id(const Json& game);

// Checks the web game's state document against the snapshot's game, turn and owner: the proof,
// or the first failing check's PROOF_ code. `requested_at` is left for the caller.
ProofResult prove_game_state(const delivery::CloudState& snapshot, const Json& document);

// The thread body: GET https://<host>/api/games/<id> with the bearer token and
// "Cache-Control: no-cache" (time-out 8 s, body at most 16 MiB), then prove_game_state. Sends the
// proof, PROOF_GAME_UNKNOWN (no request made), PROOF_RESPONSE_TOO_LARGE, the HTTP client's error
// (no reply, time-out, a status outside 200..299) or the JSON reader's error. A closed channel
// is ignored.
void fetch_game_proof(ProofRequest request);

}  // namespace orv::transport_recovery
