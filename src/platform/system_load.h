// The load of this process and of the machine, from /proc: the process's CPU time (user and
// system, in 100 ns units), the system's total and idle CPU time (same units) and the share of
// memory in use. The parsers take the files' text so they can be checked without /proc. Any
// thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::platform {

struct SystemCpuTimes {
  std::uint64_t total = 0;  // every state, idle included
  std::uint64_t idle = 0;   // idle and waiting for I/O
};

// utime + stime of /proc/self/stat.
std::optional<std::uint64_t> process_cpu_time();
// The "cpu" line of /proc/stat.
std::optional<SystemCpuTimes> system_cpu_times();
// 100 × (MemTotal − MemAvailable) / MemTotal of /proc/meminfo.
std::optional<double> memory_load_percent();

// `ticks_per_second`: the kernel's clock ticks (sysconf(_SC_CLK_TCK)).
std::optional<std::uint64_t> parse_process_cpu_time(std::string_view stat, std::uint64_t ticks_per_second);
std::optional<SystemCpuTimes> parse_system_cpu_times(std::string_view stat, std::uint64_t ticks_per_second);
std::optional<double> parse_memory_load_percent(std::string_view meminfo);

}  // namespace orv::platform
