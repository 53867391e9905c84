// The transport review thread "orv-transport-review" and the review summary. The thread owns a
// read-only connection to the journal (busy time-out 100 ms, opened at its first request and
// again after a failed open) and computes one summary per request; the service talks to it
// through a ReviewClient over two channels of capacity 1, never waiting. The thread sees only
// the cloud-state copy of each request. Dropping the client closes both channels and joins the
// thread, which ends after the summary it is computing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_status/transport_review_request.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "transport_recovery/review.h"

namespace orv::transport_recovery {

inline constexpr const char* kReviewThreadName = "orv-transport-review";
inline constexpr int kReviewBusyTimeoutMs = 100;

using ReviewRequest = board_status::TransportReviewRequest;  // {state, run, sequence}

struct ReviewAnswer {
  delivery::CloudState state;  // the request's copy
  std::string run;
  std::uint64_t sequence = 0;
  core::Result<Json> summary = Json::object();
  // The transport ids of the held and refused events of the summary's visits.
  std::vector<std::string> named = {};
};

// The service's end: the TransportReviewHandle (request sender, answer receiver, the sequence
// number and the in-flight flag) and the thread. Used by the service thread only.
class ReviewClient {
 public:
  ReviewClient(ReviewClient&&) noexcept = default;
  ReviewClient& operator=(ReviewClient&&) noexcept = delete;
  ~ReviewClient();

  // board_status::send_state_copy: a request with a copy of the state, unless one is in flight
  // or the thread cannot take it; true when it was sent.
  bool send_state_copy(const delivery::CloudState& state, const std::string& run);
  // The answer to the current sequence number, when one is ready. Any answer clears in flight;
  // an answer to an older number is dropped.
  std::optional<ReviewAnswer> take_review_answer();
  // Makes answers to requests sent before this call stale (a decision changed the journal).
  void raise_request_number() { ++handle_.sequence; }

  std::uint64_t request_number() const { return handle_.sequence; }
  bool in_flight() const { return handle_.in_flight; }

 private:
  friend core::Result<ReviewClient> spawn_transport_review_thread(
      const std::string& journal_path, std::shared_ptr<const core::Clock> clock);
  ReviewClient() = default;

  board_status::TransportReviewHandle<ReviewAnswer> handle_;
  std::unique_ptr<std::thread> thread_;
};

// Starts the thread on the journal at `journal_path`; `clock` times the freshness and proof
// checks of the summaries (the system clock when null). An error when the thread cannot start.
core::Result<ReviewClient> spawn_transport_review_thread(
    const std::string& journal_path, std::shared_ptr<const core::Clock> clock = nullptr);

// The thread body: one summary per request until the request channel closes or the answer
// channel is closed.
void review_thread(std::shared_ptr<core::Channel<ReviewRequest>> requests,
                   std::shared_ptr<core::Channel<ReviewAnswer>> answers,
                   const std::string& journal_path, const core::Clock& clock);

// The summary of the snapshot's owner and board: {"can_send", "counters", "discarded_counted",
// "doubled", "proof_error", "recent_incidents", "requires_review", "reviews"} ("doubled": the
// darts the game holds twice, journal::doubled_dart_json; "discarded_counted": the copies the
// user discarded that the game counted, journal::counted_discard_json); the first failing query
// is the result. `named`, when given, gets the transport ids of the held and refused events of
// the visits it lists.
core::Result<Json> review_summary(journal::Connection& journal, const delivery::CloudState& state,
                                  const std::string& run_id, std::vector<std::string>* named = nullptr);

// One row of "reviews" for a visit: board_status::review_visit_row with the visit's decision.
Json visit_review_row(const ReviewVisit& visit, const delivery::CloudState& state,
                      std::string_view run_id, core::SteadyTime now);

}  // namespace orv::transport_recovery
