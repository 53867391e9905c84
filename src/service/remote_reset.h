// PendingRemoteReset: a remote reset whose new empty-board reference the runtime is taking.
// Lives on the service thread. The recognition results fill its outcome
// (recognition_pump::reset_reference_outcome); the remote-command scheduling reads it.
#pragma once

#include "core/clock.h"
#include "recognition_pump/replies.h"
#include "service/remote_command.h"

namespace orv::service {

struct PendingRemoteReset {
  ActiveRemoteCommand command;  // the reset, phase 10
  recognition_pump::ResetReferenceOutcome outcome;
  core::SteadyTime started{};
  core::SteadyTime last_status_poll{};
};

}  // namespace orv::service
