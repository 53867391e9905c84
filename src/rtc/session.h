// One video session: a viewer of the web game watching one frame source over its own peer
// connection. start_session builds it from a checked "rtc_start": the ICE servers and transport
// policy the message asks for, the connection with its H.264 track, the handler that forwards
// each local ICE candidate to the cloud and the watch for the viewer's picture-loss requests
// (both hop onto the worker's queue first). Everything here runs on the worker thread
// "orv-webrtc"; the session table is the worker's alone.
#pragma once

#include "core/channel.h"
#include "core/clock.h"
#include "rtc/hops.h"
#include "rtc/signal.h"
#include "rtc/stack.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::rtc {

// The worker's end of the outgoing queue; each local-candidate handler holds a copy.
using Outgoing = core::Sender<Json>;

struct VideoSession {
  std::vector<IceCandidateInit> remote_candidates;  // arrived before the offer was set, in order
  bool remote_set = false;                          // the offer is the connection's remote description
  core::SteadyTime started_at{};
  std::optional<core::SteadyTime> last_sent;
  std::shared_ptr<PeerConnection> peer_connection;
  // Set by the viewer's picture-loss request, swapped back by the frame path.
  std::shared_ptr<std::atomic<bool>> keyframe_requested;
  std::size_t source = 0;        // camera, plus 3 for the warped view
  double last_frame_time = 0.0;  // capture time (s) of the last frame written
  std::uint32_t fps = kDefaultFps;
};

// By session id; at most kMaxSessions entries.
using SessionTable = std::map<std::string, VideoSession>;

// What building a session borrows from the worker.
struct SessionServices {
  Stack& stack;
  std::shared_ptr<HopQueue> hops;
  const core::Clock& clock;
};

// Builds the session of a checked "rtc_start" (sessionId, camera and view already valid).
// Errors: "invalid type: expected a sequence" and the other ICE server reading errors,
// "RTC_RELAY_NOT_CONFIGURED" (relay only without a "turn:" or "turns:" URL; no connection is
// built then), the stack's errors. Nothing outlives a failure.
core::Result<VideoSession> start_session(const Json& message, const Outgoing& outgoing, SessionServices services);

// Sends a local candidate as "rtc_ice" without waiting; nothing at the end of gathering, and
// nothing when the queue is full or released.
void send_local_candidate(const Outgoing& outgoing, const std::string& session_id,
                          const std::optional<IceCandidateInit>& candidate);

}  // namespace orv::rtc
