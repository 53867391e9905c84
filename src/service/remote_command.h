// Remote board commands as the service runs them: BoardCommand, one command of the web game as
// parsed from the board socket, and ActiveRemoteCommand, the one the service is carrying out.
// Plain values of the service thread.
#pragma once

#include "core/clock.h"
#include "remote_control/remote_commands.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace orv::service {

using remote_control::BoardCommand;

struct ActiveRemoteCommand {
  BoardCommand command;
  std::filesystem::path folder;  // <profile>/calibrations/remote-<id>
  core::SteadyTime deadline{};
  // 0 at activation; start and reset: 1 (re)started; calibrate: 2..4 camera 1..3 next, 5 done;
  // reset: 10 the runtime accepted a new reference.
  std::uint8_t phase = 0;
};

}  // namespace orv::service
