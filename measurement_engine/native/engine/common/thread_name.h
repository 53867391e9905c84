// Thread names: the kernel keeps the first 15 bytes (cut at a UTF-8 character boundary); the
// full name stays in a process-wide registry for diagnostics. Any thread may call these.
#pragma once

#include <string>
#include <sys/types.h>

namespace orv::runtime {

// Names the calling thread.
void set_thread_name(const std::string& name);

// Full name given to the thread with that kernel id, empty when it never named itself.
std::string registered_thread_name(pid_t tid);

// The kernel id of the calling thread.
pid_t current_thread_id();

}  // namespace orv::runtime
