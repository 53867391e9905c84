// Starting a WebRTC worker: the thread "orv-webrtc" with its session loop (session_loop.h). The
// board socket starts one when the cloud enables WebRTC for its connection and keeps the returned
// handle; releasing the handle ends the worker. The thread is never joined: it owns what it uses
// (shared records, its channels) and is counted as a detached cloud thread, so the program waits
// for it before it ends.
#pragma once

#include "cloud/board_socket.h"
#include "cloud/webrtc_worker.h"
#include "core/clock.h"
#include "media/media_state.h"
#include "rtc/session_loop.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace orv::rtc {

using cloud::WorkerHandle;

inline constexpr std::chrono::seconds kStartupWait{5};

struct WorkerSetup {
  std::filesystem::path library;  // the native library the worker loads for itself
  std::shared_ptr<media::SharedMediaState> media;
  std::shared_ptr<const core::Clock> clock;
  StackFactory stack;  // empty: GStreamer's
};

// Starts the worker and waits up to 5 s for its start-up. Errors: the worker's own start-up
// error (the native library, the WebRTC stack, the encoder), "RTC_WORKER_START_TIMEOUT",
// "RTC_WORKER_ENDED", or the system's error when the thread cannot be created. A worker that
// answers late finds its inbox closed and ends by itself.
core::Result<WorkerHandle> spawn_worker(WorkerSetup setup);

// Fills the board socket's WebRTC port when it is empty and the setup names a library: each
// start spawns a worker; one that does not start leaves the board without video.
void attach_webrtc_port(cloud::BoardSocketPorts& ports, WorkerSetup setup);

}  // namespace orv::rtc
