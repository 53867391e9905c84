#include "recognition_pump/recognition_pump.h"

#include "recognition_pump/state.h"
#include "recognition_pump/thread.h"

#include <array>
#include <string>
#include <system_error>

namespace orv::recognition_pump {
namespace {

using core::Error;
using core::Result;
using namespace std::chrono_literals;

// How often a waiting caller looks at the clock: the clock may be a test's.
constexpr auto kWaitSlice = 20ms;
constexpr auto kPreviewWait = 2s;

// Waits for the reply slot until `deadline` of `clock`.
template <typename T>
std::optional<T> wait_reply(core::OneshotReceiver<T>& reply, const core::Clock& clock, SteadyTime deadline) {
  while (true) {
    if (std::optional<T> value = reply.receive_for(kWaitSlice)) return value;
    if (reply.closed()) return reply.receive_for(0ms);  // a value may have come with the close
    if (clock.now() >= deadline) return std::nullopt;
  }
}

// Offers the message that `make` builds around a new reply slot and waits for the reply.
template <typename T, typename Make>
Result<T> send_and_wait(CommandChannel& commands, const core::Clock& clock, SteadyTime deadline, Make&& make) {
  auto [sender, receiver] = core::make_oneshot<Result<T>>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  if (commands.try_send(make(std::move(sender), abandoned)) != CommandChannel::SendResult::Sent) {
    return Error("RUNTIME_BUSY");
  }
  std::optional<Result<T>> reply = wait_reply(receiver, clock, deadline);
  if (!reply) {
    abandoned->store(true);
    return Error("RUNTIME_REPLY_TIMEOUT");
  }
  return std::move(*reply);
}

}  // namespace

bool is_lifecycle_command(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kLifecycle = {
      "stop", "start", "restart", "reset_begin", "reset_finish", "preview_start", "reset_reference",
      "saved_calibration_edit"};
  for (std::string_view known : kLifecycle) {
    if (name == known) return true;
  }
  return false;
}

std::chrono::milliseconds reply_wait(const Json& command) {
  static constexpr std::array<std::string_view, 6> kLong = {"stop", "start", "restart", "calibrate",
                                                            "preview_start", "manual_calibration"};
  const std::string name = core::json::string_or(command, "command");
  for (std::string_view known : kLong) {
    if (name == known) return 60s;
  }
  return 3s;
}

RecognitionPump::RecognitionPump(std::shared_ptr<CommandChannel> commands, std::shared_ptr<SharedState> shared,
                                 std::thread thread, const core::Clock& clock)
    : commands_(std::move(commands)), shared_(std::move(shared)), thread_(std::move(thread)), clock_(&clock) {}

RecognitionPump::~RecognitionPump() {
  if (!thread_.joinable()) return;
  // Waits for room when eight messages are queued; a channel closed by the ended thread is fine.
  while (commands_->try_send(StopMessage{}) == CommandChannel::SendResult::Full) {
    std::this_thread::sleep_for(2ms);
  }
  thread_.join();
}

Result<Json> RecognitionPump::request(const Json& command) {
  const std::string name = core::json::string_or(command, "command");
  if (name == "poll" || name == "status" || name == "media_frames") {
    const SteadyTime now = clock_->now();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    PumpState& state = shared_->state;
    if (name == "poll") return state.take_poll(now);
    if (name == "status") return state.status_reply(now);
    return state.cached_media_frames;
  }
  const SteadyTime deadline = clock_->now() + reply_wait(command);
  return send_and_wait<Json>(*commands_, *clock_, deadline, [&](auto reply, auto abandoned) {
    return Message(CommandMessage{command, std::move(reply), std::move(abandoned)});
  });
}

Result<Bytes> RecognitionPump::preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height,
                                       std::uint8_t kind) {
  const SteadyTime deadline = clock_->now() + kPreviewWait;
  return send_and_wait<Bytes>(*commands_, *clock_, deadline, [&](auto reply, auto abandoned) {
    return Message(PreviewMessage{camera, width, height, kind, std::move(reply), std::move(abandoned)});
  });
}

bool RecognitionPump::busy() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const PumpState& state = shared_->state;
  return !state.queued_results.empty() || (state.in_flight && state.in_flight->command == "poll");
}

bool RecognitionPump::has_queued_results() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return !shared_->state.queued_results.empty();
}

void RecognitionPump::set_poll_hold(bool hold) {
  if (hold == last_poll_hold_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->state.poll_hold = hold;
  }
  last_poll_hold_ = hold;
}

void RecognitionPump::set_frames_wanted(bool wanted) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->state.frames_wanted = wanted;
}

void RecognitionPump::set_service_context(Json context) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->state.service_context = std::move(context);
}

Result<RecognitionPump> start(const std::filesystem::path& library,
                              const std::optional<std::filesystem::path>& journal, const core::Clock& clock) {
  auto commands = std::make_shared<CommandChannel>(kCommandCapacity);
  auto shared = std::make_shared<SharedState>();
  auto [report, started] = core::make_oneshot<core::Status>();
  std::thread thread;
  try {
    thread = std::thread(run, ThreadInputs{commands, std::move(report), shared, library, journal, &clock});
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  std::optional<core::Status> outcome;
  while (!outcome) {
    outcome = started.receive_for(std::chrono::seconds(1));
    if (!outcome && started.closed()) {
      outcome = started.receive_for(0ms);
      if (!outcome) outcome = core::Status(Error("recognition thread ended without a start report"));
    }
  }
  if (!outcome->ok()) {
    thread.join();
    return outcome->error();
  }
  return RecognitionPump(std::move(commands), std::move(shared), std::move(thread), clock);
}

}  // namespace orv::recognition_pump
