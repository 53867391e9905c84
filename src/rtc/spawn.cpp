/*
 * Gives a WebRTC worker its two mailboxes, hop queue and context, moves the context into a
 * detached thread and blocks the caller until the one-shot start-up reply arrives or the wait runs
 * out. Success turns the shared pieces into a handle; failure closes both mailboxes and wakes the
 * queue. The callback attached to the board socket takes the same path for each start.
 */
#include "rtc/spawn.h"

#include "cloud/threads.h"
#include "platform/thread_name.h"
#include "rtc/gst_stack.h"

#include <system_error>
#include <thread>

namespace orv::rtc {

core::Result<WorkerHandle> spawn_worker(WorkerSetup setup) {
  auto inbox = std::make_shared<Mailbox>(cloud::kInboxCapacity);
  auto outbox = std::make_shared<Mailbox>(cloud::kOutboxCapacity);
  auto hops = std::make_shared<HopQueue>();
  auto [started, reply] = core::make_oneshot<core::Status>();
  WorkerContext context{Outgoing(outbox)};
  context.library = setup.library;
  context.inbox = inbox;
  context.media = setup.media;
  context.clock = setup.clock ? setup.clock : core::unowned(core::system_clock());
  context.hops = hops;
  context.make_stack = setup.stack ? setup.stack : StackFactory(gstreamer_stack);
  // Copied before the context moves into the thread; the release callback below sets this same
  // flag.
  const auto context_released = context.released;
  // Announced before the thread exists. When its creation throws, no DetachedThreadScope was made,
  // so the catch takes the announcement back.
  cloud::announce_detached_thread();
  try {
    std::thread([context = std::move(context), started = std::move(started)]() mutable {
      cloud::DetachedThreadScope counted;
      platform::set_thread_name("orv-webrtc");
      run_sessions(context, std::move(started));
    }).detach();
  } catch (const std::system_error& e) {
    cloud::cancel_detached_thread();
    return core::Error(e.what());
  }
  auto [outcome, ended] = reply.poll_for(kStartupWait);
  if (!outcome || !outcome->ok()) {
    inbox->close();
    outbox->close();
    hops->wake();
    if (!outcome) return core::Error(ended ? "RTC_WORKER_ENDED" : "RTC_WORKER_START_TIMEOUT");
    return outcome->error();
  }
  auto release = [media = setup.media, released = context_released] {
    media->with([&](media::MediaState& s) {
      released->store(true);
      s.webrtc_rate.fill(0);
      s.webrtc_status = idle_status();
    });
  };
  return WorkerHandle(std::move(inbox), std::move(outbox), std::move(release), [hops] { hops->wake(); });
}

void attach_webrtc_port(cloud::BoardSocketPorts& ports, WorkerSetup setup) {
  // A port that is already set stays. The callback owns the setup and passes a copy to each spawn,
  // so it can be called again.
  if (ports.start_webrtc_worker || setup.library.empty()) return;
  ports.start_webrtc_worker = [setup = std::move(setup)]() -> std::optional<WorkerHandle> {
    auto worker = spawn_worker(setup);
    if (!worker.ok()) return std::nullopt;  // the board carries on without video
    return std::move(*worker);
  };
}

}  // namespace orv::rtc
