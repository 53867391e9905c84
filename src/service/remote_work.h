// Remote board commands on the service thread: taking the next command out of the shared record,
// answering repetitions from the board command table, letting a new stop or reset cut short what
// runs, carrying the active command out in steps (one per pass of the loop, so a start or three
// camera calibrations never block it), finishing a remote reset once the runtime took its new
// reference, and storing and publishing every final result. The shared record's mutex is held
// only to take, publish or set the active id; the runtime and the table are used without it.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "recognition_pump/recognition_pump.h"
#include "service/service_state.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::service {

// One step of a command: nothing while it runs on, the German done text once it finished; an
// error value fails it with its text.
using BoardStep = core::Result<std::optional<std::string>>;

// One step of the active command.
BoardStep handle_board_command(ServiceState& state, ActiveRemoteCommand& active);

// One step of the pending remote reset.
BoardStep complete_remote_reset(ServiceState& state, PendingRemoteReset& pending, core::SteadyTime now);

// Stops the runtime and starts it with `config`; a failed start stops it once more.
core::Status restart_with_config(recognition_pump::RecognitionPump& pump, const Json& config);

// What one ask for the quick snapshot found.
enum class Snapshot {
  taken,        // the empty-board pictures are frozen
  no_frames,    // not all three cameras delivered a fresh frame yet
  board_moving  // something moves in front of the board (or a hand is at it)
};

// Asks the runtime to freeze an empty-board snapshot into `folder`.
core::Result<Snapshot> quick_snapshot(recognition_pump::RecognitionPump& pump, const std::filesystem::path& folder,
                                      bool empty_confirmed);

// The remote-command work of one loop pass. `hold_steps`: a request is parked (or a runtime call
// of a request is out) or a shutdown is pending, so the active command makes no step. An error
// (storing a result, the profile folder) ends the service.
core::Status remote_command_work(ServiceState& state, bool hold_steps);

// Commands the handler still serves while a remote command runs.
bool allowed_during_remote_command(std::string_view command);

}  // namespace orv::service
