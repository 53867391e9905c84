// The WebRTC stack as the worker uses it: one peer connection per video session, answering the
// web game's offer with one H.264 track that the worker feeds with its own access units. The
// GStreamer implementation is gst_stack.h; tests use a scripted twin.
//
// A PeerConnection belongs to the worker thread "orv-webrtc": only that thread calls its
// members. None of them waits for the stack: the three steps of a negotiation take a reply that
// the stack calls once when the step is done, on its own thread (or on the caller's, before the
// call returns, when it refuses at once). PeerEvents and replies are called on the stack's own
// threads: they must not touch worker state, only hop onto the worker's queue. Events are not
// called any more once close() has returned; a reply may still come then, or never.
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

  using StatusReply = std::function<void(core::Status)>;
  using AnswerReply = std::function<void(core::Result<std::string>)>;

  // Builds an offer description from the text and sets it as the remote description. Errors: the
  // stack's texts (an offer it cannot parse, one without a usable H.264 format, a second offer,
  // a refusal).
  virtual void set_remote_offer(const std::string& sdp, StatusReply reply) = 0;
  virtual bool has_remote_description() = 0;
  virtual core::Status add_ice_candidate(const IceCandidateInit& candidate) = 0;
  // Creates the answer once the remote offer is set; its text is what set_local_answer takes and
  // the web game receives.
  virtual void create_answer(AnswerReply reply) = 0;
  virtual void set_local_answer(const std::string& sdp, StatusReply reply) = 0;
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
