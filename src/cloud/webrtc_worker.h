// The board socket's end of a WebRTC worker: an inbox of signalling messages from the cloud
// (capacity 64) and an outbox of messages the worker queued for the cloud (capacity 256), both
// used without waiting from the cloud thread. Dropping the handle releases the worker: `stop`
// runs first (the worker's status and wanted rates are reset at once), then both mailboxes close;
// the worker then closes its sessions and ends by itself. The worker runs on its own thread
// (rtc/spawn.h) and only meets the socket here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "core/channel.h"
#include "core/json.h"

namespace orv::cloud {

using Json = core::json::Json;

inline constexpr std::size_t kInboxCapacity = 64;
inline constexpr std::size_t kOutboxCapacity = 256;

// True for "rtc_start", "rtc_offer", "rtc_stop" and "rtc_ice".
bool is_signal_message(const Json& message);

class WorkerHandle {
 public:
  using Mailbox = core::Channel<Json>;
  // `stop` is called once when the handle goes; `wake`, when given, after each accepted offer
  // and once the inbox is closed.
  WorkerHandle(std::shared_ptr<Mailbox> inbox, std::shared_ptr<Mailbox> outbox, std::function<void()> stop,
               std::function<void()> wake = {});
  WorkerHandle(WorkerHandle&& other) noexcept;
  WorkerHandle& operator=(WorkerHandle&&) noexcept;
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;
  ~WorkerHandle();

  // Hands one message to the worker; false when the inbox is full or closed.
  bool offer(Json message);
  // One message the worker queued for the cloud, or nothing.
  std::optional<Json> take();

 private:
  void stop();
  std::shared_ptr<Mailbox> inbox_;
  std::shared_ptr<Mailbox> outbox_;
  std::function<void()> stop_;
  std::function<void()> wake_;
};

// Starts a worker; nothing when it cannot start. The board socket calls it at "auth_ok".
using WorkerStarter = std::function<std::optional<WorkerHandle>()>;

}  // namespace orv::cloud
