// The service's side of the transport review thread: TransportReviewHandle holds the request
// channel, the reply channel, the sequence number of the newest request and whether one is in
// flight. send_state_copy hands the review thread a copy of the cloud state (at most one request
// in flight). Only the service thread touches a handle. `Reply` is the review thread's answer.
#pragma once

#include "core/channel.h"
#include "delivery/cloud_state.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::board_status {

struct TransportReviewRequest {
  delivery::CloudState state;
  std::string run;
  std::uint64_t sequence = 0;
};

template <typename Reply>
struct TransportReviewHandle {
  std::shared_ptr<core::Channel<TransportReviewRequest>> requests;
  std::shared_ptr<core::Channel<Reply>> replies;
  std::uint64_t sequence = 0;
  bool in_flight = false;
};

// False without sending while a request is in flight, and when the review thread no longer
// receives (the request is dropped, the flag stays clear); true once the copy is sent.
template <typename Reply>
bool send_state_copy(TransportReviewHandle<Reply>& handle, const delivery::CloudState& state,
                     const std::string& run) {
  if (handle.in_flight || !handle.requests) return false;
  if (handle.requests->try_send(TransportReviewRequest{state, run, handle.sequence}) !=
      core::Channel<TransportReviewRequest>::SendResult::Sent) {
    return false;
  }
  handle.in_flight = true;
  return true;
}

}  // namespace orv::board_status
