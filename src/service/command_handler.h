// The service's command handler: every request that the loop does not answer itself passes the
// gates (a remote board command running, no signed-in account, the loopback API's owner, an
// update installation being prepared) in a fixed order, and is then carried out by the service
// or completed and forwarded to the recognition pump. A forwarded command carries only the keys
// that command uses, never the request whole (classic_inspect, the loopback API's way to the
// runtime, excepted). Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "service/service_state.h"

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace orv::service {

// A runtime command to send, and what the service does with the runtime's reply (also with
// its error) before the reply becomes the command's result.
struct Forward {
  Json runtime_command;
  std::function<void(ServiceState&, const core::Result<Json>&)> after;
};

using CommandOutcome = std::variant<core::Result<Json>, Forward>;

// Texts of the gates.
inline constexpr const char* kRemoteControlBusy = "Fernsteuerung arbeitet gerade. Bitte Abschluss abwarten.";
inline constexpr const char* kSignInFirst = "Bitte zuerst anmelden";
inline constexpr const char* kUpdatePreparing = "Update-Installation wird vorbereitet";
inline constexpr const char* kUnknownCommand = "UNKNOWN_COMMAND";

// True for the commands that read only (16 names, compared exactly).
bool is_read_only_command(std::string_view command);

CommandOutcome handle_command(ServiceState& state, const std::string& command, const Json& request);

// The runtime command of a forwarded request: its "command" and those of `keys` it has.
Json forwarded_command(const std::string& command, const Json& request,
                       std::initializer_list<const char*> keys);

// The snapshot of the cloud session's state, or an empty one (nobody signed in).
delivery::CloudState cloud_snapshot(const ServiceState& state);

}  // namespace orv::service
