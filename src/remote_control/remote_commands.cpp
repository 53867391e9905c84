/*
 * Checks board-socket messages, queues the commands they carry and holds results until they are
 * sent. acknowledge_command validates through parse_command and fills the queue, which
 * take_next_command empties according to what is running. Results go through publish_result,
 * next_result and result_sent, where a sequence number ties a removal to the message that was
 * sent. The functions take the state by reference and do no locking, so the caller must hold the
 * record's lock.
 */
#include "remote_control/remote_commands.h"

#include "localization/localization.h"

#include <algorithm>

namespace orv::remote_control {
namespace {

using core::json::member;

constexpr std::int64_t kLongestExpiryMs = 120'000;

struct CommandType {
  std::string_view type;
  std::string_view action;
  bool needs_empty_board;
};
// Maps the message type to the action used everywhere else. The flag marks actions that
// parse_command refuses without a confirmed empty board.
constexpr CommandType kCommandTypes[] = {
    {"engine_start", "start", false},
    {"engine_stop", "stop", false},
    {"engine_reset", "reset", true},
    {"engine_calibrate", "calibrate", true},
};

// "expiresAt" when it is a non-negative integer, else 0.
std::uint64_t expiry_of(const Json& message) {
  // Zero serves as the invalid value: parse_command requires an expiry later than a clock value of
  // at least 0, so a missing, negative or textual expiry is refused there.
  const Json& value = member(message, "expiresAt");
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return 0;
}

// The result points into the constant table and stays valid for the life of the program.
const CommandType* command_type(const Json& message) {
  const Json& type = member(message, "type");
  if (!type.is_string()) return nullptr;
  const auto& text = type.get_ref<const std::string&>();
  for (const CommandType& known : kCommandTypes) {
    if (known.type == text) return &known;
  }
  return nullptr;
}

bool valid_request_id(const Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  if (text.empty() || text.size() > 80) return false;
  // Explicit ASCII ranges keep the test independent of the locale and refuse every byte of a
  // multi-byte UTF-8 character.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

Json result_message(std::string_view request_id, std::string_view action, std::string_view status,
                    std::string_view message) {
  return Json{{"type", "board_command_result"},
              {"requestId", request_id},
              {"action", action},
              {"status", status},
              {"message", localization::tr(message)}};
}

core::Result<BoardCommand> parse_command(const Json& message, std::string_view owner,
                                         const core::Clock& clock) {
  const CommandType* type = command_type(message);
  if (type == nullptr) return core::Error("UNKNOWN_BOARD_COMMAND");
  const Json& id = member(message, "requestId");
  if (!valid_request_id(id)) return core::Error("REQUEST_ID_REQUIRED");
  const std::uint64_t expires_at = expiry_of(message);
  // A clock before 1970 is raised to 0 so that the cast cannot wrap. With now at 1,000,000,
  // expiries from 1,000,001 to 1,120,000 are accepted.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.wall_ms(), 0));
  if (expires_at <= now || expires_at > now + kLongestExpiryMs) {
    return core::Error("COMMAND_EXPIRED_OR_CLOCK_MISMATCH");
  }
  // Only the JSON value true confirms; 1, "true" or a missing member does not.
  const bool empty_confirmed = member(message, "emptyConfirmed") == true;
  if (type->needs_empty_board && !empty_confirmed) return core::Error("EMPTY_BOARD_CONFIRMATION_REQUIRED");
  if (owner.empty()) return core::Error("AUTH_REQUIRED");
  return BoardCommand{std::string(owner), id.get<std::string>(), std::string(type->action), expires_at,
                      empty_confirmed};
}

std::optional<Json> acknowledge_command(RemoteCommandState& state, const Json& message,
                                        std::string_view owner, const core::Clock& clock) {
  // This check comes first because it also proves that "type" is a string, which the get_ref in
  // the failure answer relies on.
  if (command_type(message) == nullptr) return std::nullopt;
  auto command = parse_command(message, owner, clock);
  if (!command.ok()) {
    return result_message(core::json::string_or(message, "requestId"),
                          member(message, "type").get_ref<const std::string&>(), "failed",
                          command.error().text());
  }
  const bool known = state.active_id == command->id ||
                     std::any_of(state.queue.begin(), state.queue.end(),
                                 [&](const BoardCommand& queued) { return queued.id == command->id; });
  if (known) return result_message(command->id, command->action, "running", "Befehl wird ausgeführt");
  // Checked after the duplicate test, so repeating a queued command is answered "running" even
  // when the queue is full.
  if (state.queue.size() >= kMaxQueuedCommands) {
    return result_message(command->id, command->action, "failed", "BOARD_BUSY");
  }
  // The answer is built before the move, which empties the command's strings.
  Json ack = result_message(command->id, command->action, "accepted", "Am Board empfangen");
  state.queue.push_back(std::move(*command));
  return ack;
}

std::optional<BoardCommand> take_next_command(RemoteCommandState& state, std::optional<std::string_view> phase) {
  auto take = [&](auto it) {
    // The command is moved out first, because erasing destroys the element.
    BoardCommand command = std::move(*it);
    state.queue.erase(it);
    return std::optional<BoardCommand>(std::move(command));
  };
  if (!phase) {
    if (state.queue.empty()) return std::nullopt;
    return take(state.queue.begin());
  }
  auto first = [&](auto matches) { return std::find_if(state.queue.begin(), state.queue.end(), matches); };
  // Stop and reset overtake older entries. With phase "start" and a queue of start, calibrate,
  // stop, the calls return stop, then calibrate, then nothing; the queued start waits for idle.
  if (auto it = first([](const BoardCommand& c) { return c.action == "stop" || c.action == "reset"; });
      it != state.queue.end()) {
    return take(it);
  }
  if (*phase == "start" || *phase == "reset") {
    if (auto it = first([](const BoardCommand& c) { return c.action == "calibrate"; }); it != state.queue.end()) {
      return take(it);
    }
  }
  return std::nullopt;
}

void publish_result(RemoteCommandState& state, const Json& message) {
  state.latest_result = message;
  if (state.results.size() >= kMaxQueuedResults) state.results.pop_front();
  state.results.push_back({state.next_sequence++, message});
}

std::optional<OutgoingResult> next_result(const RemoteCommandState& state) {
  if (state.results.empty()) return std::nullopt;
  return state.results.front();
}

void result_sent(RemoteCommandState& state, std::uint64_t sequence) {
  // If result 5 was sent but a publish dropped it meanwhile, the front is 6 and stays queued.
  if (!state.results.empty() && state.results.front().sequence == sequence) state.results.pop_front();
}

}  // namespace orv::remote_control
