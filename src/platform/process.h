// Process facts: the running executable and its folder, the process id and the arguments the
// process was started with, read from /proc. Any thread may call these.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orv::platform {

// The executable's full path (/proc/self/exe), or the system's error.
core::Result<std::filesystem::path> executable_path();

// The folder that holds the executable.
core::Result<std::filesystem::path> executable_folder();

int process_id();

// The process's command line, the program's own path first; empty when it cannot be read.
std::vector<std::string> process_arguments();

// Lets the process's threads share at most `count` allocator arenas. The library keeps up to
// 32 MiB of freed pictures in each arena for its next event, and its frames are freed by other
// threads than the ones that made them; with an arena per thread that memory lies idle in many
// arenas at once. Called once at start, before any thread.
void share_allocator_arenas(int count);

// The program's threads (window, service, library) share one arena: the library's freed pictures
// then fill the holes of one heap instead of lying free in a second one as well.
inline constexpr int kProgramAllocatorArenas = 1;

}  // namespace orv::platform
