// Remote board commands from the web game (start, stop, reset, calibrate) as the board socket
// receives them, and the record they cross to the service in. The board socket (cloud thread)
// parses each command, answers it at once and queues it in RemoteCommandState; the service
// thread takes commands out and publishes their progress and results, which the board socket
// sends oldest first. SharedRemoteCommandState holds the record under one mutex; only the
// board socket's acknowledgement of a command is sent with it held (answer_command), otherwise
// neither side holds it while it talks to the network or the runtime.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace orv::remote_control {

using Json = core::json::Json;

// A command as parsed from the board socket.
struct BoardCommand {
  std::string owner;
  std::string id;      // "requestId": 1..80 ASCII letters, digits and "-"
  std::string action;  // "start", "stop", "reset" or "calibrate"
  std::uint64_t expires_at = 0;  // wall-clock Unix ms
  bool empty_confirmed = false;
};

// A message for the web game waiting in the record, numbered so that the sender removes exactly
// the one it sent.
struct OutgoingResult {
  std::uint64_t sequence = 0;
  Json message;
};

inline constexpr std::size_t kMaxQueuedCommands = 4;
inline constexpr std::size_t kMaxQueuedResults = 32;

struct RemoteCommandState {
  std::deque<BoardCommand> queue;      // acknowledged "accepted", not yet taken; at most 4
  std::deque<OutgoingResult> results;  // waiting for the board socket; at most 32
  Json latest_result = nullptr;        // the most recently published message
  std::optional<std::string> active_id;  // the command the service runs now
  std::uint64_t next_sequence = 0;
};

class SharedRemoteCommandState {
 public:
  // Runs `f` with the record locked and returns its result.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(state_);
  }

 private:
  std::mutex mutex_;
  RemoteCommandState state_;  // guarded by mutex_
};

// {"type": "board_command_result", "requestId", "action", "status", "message"}; the message in the
// interface's language (a code stays as it is).
Json result_message(std::string_view request_id, std::string_view action, std::string_view status,
                    std::string_view message);

// The command of an "engine_start", "engine_stop", "engine_reset" or "engine_calibrate" message
// for `owner`. Errors, the first failing check deciding: UNKNOWN_BOARD_COMMAND,
// REQUEST_ID_REQUIRED, COMMAND_EXPIRED_OR_CLOCK_MISMATCH (expiry not within the next 120 s),
// EMPTY_BOARD_CONFIRMATION_REQUIRED (reset and calibrate), AUTH_REQUIRED (no owner).
core::Result<BoardCommand> parse_command(const Json& message, std::string_view owner,
                                         const core::Clock& clock);

// The immediate answer to a board-socket message, with the record locked by the caller; nothing
// when the message is no board command. A refused command is answered "failed" with its error
// code; a command running or queued under the same id "running"; a full queue "BOARD_BUSY";
// otherwise the command is queued and answered "accepted".
std::optional<Json> acknowledge_command(RemoteCommandState& state, const Json& message,
                                        std::string_view owner, const core::Clock& clock);

// acknowledge_command, and the acknowledgement (when there is one) handed to `send` before the
// record is unlocked: the service takes the command, and publishes its results, only after its
// acknowledgement went out. Returns the send's status (success without an acknowledgement).
template <typename Send>
auto answer_command(SharedRemoteCommandState& shared, const Json& message, std::string_view owner,
                    const core::Clock& clock, Send&& send) -> decltype(send(message)) {
  return shared.with([&](RemoteCommandState& state) -> decltype(send(message)) {
    const std::optional<Json> ack = acknowledge_command(state, message, owner, clock);
    if (!ack) return {};
    return send(*ack);
  });
}

// The next command for the service, removed from the queue. `phase` is the action of the command
// the service runs, "reset" while a remote reset waits for its reference, or nothing when idle.
// Idle: the oldest. Otherwise the first stop or reset; during a start or reset also the first
// calibrate; else nothing (the queue waits).
std::optional<BoardCommand> take_next_command(RemoteCommandState& state, std::optional<std::string_view> phase);

// Makes the message the latest result and queues it for the web game, dropping the oldest queued
// one when 32 wait.
void publish_result(RemoteCommandState& state, const Json& message);

// The oldest queued result, left in the queue; result_sent removes it once it went out (nothing
// when a newer publish already dropped it).
std::optional<OutgoingResult> next_result(const RemoteCommandState& state);
void result_sent(RemoteCommandState& state, std::uint64_t sequence);

}  // namespace orv::remote_control
