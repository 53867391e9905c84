// Short-lived threads of the UI controller (the imprint fetch, a data-protection request): each
// posts one result and ends. They run detached, counted with the cloud client's threads
// (cloud/threads.h), so the program waits for them before it ends. Any thread may start one.
#pragma once

#include "core/error.h"

#include <functional>

namespace orv::ui_controller {

// Starts `body` on a new detached thread. Error: why the system refused the thread.
core::Status start_counted_thread(std::function<void()> body);

}  // namespace orv::ui_controller
