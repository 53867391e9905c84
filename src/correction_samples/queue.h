// Correction requests of the web game and their queue. A request asks for the evidence of a throw
// that a player corrected; parse_correction validates it and normalises it into a
// CorrectionRequest (a JSON object, keys in byte order). CorrectionState is the one shared queue
// of a cloud session with its counters and last error, behind one mutex with a wake-up signal:
// the board socket's thread and the correction thread queue requests, the correction thread takes
// them and books its jobs, the service reads the status. Every member holds the mutex only for
// the call. Lock order: the CloudState lock before this one (cloud_status_json), never the other
// way round.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orv::correction_samples {

using Json = core::json::Json;

inline constexpr std::size_t kQueueLimit = 32;
inline constexpr const char* kRequestType = "board_correction_evidence";

// "MISS", "BULL", "DBULL", or S, D or T followed by one or two characters that read as an
// unsigned number 1..20 (an optional leading "+", leading zeros allowed).
bool is_valid_segment(std::string_view text);

// The request as a CorrectionRequest of the signed-in account `owner_id`. Errors:
// CORRECTION_OWNER_MISMATCH, "Engine identity missing", INVALID_ENGINE_IDENTITY,
// "Correction identity missing", INVALID_CORRECTION_IDENTITY, "Original field missing",
// "Corrected field missing", INVALID_CORRECTION_FIELDS, "Game identity missing".
core::Result<Json> parse_correction(std::string_view owner_id, const Json& message);

// The correction key: SHA-256 of the correction id, 64 lower-case hex digits.
std::string correction_key(std::string_view correction_id);

class CorrectionState {
 public:
  // Validates and queues (at most 32, one per correction id); the outcome shows in the counters
  // and the last error only.
  void queue_request(std::string_view owner_id, const Json& message);

  // Takes the oldest request. While there is none it waits until one is queued, `clock` reaches
  // `until` or `stop` is set, looking at the clock and the flag every 100 ms.
  std::optional<Json> take(const core::Clock& clock, core::SteadyTime until, const std::atomic<bool>& stop);

  void set_last_error(std::string code);
  // A finished job: uploaded + 1, the last error cleared.
  void job_finished();

  // {"ignored", "last_error", "queued", "received", "uploaded"}.
  Json status_json() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Json> queue_;      // guarded by mutex_
  std::string last_error_;      // guarded by mutex_
  std::uint64_t received_ = 0;  // guarded by mutex_
  std::uint64_t uploaded_ = 0;  // guarded by mutex_
  std::uint64_t ignored_ = 0;   // guarded by mutex_
};

inline void queue_request(CorrectionState& state, std::string_view owner_id, const Json& message) {
  state.queue_request(owner_id, message);
}
inline Json status_json(const CorrectionState& state) { return state.status_json(); }

}  // namespace orv::correction_samples
