// Hands a web address or a folder to the desktop's default program (xdg-open), started with
// posix_spawn and an argument vector (never a shell), in a session of its own. The call does not
// wait for the program; a short-lived thread collects its exit. Any thread.
#pragma once

#include "core/error.h"

#include <string>

namespace orv::platform {

// Errors: the system's reason when xdg-open cannot be started.
core::Status open_with_desktop(const std::string& target);

}  // namespace orv::platform
