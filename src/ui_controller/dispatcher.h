// dispatch_ui_command: where a UiCommand becomes work. The sign-in gate first (nothing but
// Login, Logout and RestoreSession while nobody is signed in), then the command's arm: requests
// to the recognition service, the board configuration and the library's binding, changes of the
// worker's state, posts to the window and follow-up commands. One status text or one error per
// command. Worker thread only, one command at a time.
#pragma once

#include "core/error.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/worker_state.h"

#include <string>

namespace orv::ui_controller {

core::Result<std::string> dispatch_ui_command(UiCommand command, WorkerContext& context, const WorkerEnv& env);

// The commands whose success shows only in the detail line.
bool is_quiet(const UiCommand& command);

}  // namespace orv::ui_controller
