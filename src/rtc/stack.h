// The WebRTC stack as the worker uses it: one peer connection per video session, answering the
// web game's offer with one H.264 track that the worker feeds with its own access units. The
// GStreamer implementation is gst_stack.h; tests use a scripted twin.
//
// A PeerConnection belongs to the worker thread "orv-webrtc": only that thread calls its
// members, and each returns once the stack has done the work (bounded waits). PeerEvents are
// called on the stack's own threads: they must not touch worker state, only hop onto the worker's
// queue; they are not called any more once close() has returned.
#pragma once

#include "core/error.h"
#include "rtc/signal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::rtc {

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };

struct PeerConfig {
  std::vector<IceServer> ice_servers;
  bool relay_only = false;  // ICE transport policy "relay"
};

struct PeerEvents {
  // A local ICE candidate, or nothing at the end of gathering.
  std::function<void(std::optional<IceCandidateInit>)> local_candidate;
  // The viewer sent a Picture Loss Indication (a Full Intra Request alone does not count).
  std::function<void()> picture_loss;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  // Builds an offer description from the text and sets it as the remote description. Errors: the
  // stack's texts (an offer it cannot parse, one without a usable H.264 format, a refusal).
  virtual core::Status set_remote_offer(const std::string& sdp) = 0;
  virtual bool has_remote_description() = 0;
  virtual core::Status add_ice_candidate(const IceCandidateInit& candidate) = 0;
  // Creates the answer; its text is what set_local_answer takes and the web game receives.
  virtual core::Result<std::string> create_answer() = 0;
  virtual core::Status set_local_answer(const std::string& sdp) = 0;
  virtual PeerState state() = 0;
  // Hands one H.264 access unit (Annex B) lasting `duration` to the track without waiting;
  // false when the track did not take it (closed, or its queue is full).
  virtual bool write_sample(std::span<const std::uint8_t> access_unit, std::chrono::nanoseconds duration) = 0;
  // Closes the connection and waits until the stack has let go of it; idempotent.
  virtual void close() = 0;
};

class Stack {
 public:
  virtual ~Stack() = default;
  // A new connection with the configuration, its one video track and the events wired up.
  // Errors: the stack's texts (an ICE server URL it cannot use, a connection it cannot build).
  virtual core::Result<std::unique_ptr<PeerConnection>> create_peer(const PeerConfig& config, PeerEvents events) = 0;
};

}  // namespace orv::rtc
