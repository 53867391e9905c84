// Hands a web address or a folder to the desktop's default program (xdg-open), started with
// posix_spawn and an argument vector (never a shell), in a session of its own. The call does not
// wait for the program; a short-lived thread collects its exit and tells `failed` when xdg-open
// ended without opening the target (it found no program for it, or the program failed). Any
// thread; `failed` runs on the collecting thread.
#pragma once

#include "core/error.h"

#include <functional>
#include <string>

namespace orv::platform {

// Why xdg-open opened nothing: its exit status or signal.
using OpenFailed = std::function<void(const core::Error& why)>;

// Errors: the system's reason when xdg-open cannot be started.
core::Status open_with_desktop(const std::string& target, OpenFailed failed = {});

}  // namespace orv::platform
