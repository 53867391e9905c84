// PendingRemoteReset: a remote reset whose new empty-board reference the runtime is taking.
// Lives on the service thread. The recognition results fill its outcome
// (recognition_pump::reset_reference_outcome); the remote-command scheduling reads it.
#pragma once

#include "core/clock.h"
#include "service/remote_command.h"

#include <optional>
#include <string>

namespace orv::service {

struct PendingRemoteReset {
  ActiveRemoteCommand command;  // the reset, phase 10
  // Milliseconds the runtime reported for taking the new reference; final once present.
  std::optional<double> reference_time;
  // The runtime's reason when the new reference failed.
  std::optional<std::string> failure_reason;
  // An error that recognition reported meanwhile; cleared when the reference time arrives.
  std::optional<std::string> recognition_error;
  core::SteadyTime started{};
  core::SteadyTime last_status_poll{};
};

}  // namespace orv::service
