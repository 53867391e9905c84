/*
 * Carries commands and preview requests to the recognition thread and brings the answers back.
 * Each queued message holds the sending end of a one-shot reply and a flag shared with the
 * caller's PendingReply, on which the blocking calls wait. Polls, status and media frames skip the
 * queue and come from the shared state under its mutex. start hands out a handle only after the
 * thread has reported success, and the handle's destructor queues a stop message and joins the
 * thread.
 */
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

// Offers the message that `make` builds around a new reply slot; the reply is due by `deadline`.
template <typename T, typename Make>
Result<PendingReply<T>> offer(CommandChannel& commands, const core::Clock& clock, SteadyTime deadline, Make&& make) {
  // The sender is moved into the message, but the flag is shared: message and PendingReply must
  // hold the same one, because take sets it later for the thread to see. A full and a closed
  // channel both end in RUNTIME_BUSY.
  auto [sender, receiver] = core::make_oneshot<Result<T>>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  if (commands.try_send(make(std::move(sender), abandoned)) != CommandChannel::SendResult::Sent) {
    return Error("RUNTIME_BUSY");
  }
  return PendingReply<T>(std::move(receiver), std::move(abandoned), clock, deadline);
}

template <typename T>
Result<T> wait_for_reply(Result<PendingReply<T>> pending) {
  if (!pending.ok()) return pending.error();
  return pending->wait();
}

}  // namespace

template <typename T>
PendingReply<T>::PendingReply(Result<T> ready) : ready_(std::move(ready)) {}

template <typename T>
PendingReply<T>::PendingReply(core::OneshotReceiver<Result<T>> receiver, std::shared_ptr<std::atomic<bool>> abandoned,
                              const core::Clock& clock, SteadyTime deadline)
    : receiver_(std::move(receiver)), abandoned_(std::move(abandoned)), clock_(&clock), deadline_(deadline) {}

template <typename T>
std::optional<Result<T>> PendingReply<T>::take(std::chrono::milliseconds wait) {
  // A ready reply has no clock, so it must be answered before the code below reads clock_. It is
  // handed over once; afterwards each look gives nothing.
  if (ready_) {
    std::optional<Result<T>> out = std::move(ready_);
    ready_.reset();
    return out;
  }
  if (!receiver_) return std::nullopt;
  auto polled = receiver_->poll_for(wait);
  // A reply that came wins even if the deadline passed during the poll; the time limit counts only
  // when there is none.
  std::optional<Result<T>> reply = std::move(polled.item);
  // Closed empty: the thread dropped the message without an answer.
  if (!reply && (polled.ended || clock_->now() >= deadline_)) {
    abandoned_->store(true);
    reply = Result<T>(Error("RUNTIME_REPLY_TIMEOUT"));
  }
  if (reply) receiver_.reset();
  return reply;
}

// Call it only while the reply is still to be taken: on an emptied object take gives nothing each
// time and the loop does not end. A passed deadline is noticed when the current slice of 20 ms is
// over.
template <typename T>
Result<T> PendingReply<T>::wait() {
  while (true) {
    // Short slices: the clock may be a test's.
    if (std::optional<Result<T>> reply = take(kWaitSlice)) return std::move(*reply);
  }
}

// The member templates are defined in this source file, so other files can link only the types
// instantiated here; a new reply type needs its own line.
template class PendingReply<Json>;
template class PendingReply<Bytes>;

bool is_lifecycle_command(std::string_view name) {
  // The array length has to match the names: a length of 9 with 8 names would add an empty entry,
  // and an empty command name would then count as a lifecycle command.
  static constexpr std::array<std::string_view, 8> kLifecycle = {
      "stop", "start", "restart", "reset_begin", "reset_finish", "preview_start", "reset_reference",
      "saved_calibration_edit"};
  for (std::string_view known : kLifecycle) {
    if (name == known) return true;
  }
  return false;
}

std::chrono::milliseconds reply_wait(const Json& command) {
  // Not the same list as the lifecycle commands: calibrate waits 60 s without being one, while
  // reset_begin is one and waits 3 s.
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
  // A moved-from handle has no thread and a null commands_, so it has to leave here before the
  // channel is touched.
  if (!thread_.joinable()) return;
  // Waits for room when eight messages are queued; a channel closed by the ended thread is fine.
  while (commands_->try_send(StopMessage{}) == CommandChannel::SendResult::Full) {
    std::this_thread::sleep_for(2ms);
  }
  thread_.join();
}

Result<Json> RecognitionPump::request(const Json& command) { return wait_for_reply(submit(command)); }

Result<Bytes> RecognitionPump::preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height,
                                       std::uint8_t kind) {
  return wait_for_reply(submit_preview(camera, width, height, kind));
}

void RecognitionPump::read_status(const std::function<void(const Json&)>& read) const {
  const SteadyTime now = clock_->now();
  // The mutex is not recursive: a callback that called busy() on this pump would try to lock it a
  // second time.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->state.read_status(now, read);
}

Result<PendingReply<Json>> RecognitionPump::submit(const Json& command) {
  const std::string name = core::json::string_or(command, "command");
  if (name == "poll" || name == "status" || name == "media_frames") {
    const SteadyTime now = clock_->now();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    PumpState& state = shared_->state;
    // These replies are ready on return; their deadline() is just the default time point.
    if (name == "poll") return PendingReply<Json>(state.take_poll(now));
    if (name == "status") return PendingReply<Json>(state.status_reply(now));
    return PendingReply<Json>(Result<Json>(state.cached_media_frames));
  }
  // Time in the queue counts too: a start submitted at 100 s is due at 160 s, whenever the thread
  // takes it.
  const SteadyTime deadline = clock_->now() + reply_wait(command);
  return offer<Json>(*commands_, *clock_, deadline, [&](auto reply, auto abandoned) {
    return Message(CommandMessage{command, std::move(reply), std::move(abandoned)});
  });
}

Result<PendingReply<Bytes>> RecognitionPump::submit_preview(std::uint32_t camera, std::uint32_t width,
                                                            std::uint32_t height, std::uint8_t kind) {
  const SteadyTime deadline = clock_->now() + kPreviewWait;
  return offer<Bytes>(*commands_, *clock_, deadline, [&](auto reply, auto abandoned) {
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
  // last_poll_hold_ is read without the lock, which spares the lock on unchanged calls but ties
  // this setter to one thread.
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
    // Thread and handle both keep the address of the clock, so the clock must outlive them.
    // Channel and state are held through shared pointers by both sides.
    thread = std::thread(run, ThreadInputs{commands, std::move(report), shared, library, journal, &clock});
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  std::optional<core::Status> outcome;
  while (!outcome) {
    auto polled = started.poll_for(std::chrono::seconds(1));
    outcome = std::move(polled.item);
    // Without this, a thread that ended silently would keep the loop going forever, as there is no
    // total time limit.
    if (polled.ended) outcome = core::Status(Error("recognition thread ended without a start report"));
  }
  if (!outcome->ok()) {
    // Joined before the return, because destroying a joinable std::thread ends the program.
    thread.join();
    return outcome->error();
  }
  return RecognitionPump(std::move(commands), std::move(shared), std::move(thread), clock);
}

}  // namespace orv::recognition_pump
