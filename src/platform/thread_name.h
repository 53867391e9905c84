// Thread names: the kernel keeps the first 15 bytes (cut at a UTF-8 character boundary); the
// full name stays in a process-wide registry for diagnostics. Any thread may call these.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orv::platform {

// Names the calling thread.
void set_thread_name(const std::string& name);

// Full name the thread with that kernel id gave itself, empty when it never did.
std::string registered_thread_name(pid_t tid);

// Every registered thread: kernel id and full name.
std::vector<std::pair<pid_t, std::string>> registered_threads();

// The kernel id of the calling thread.
pid_t current_thread_id();

// Lowers the calling thread's scheduling priority to nice `value`; false when refused.
bool set_thread_nice(int value);

}  // namespace orv::platform
