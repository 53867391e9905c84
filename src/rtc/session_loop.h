// The WebRTC worker's session loop, on the thread "orv-webrtc". It owns the table of video
// sessions (at most three) and one H.264 encoder per frame source in use. It takes the board
// socket's signalling messages one at a time (rtc_stop itself, the rest through handle_signal),
// and every 5 ms it ends sessions whose connection failed or never came up (12 s), then, per
// source with connected viewers, takes the newest camera frame the service published in the
// media record, has the native library render it as a 640-pixel I420 picture (the camera's own
// view, or the lens-corrected board view for sources 3 to 5), encodes it once and hands the same
// access unit to every connected viewer of the source. It writes its status and the frame rates
// it wants per source into the media record.
//
// Pictures of a source are paced on the camera's clock (pacing.h); a viewer that has had no
// picture yet gets the next frame at once. No step waits for the WebRTC stack: a negotiation's
// steps are answered on the stack's threads and go on from the HopQueue, while the loop serves
// the other sessions meanwhile.
//
// Only the worker thread touches the context; the stack's callbacks reach it through the
// HopQueue, the board socket through the inbox and outgoing queue, the rest of the program
// through the media record (its lock is held only to read a frame reference or write status and
// demand). Times of ages and time-outs come from the context's clock.
#pragma once

#include "core/channel.h"
#include "core/clock.h"
#include "media/media_state.h"
#include "native/native.h"
#include "rtc/encoder.h"
#include "rtc/pacing.h"
#include "rtc/session.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orv::rtc {

using Mailbox = core::Channel<Json>;
using StackFactory = std::function<core::Result<std::shared_ptr<Stack>>()>;

struct EncoderSlot {
  H264Encoder encoder;
  std::optional<core::SteadyTime> last_frame;  // publication instant of the frame encoded last
  double encode_ms = 0.0;                      // smoothed render and encode time
  SourcePacing pacing;
};

struct WorkerContext {
  explicit WorkerContext(Outgoing out) : outgoing(std::move(out)) {}
  Outgoing outgoing;
  std::filesystem::path library;
  std::shared_ptr<Mailbox> inbox;
  std::shared_ptr<media::SharedMediaState> media;
  std::shared_ptr<const core::Clock> clock;
  std::shared_ptr<HopQueue> hops;
  StackFactory make_stack;
  // Set (under the media record's lock) when the board socket released the worker: from then on
  // the worker leaves the record's status and rates alone.
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  // Set up by run_sessions.
  std::optional<native::NativeEngine> engine;
  std::shared_ptr<Stack> stack;
  SessionTable sessions;
  std::map<std::size_t, EncoderSlot> encoders;
};

// Handles one inbound rtc_start, rtc_offer or rtc_ice: checks and builds a start, starts
// answering an offer (the rtc_answer, with the board-view geometry for a warped source, goes out
// once the stack has done its steps; a step that fails ends the session through
// end_failed_negotiation), applies or queues candidates. Messages for an unknown session, and
// other types, succeed doing nothing. Errors: "INVALID_RTC_SOURCE", "INVALID_RTC_SDP", "INVALID_RTC_ICE", "RTC_ICE_LIMIT",
// "RTC_OUTGOING_QUEUE_FULL", and those of start_session, the candidate reader and the stack.
core::Status handle_signal(const Json& message, SessionTable& sessions, const std::string& session_key,
                           WorkerContext& context);

// A negotiation step the stack answered with a failure, on the worker: rtc_stop
// "native_negotiation_failed" for the key, then the session's end, the demand and the prune, as
// for a message handle_signal failed.
void end_failed_negotiation(WorkerContext& context, const std::string& key);

// The status of a worker without sessions: {"sessions":0,"transport":"webrtc-h264"}.
Json idle_status();

// Sets the six WebRTC rates of the locked media record (each source's highest fps among all
// sessions, 0 when none) and, with no sessions, the idle status.
void publish_demand(media::MediaState& media, const SessionTable& sessions);

// The loop from start-up to shut-down. The start-up's outcome goes to `started` once: the native
// engine loaded, the stack created, an encoder made (errors: their texts). Returns once the inbox
// has ended and every session is closed.
void run_sessions(WorkerContext& context, core::OneshotSender<core::Status> started);

}  // namespace orv::rtc
