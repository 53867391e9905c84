#include "recognition_pump/thread.h"

#include "native/native.h"
#include "platform/thread_name.h"
#include "recognition_inbox/recognition_inbox.h"
#include "recognition_pump/state.h"

#include <cstdio>
#include <deque>
#include <string>
#include <utility>

namespace orv::recognition_pump {
namespace {

using core::Error;
using core::Result;
using core::sqlite::Database;
using namespace std::chrono_literals;

constexpr auto kIdleWait = 100ms;
constexpr auto kPollWait = 2ms;
constexpr auto kWaitingForFramesWait = 5ms;
constexpr auto kRetryAfterFailure = 100ms;
constexpr auto kStatusRefresh = 250ms;
constexpr auto kMediaInterval = 33ms;
constexpr std::uint32_t kMaxAttempts = 2;  // polls stop after the third failure in a row

const Json kStatusCommand = {{"command", "status"}};
const Json kPollCommand = {{"command", "poll"}};
const Json kMediaCommand = {{"command", "media_frames"}};
const Json kStopCommand = {{"command", "stop"}};

bool is_waiting_status(const Json& reply) {
  const std::string status = core::json::string_or(reply, "status");
  return status == "WAIT_INTERVAL" || status == "WAIT_NEW_FRAMES";
}

// A result packet the inbox refused, with the service context of the moment it was seen.
struct PendingPacket {
  Json context;
  Json packet;
};

// While the inbox refuses packets the runtime is still polled, so that darts thrown meanwhile are
// seen; what qualifies waits in memory behind the refused packet, in the order seen. With this
// many waiting no newer frame is taken until the oldest is stored.
constexpr std::size_t kMaxUnstored = 16;

const std::string kPersistFailed = "RECOGNITION_PERSIST_FAILED: ";

bool is_persist_failure(const Error& error) { return error.full().rfind(kPersistFailed, 0) == 0; }

class RecognitionThread {
 public:
  RecognitionThread(ThreadInputs& inputs, native::NativeRuntime runtime, std::optional<Database> inbox)
      : in_(inputs), inbox_(std::move(inbox)), runtime_(std::move(runtime)) {}

  void loop();
  void finish();

 private:
  SteadyTime now() const { return in_.clock->now(); }
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard<std::mutex> lock(in_.shared->mutex);
    return f(in_.shared->state);
  }

  void execute(CommandMessage& message);
  void serve(PreviewMessage& message);
  void periodic();
  Result<Json> poll_once();
  void refresh_status();
  bool store(const Json& context, Json& packet, Error* failure);
  std::optional<Result<Json>> store_oldest_pending();
  bool watching_while_unstored() const { return !pending_.empty() && pending_.size() < kMaxUnstored; }

  ThreadInputs& in_;
  std::optional<Database> inbox_;  // closed after the runtime is released
  native::NativeRuntime runtime_;
  bool running_ = false;
  std::uint32_t attempts_ = 0;
  SteadyTime next_poll_at_;
  SteadyTime last_status_refresh_;
  SteadyTime last_media_fetch_;
  std::chrono::milliseconds short_wait_ = kPollWait;
  std::deque<PendingPacket> pending_;  // refused by the inbox, oldest first
  SteadyTime next_store_at_;
  std::string store_error_;
};

void RecognitionThread::loop() {
  refresh_status();
  const SteadyTime started = now();
  next_poll_at_ = started;
  last_status_refresh_ = started;
  last_media_fetch_ = started;
  while (true) {
    // While the service holds the polls of a running board (a command of its own runs), the hold
    // is looked at again every few milliseconds: the board's first frames after a start are
    // stepped as soon as the start's command is done.
    const bool hold = locked([](PumpState& s) { return s.poll_hold; });
    const auto wait = !running_ ? std::chrono::milliseconds(kIdleWait)
                      : hold    ? std::chrono::milliseconds(kWaitingForFramesWait)
                                : short_wait_;
    auto [message, ended] = in_.commands->poll_for(wait);
    if (ended) return;
    if (!message) {
      periodic();
      continue;
    }
    if (std::holds_alternative<StopMessage>(*message)) return;
    if (auto* command = std::get_if<CommandMessage>(&*message)) {
      if (command->abandoned->load()) continue;  // dropping it closes its reply slot
      execute(*command);
    } else if (auto* preview = std::get_if<PreviewMessage>(&*message)) {
      if (preview->abandoned->load()) continue;
      serve(*preview);
    }
    periodic();
  }
}

void RecognitionThread::refresh_status() {
  Result<Json> status = runtime_.call(kStatusCommand);
  const SteadyTime at = now();
  locked([&](PumpState& s) {
    s.cached_status = status.ok() ? *status : Json{{"running", false}};
    s.status_time = at;
  });
}

void RecognitionThread::execute(CommandMessage& message) {
  const std::string name = core::json::string_or(message.request, "command");
  locked([&](PumpState& s) { s.in_flight = InFlight{name, now()}; });
  Result<Json> result = runtime_.call(message.request);
  Result<Json> status = runtime_.call(kStatusCommand);
  const SteadyTime at = now();
  if (is_lifecycle_command(name)) {
    running_ = status.ok() && status->is_object() && status->contains("running") &&
               (*status)["running"].is_boolean() && (*status)["running"].get<bool>();
    if (result.ok()) {
      next_poll_at_ = at;
      attempts_ = 0;
      locked([](PumpState& s) { s.clear_fault(); });
    }
    if (!running_) locked([](PumpState& s) { s.idle_poll_reply = Json{{"status", "STOPPED"}}; });
  }
  locked([&](PumpState& s) {
    s.in_flight.reset();
    if (status.ok()) {
      s.cached_status = *status;
      s.status_time = at;
    }
  });
  if (status.ok()) last_status_refresh_ = at;
  message.reply.send(std::move(result));  // never blocks; dropped when the caller has gone
}

void RecognitionThread::serve(PreviewMessage& message) {
  locked([&](PumpState& s) { s.in_flight = InFlight{"image", now()}; });
  Result<Bytes> pixels = [&]() -> Result<Bytes> {
    switch (message.kind) {
      case static_cast<std::uint8_t>(PreviewKind::Plain):
        return native::runtime_full_preview(runtime_, message.camera, message.width, message.height, false);
      case static_cast<std::uint8_t>(PreviewKind::Full):
        return native::runtime_full_preview(runtime_, message.camera, message.width, message.height, true);
      case static_cast<std::uint8_t>(PreviewKind::Board):
        return native::runtime_board_preview(runtime_, message.camera, message.width);
      default:
        return native::runtime_scaled_preview(runtime_, message.camera, message.width, message.height);
    }
  }();
  locked([](PumpState& s) { s.in_flight.reset(); });
  message.reply.send(std::move(pixels));
}

bool RecognitionThread::store(const Json& context, Json& packet, Error* failure) {
  core::Status stored = recognition_inbox::store_result(*inbox_, context, packet);
  if (stored.ok()) return true;
  if (failure != nullptr) *failure = stored.error();
  return false;
}

// Stores the oldest waiting packet again, at most every 100 ms. Stored, it is the pass's result,
// marked as stored late: it was seen in a visit that may be over by now. Refused again, the
// pass's result is the error while no newer frame may be taken; else nothing.
std::optional<Result<Json>> RecognitionThread::store_oldest_pending() {
  if (now() < next_store_at_) {
    if (watching_while_unstored()) return std::nullopt;
    return Result<Json>(Error(kPersistFailed + store_error_));
  }
  PendingPacket& oldest = pending_.front();
  Error failure("");
  if (store(oldest.context, oldest.packet, &failure)) {
    Json packet = std::move(oldest.packet);
    pending_.pop_front();
    packet["recognition_inbox"]["stored_late"] = true;
    return Result<Json>(std::move(packet));
  }
  store_error_ = failure.full();
  next_store_at_ = now() + kRetryAfterFailure;
  // While the board is still watched, the fault shown since the first refusal stays.
  if (watching_while_unstored() && locked([](PumpState& s) { return s.fault_active(); })) return std::nullopt;
  return Result<Json>(Error(kPersistFailed + store_error_));
}

Result<Json> RecognitionThread::poll_once() {
  if (inbox_ && !pending_.empty()) {
    if (std::optional<Result<Json>> stored = store_oldest_pending()) return std::move(*stored);
  }
  Result<Json> result = runtime_.call(kPollCommand);
  if (!result.ok() || !inbox_ || !qualifies_for_inbox(*result)) return result;
  const Json context = locked([](PumpState& s) { return s.service_context; });
  Json packet = std::move(result).value();
  if (pending_.empty()) {
    Error failure("");
    if (store(context, packet, &failure)) return packet;
    store_error_ = failure.full();
    next_store_at_ = now() + kRetryAfterFailure;
  }
  pending_.push_back(PendingPacket{context, std::move(packet)});
  return Error(kPersistFailed + store_error_);
}

void RecognitionThread::periodic() {
  const SteadyTime decided = now();
  const bool poll = locked([&](PumpState& s) {
    const bool go = running_ && !s.poll_hold && attempts_ <= kMaxAttempts && decided >= next_poll_at_;
    if (go) s.in_flight = InFlight{"poll", decided};
    return go;
  });
  if (!poll) {
    if (decided - last_status_refresh_ < kStatusRefresh) return;
    locked([&](PumpState& s) { s.in_flight = InFlight{"status", decided}; });
    Result<Json> status = runtime_.call(kStatusCommand);
    Result<Json> media = runtime_.call(kMediaCommand);
    const SteadyTime at = now();
    locked([&](PumpState& s) {
      s.in_flight.reset();
      if (status.ok()) {
        s.cached_status = *status;
        s.status_time = at;
      }
      if (media.ok()) s.cached_media_frames = *media;
    });
    last_status_refresh_ = at;
    return;
  }

  Result<Json> result = poll_once();
  short_wait_ = result.ok() && is_waiting_status(*result) ? std::chrono::milliseconds(kWaitingForFramesWait)
                                                           : std::chrono::milliseconds(kPollWait);
  const SteadyTime polled = now();
  if (!result.ok() && is_persist_failure(result.error()) && watching_while_unstored()) {
    // A fault to show, but no halt: the board is still watched and the store retried. Its
    // attempts are the packets waiting.
    const auto waiting = static_cast<std::uint32_t>(pending_.size());
    locked([&](PumpState& s) {
      s.record_fault(waiting, result.error().full(), false);
      s.note_unstored(pending_.size(), true);
    });
  } else if (!result.ok()) {
    next_poll_at_ = polled + kRetryAfterFailure;
    ++attempts_;
    const bool persist = is_persist_failure(result.error());
    locked([&](PumpState& s) {
      s.record_fault(attempts_, result.error().full());
      if (persist) s.note_unstored(pending_.size(), false);
    });
  } else if (!is_waiting_status(*result) && pending_.empty()) {
    attempts_ = 0;
    locked([](PumpState& s) { s.clear_fault(); });
  }
  std::optional<Result<Json>> status;
  if (polled - last_status_refresh_ >= kStatusRefresh) status = runtime_.call(kStatusCommand);
  std::optional<Result<Json>> media;
  const bool wanted = locked([](PumpState& s) { return s.frames_wanted; });
  if (wanted && polled - last_media_fetch_ >= kMediaInterval) {
    last_media_fetch_ = polled;
    media = runtime_.call(kMediaCommand);
  }
  const SteadyTime at = now();
  locked([&](PumpState& s) {
    s.poll_reply(result, at);
    if (status && status->ok()) {
      s.cached_status = **status;
      s.status_time = at;
    }
    if (media && media->ok()) s.cached_media_frames = **media;
    s.in_flight.reset();
  });
  if (status && status->ok()) last_status_refresh_ = at;
}

void RecognitionThread::finish() {
  (void)runtime_.call(kStopCommand);
  // A packet that was never stored is not dropped: one more try, then a spill file that the
  // inbox takes in at its next open.
  std::size_t order = 0;
  for (PendingPacket& pending : pending_) {
    if (order == 0 && store(pending.context, pending.packet, nullptr)) continue;
    Result<std::filesystem::path> spilled =
        recognition_inbox::spill(*in_.journal, pending.context, pending.packet, order++);
    if (!spilled.ok()) {
      std::fprintf(stderr, "recognition: result packet lost: %s: %s\n", spilled.error().full().c_str(),
                   core::json::write_compact(pending.packet).c_str());
    }
  }
}

}  // namespace

void run(ThreadInputs inputs) {
  platform::set_thread_name("orv-erkennung");
  // Whatever ends the thread, later requests find the channel closed (RUNTIME_BUSY) and the
  // messages still queued are dropped, which wakes their callers.
  struct CloseCommands {
    CommandChannel& commands;
    ~CloseCommands() {
      commands.close();
      while (commands.try_receive()) {
      }
    }
  } close_commands{*inputs.commands};

  std::optional<Database> inbox;
  if (inputs.journal) {
    Result<Database> opened = recognition_inbox::open(*inputs.journal);
    if (!opened.ok()) {
      inputs.started.send(opened.error());
      return;
    }
    inbox.emplace(std::move(opened).value());
  }
  Result<native::NativeRuntime> runtime = native::NativeRuntime::load(inputs.library);
  if (!runtime.ok()) {
    inbox.reset();
    inputs.started.send(runtime.error());
    return;
  }
  inputs.started.send(core::Status());
  {
    RecognitionThread thread(inputs, std::move(runtime).value(), std::move(inbox));
    thread.loop();
    thread.finish();
  }  // the runtime is destroyed and its library closed, then the inbox connection
}

}  // namespace orv::recognition_pump
