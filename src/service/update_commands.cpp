/*
 * Answers the update commands and keeps the service's updater in step with the signed-in account.
 * A command passes its gates in a fixed order (table, running remote command, sign-in, API owner)
 * before it touches the updater, which is built on first use and then kept in the service state.
 * The standing work replaces it when another account signs in. An install prepares its request,
 * stops the board, and only then ends a remote command.
 */
#include "service/update_commands.h"

#include "localization/text.h"
#include "remote_control/board_commands.h"
#include "remote_control/remote_commands.h"
#include "service/board_run.h"
#include "service/command_handler.h"
#include "service/upkeep.h"
#include "updates/install.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using namespace std::chrono_literals;

struct UpdateCommand {
  std::string_view name;
  bool remote;  // allowed while a remote board command runs
};
// Being listed here is what makes a command an update command; its flag matters only while a
// remote board command is active. update_install may run then because it ends that command itself,
// whereas update_download is refused with kRemoteControlBusy.
constexpr std::array<UpdateCommand, 4> kCommands = {{
    {"update_check", true},
    {"update_download", false},
    {"update_install", true},
    {"update_install_cancel", true},
}};

// The key and executable held in the service state win over what for_cloud chose, but only when
// they are not empty.
updates::UpdaterSetup updater_setup(const ServiceState& state) {
  Result<cloud::CloudSetup> cloud = cloud_setup_for(state);
  cloud::CloudSetup setup;
  if (cloud.ok()) {
    setup = std::move(cloud).value();
  } else {
    setup.data_dir = state.data_dir;  // every request fails with the endpoint's error instead
  }
  // Must come before for_cloud, which takes the setup over; the failure branch above fills in the
  // data folder only.
  if (!setup.clock) setup.clock = core::unowned(core::system_clock());
  updates::UpdaterSetup out = updates::UpdaterSetup::for_cloud(std::move(setup));
  if (!state.update_public_key.empty()) out.public_key = state.update_public_key;
  if (!state.update_executable.empty()) out.executable = state.update_executable;
  return out;
}

updates::Updater& updater(ServiceState& state) {
  if (!state.updater) state.updater = updates::new_state(updater_setup(state));
  return *state.updater;
}

// Ends the remote board command that runs (or whose reset is pending) for the installation: its
// result is recorded in the board command table and published for the web game. Returns what
// could not be done, as texts for the reply.
std::vector<std::string> end_remote_command(ServiceState& state) {
  std::optional<BoardCommand> command;
  if (state.active_remote) command = state.active_remote->command;
  if (!command && state.pending_reset) command = state.pending_reset->command.command;
  // The command was copied out first, because both records that can hold it are cleared here. They
  // are cleared even when storing or publishing the result does not succeed.
  state.active_remote.reset();
  state.pending_reset.reset();
  if (!command) return {};
  std::vector<std::string> incomplete;
  const Json result =
      remote_control::result_message(command->id, command->action, "failed", "Durch Update-Installation beendet.");
  if (state.board_commands) {
    if (core::Status stored = remote_control::set_result(*state.board_commands, *command, result); !stored.ok()) {
      incomplete.push_back(localization::compose("Fernsteuerungsbefehl beendet, aber nicht gespeichert: {}", stored.error().full()));
    }
  }
  // A missing session adds its own text beside the one for a failed store, so the list can hold
  // two entries.
  if (!state.cloud) {
    incomplete.push_back("Fernsteuerungsbefehl beendet, aber nicht an die Cloud gemeldet");
    return incomplete;
  }
  state.cloud->commands()->with([&](remote_control::RemoteCommandState& record) {
    record.active_id.reset();
    remote_control::publish_result(record, result);
  });
  return incomplete;
}

// A failed preparation returns before the board mark, the install flag or the remote command is
// touched.
Result<Json> update_install(ServiceState& state) {
  Result<Json> request = prepare_update_install(updater(state), *state.pump);
  if (!request.ok()) return request.error();
  mark_board_stopped(state);
  state.update_install = true;
  // From here on the board is stopped and the installation prepared: what fails later is
  // reported beside the request, never as the command's failure.
  for (std::string& text : end_remote_command(state)) {
    // operator[] creates the member as null for the first text, which is then turned into an
    // array. Without texts the loop body never runs and no member is added here.
    Json& incomplete = (*request)["incomplete"];
    if (!incomplete.is_array()) incomplete = Json::array();
    incomplete.push_back(std::move(text));
  }
  state.last_board_state = state.now() - 1s;
  return request;
}

}  // namespace

// The request is prepared before the stop command goes out, so a failed preparation never stops
// the board. When the stop fails, the prepared install is dropped before the error is returned.
Result<Json> prepare_update_install(const updates::Updater& updater, recognition_pump::RecognitionPump& pump) {
  Result<Json> request = updates::prepare_install(updater);
  if (!request.ok()) return request.error();
  if (Result<Json> stopped = pump.request(kStopCommand); !stopped.ok()) {
    updates::drop_prepared_install();
    return stopped.error();
  }
  return request;
}

std::optional<Result<Json>> handle_update_command(ServiceState& state, const std::string& command,
                                                  const Json& request) {
  const UpdateCommand* found = nullptr;
  for (const UpdateCommand& c : kCommands) {
    if (c.name == command) found = &c;
  }
  // No value means "not an update command"; a refusal is a value that holds an error.
  if (found == nullptr) return std::nullopt;
  if (state.active_remote && !found->remote) return Result<Json>(Error(kRemoteControlBusy));
  const delivery::CloudState cloud = cloud_snapshot(state);
  if (!cloud.authenticated) return Result<Json>(Error(kSignInFirst));
  // The owner is compared only when the request carries the member. A present value that is not a
  // string is refused like another account's, so null does not count as absent.
  if (const Json& owner = core::json::member(request, "_api_owner"); request.is_object() && request.contains("_api_owner")) {
    if (!owner.is_string() || owner.get_ref<const std::string&>() != cloud.owner) {
      return Result<Json>(Error("LOCAL_API_SESSION_CHANGED"));
    }
  }

  if (command == "update_check") {
    updates::spawn_check(updater(state));
    return Result<Json>(updates::status_json(updater(state)));
  }
  if (command == "update_download") {
    if (core::Status started = updates::spawn_download(updater(state)); !started.ok()) {
      return Result<Json>(started.error());
    }
    return Result<Json>(updates::status_json(updater(state)));
  }
  if (command == "update_install") return update_install(state);
  // Only update_install_cancel gets here, since the other three names in the table have returned.
  // It clears the flag and does not start the board again.
  state.update_install = false;
  return Result<Json>(Json{{"status", "STOPPED"}});
}

void follow_updates(ServiceState& state) {
  if (!state.cloud) return;
  const delivery::CloudState cloud = cloud_snapshot(state);
  if (!cloud.authenticated) return;
  if (cloud.owner != state.update_owner) {
    state.updater = updates::new_state(updater_setup(state));
    state.update_owner = cloud.owner;
  }
  updates::start_check_if_due(*state.updater);
  updates::start_download_if_new(*state.updater);
}

Json update_status(ServiceState& state) { return updates::status_json(updater(state)); }

}  // namespace orv::service
