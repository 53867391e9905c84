/*
 * Connects the board socket to a WebRTC worker through two mailboxes that neither offer() nor
 * take() waits on. offer() puts a message in the inbox and wakes the worker, take() polls the
 * outbox, and stop(), run by the destructor and by move assignment, shuts the pair down.
 */
#include "cloud/webrtc_worker.h"

#include <utility>

namespace orv::cloud {

bool is_signal_message(const Json& message) {
  const Json& type = core::json::member(message, "type");
  if (!type.is_string()) return false;
  const auto& text = type.get_ref<const std::string&>();
  return text == "rtc_start" || text == "rtc_offer" || text == "rtc_stop" || text == "rtc_ice";
}

WorkerHandle::WorkerHandle(std::shared_ptr<Mailbox> inbox, std::shared_ptr<Mailbox> outbox,
                           std::function<void()> stop, std::function<void()> wake)
    : inbox_(std::move(inbox)), outbox_(std::move(outbox)), stop_(std::move(stop)), wake_(std::move(wake)) {}

// A moved-from std::function may still hold its target, so both callbacks are set to null here;
// otherwise the destructor of `other` would stop the worker that now belongs to this handle.
WorkerHandle::WorkerHandle(WorkerHandle&& other) noexcept
    : inbox_(std::move(other.inbox_)),
      outbox_(std::move(other.outbox_)),
      stop_(std::exchange(other.stop_, nullptr)),
      wake_(std::exchange(other.wake_, nullptr)) {}

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept {
  if (this != &other) {
    stop();
    inbox_ = std::move(other.inbox_);
    outbox_ = std::move(other.outbox_);
    stop_ = std::exchange(other.stop_, nullptr);
    wake_ = std::exchange(other.wake_, nullptr);
  }
  return *this;
}

WorkerHandle::~WorkerHandle() { stop(); }

void WorkerHandle::stop() {
  // The member is emptied before the call, so a repeated stop() runs nothing twice.
  if (stop_) std::exchange(stop_, nullptr)();
  if (inbox_) inbox_->close();
  if (outbox_) outbox_->close();
  if (wake_) std::exchange(wake_, nullptr)();
  inbox_.reset();
  outbox_.reset();
}

bool WorkerHandle::offer(Json message) {
  if (!inbox_ || inbox_->try_send(std::move(message)) != Mailbox::SendResult::Sent) return false;
  if (wake_) wake_();
  return true;
}

std::optional<Json> WorkerHandle::take() { return outbox_ ? outbox_->try_receive() : std::nullopt; }

}  // namespace orv::cloud
