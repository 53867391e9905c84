// The UI worker: the thread "orv-ui-arbeit" beside the window. It starts what the window's
// screens rely on, takes the window's commands and posts results back to the UI thread. It ends
// when no sender of the command channel is left (the window and main have dropped theirs).
//
// Until the recognition service exists, starting it means applying the one-time camera-setup
// reset the service applies at its start; a failure shows as the window's status text.
#pragma once

#include "main_window/main_window.h"
#include "ui_controller/ui_command.h"

#include <memory>

namespace orv::ui_controller {

// The thread body.
void run_ui_worker(main_window::WeakWindow window, std::shared_ptr<UiCommandChannel> commands);

}  // namespace orv::ui_controller
