// The recognition pump: the service's handle on the thread "orv-erkennung", which owns the only
// runtime binding that drives the cameras. The thread executes the runtime commands and preview
// requests sent through the handle, polls the runtime while the board runs, stores every
// qualifying result packet in the recognition inbox before anyone sees it, and publishes its
// status, media frames, results and fault record in the shared pump state.
//
// "poll", "status" and "media_frames" are answered from the shared state at once, never waiting
// for the runtime. Every other command travels over a channel of 8 messages and is awaited for
// at most 60 s (stop, start, restart, calibrate, preview_start, manual_calibration) or 3 s
// (the rest); previews for 2 s. A command that timed out may still run later; its result is
// dropped. The time limits follow the clock given to start().
//
// submit() and submit_preview() send the same messages without waiting: the caller looks at the
// returned PendingReply when it likes (the service loop does its standing work meanwhile).
//
// The handle lives on the service thread. request(), preview(), submit(), busy() and
// has_queued_results() may also be called from other threads; the setters belong to the
// handle's owner. Dropping the handle stops the thread, which stops and releases the runtime.
#pragma once

#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace orv::recognition_pump {

using Json = core::json::Json;
using Bytes = std::vector<std::uint8_t>;
using core::SteadyTime;

class SharedState;

// The image kinds of a preview request.
enum class PreviewKind : std::uint8_t { Plain = 0, Full = 1, Board = 2, Scaled = 3 };

// A runtime command with its reply slot; the abandonment flag is set by a caller that stopped
// waiting, and the thread skips a message whose flag is set when it takes it.
struct CommandMessage {
  Json request;
  core::OneshotSender<core::Result<Json>> reply;
  std::shared_ptr<std::atomic<bool>> abandoned;
};
struct PreviewMessage {
  std::uint32_t camera = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t kind = 0;  // PreviewKind; any other value is a scaled preview
  core::OneshotSender<core::Result<Bytes>> reply;
  std::shared_ptr<std::atomic<bool>> abandoned;
};
struct StopMessage {};
using Message = std::variant<CommandMessage, PreviewMessage, StopMessage>;
using CommandChannel = core::Channel<Message>;

inline constexpr std::size_t kCommandCapacity = 8;

// The reply to a message sent without waiting. take() looks without blocking past `wait`: the
// reply once it came; RUNTIME_REPLY_TIMEOUT once the deadline of the pump's clock passed (the
// message is then marked abandoned: the thread skips it if it has not started it); nothing
// while it is still due. Dropping a PendingReply does not abandon its message. One thread.
template <typename T>
class PendingReply {
 public:
  // A reply that is there already.
  explicit PendingReply(core::Result<T> ready);
  PendingReply(core::OneshotReceiver<core::Result<T>> receiver, std::shared_ptr<std::atomic<bool>> abandoned,
               const core::Clock& clock, SteadyTime deadline);

  std::optional<core::Result<T>> take(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Waits for the reply or the deadline.
  core::Result<T> wait();
  SteadyTime deadline() const { return deadline_; }

 private:
  std::optional<core::Result<T>> ready_;
  std::optional<core::OneshotReceiver<core::Result<T>>> receiver_;
  std::shared_ptr<std::atomic<bool>> abandoned_;
  const core::Clock* clock_ = nullptr;
  SteadyTime deadline_{};
};

class RecognitionPump {
 public:
  RecognitionPump(RecognitionPump&& other) noexcept = default;
  RecognitionPump& operator=(RecognitionPump&&) = delete;
  RecognitionPump(const RecognitionPump&) = delete;
  ~RecognitionPump();

  // A runtime command ({"command": name, ...}). Errors: RUNTIME_BUSY (8 messages wait, or the
  // thread is gone), RUNTIME_REPLY_TIMEOUT, or the runtime's error ("Runtime: ...").
  core::Result<Json> request(const Json& command);
  // A preview of a camera as RGB bytes. Errors: RUNTIME_BUSY, RUNTIME_REPLY_TIMEOUT,
  // INVALID_PREVIEW_SIZE, PREVIEW_NOT_READY, a loader error.
  core::Result<Bytes> preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height,
                              std::uint8_t kind);

  // The "status" reply lent to `read`, as request() would answer it but without copying the
  // runtime's status. `read` runs under the pump state's lock: it must not call the pump.
  void read_status(const std::function<void(const Json&)>& read) const;

  // request() and preview() without the wait. Errors at once: RUNTIME_BUSY.
  core::Result<PendingReply<Json>> submit(const Json& command);
  core::Result<PendingReply<Bytes>> submit_preview(std::uint32_t camera, std::uint32_t width,
                                                   std::uint32_t height, std::uint8_t kind);

  // Results are queued, or the thread is polling right now.
  bool busy() const;
  bool has_queued_results() const;

  // While held the thread does not poll and waits 100 ms for commands.
  void set_poll_hold(bool hold);
  // While wanted the thread fetches media frames at most every 33 ms when it polls.
  void set_frames_wanted(bool wanted);
  // The context stored with every result packet (the service context).
  void set_service_context(Json context);

 private:
  friend core::Result<RecognitionPump> start(const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                                             const core::Clock&);
  RecognitionPump(std::shared_ptr<CommandChannel> commands, std::shared_ptr<SharedState> shared,
                  std::thread thread, const core::Clock& clock);

  std::shared_ptr<CommandChannel> commands_;
  std::shared_ptr<SharedState> shared_;
  std::thread thread_;
  const core::Clock* clock_;
  bool last_poll_hold_ = false;
};

// Starts "orv-erkennung" with the library at `library` and, when `journal` is given, the
// recognition inbox in that database file, and waits for its start report. Errors: the
// inbox's or the binding's error (the thread has ended), or the system's.
core::Result<RecognitionPump> start(const std::filesystem::path& library,
                                    const std::optional<std::filesystem::path>& journal,
                                    const core::Clock& clock = core::system_clock());

// Commands after which the thread takes its running value from the runtime's status and
// clears the fault: stop, start, restart, reset_begin, reset_finish, preview_start,
// reset_reference, saved_calibration_edit.
bool is_lifecycle_command(std::string_view name);

// The wait of a command: 60 s for the long lifecycle and calibration commands, else 3 s.
std::chrono::milliseconds reply_wait(const Json& command);

}  // namespace orv::recognition_pump
