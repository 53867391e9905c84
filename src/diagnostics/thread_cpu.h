// The CPU snapshot of the process: how much processor time each of its threads used since the
// previous snapshot, grouped by thread name ("orv-…" names each a group of their own, everything
// else "sonstige"), in percent of one core. The threads and their times come from a ThreadSource
// (the process's own: /proc/self/task, names from the thread-name registry); tests script one.
//
// ThreadCpuState and CpuLoad belong to one thread (the recognition service's); the process's
// ThreadSource may be read from any thread.
#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::diagnostics {

struct ThreadSample {
  std::uint32_t id = 0;         // the kernel's thread id
  std::uint64_t cpu_ns = 0;     // user plus system time since the thread started
  std::optional<std::string> name;  // none when it cannot be read
};

class ThreadSource {
 public:
  virtual ~ThreadSource() = default;
  // The process's threads whose times could be read; none when the thread list cannot be taken.
  virtual std::optional<std::vector<ThreadSample>> threads() const = 0;
  // Logical processors the process may run on; 0 when unknown.
  virtual std::uint32_t logical_cores() const = 0;
};

// This process: /proc/self/task/<tid>/stat for the times; the registered full name of a thread
// (platform/thread_name.h) when the kernel's 15-byte name is its beginning, else the kernel's.
const ThreadSource& process_threads();

// What one snapshot keeps for the next.
struct ThreadCpuState {
  std::map<std::uint32_t, std::uint64_t> previous;  // thread id -> cpu_ns
  std::optional<core::SteadyTime> previous_at;
};

// The group a thread's name counts under: the name reduced to A-Z, a-z, 0-9 and "-" (from its
// first 64 UTF-16 units, at most 40 characters) when that begins with "orv-", else "sonstige".
std::string thread_group(const std::optional<std::string>& name);

// {logical_cores, measured_seconds, service_percent_of_one_core, service_percent_of_pc,
// thread_count, threads: [{name, percent_of_one_core}] highest first}; null (state unchanged)
// when the thread list cannot be taken. Percentages only for threads seen by the previous call
// and when that call is at least 0.2 s back; the state always moves on to this call.
core::json::Json thread_cpu_snapshot(ThreadCpuState& state, core::SteadyTime now,
                                     const ThreadSource& source = process_threads());

// The service's `load`: a new snapshot when none was taken yet or the last one is at least
// 0.9 s old, else the last one unchanged.
class CpuLoad {
 public:
  explicit CpuLoad(const ThreadSource& source = process_threads()) : source_(&source) {}
  // Refreshed when due (see above).
  const core::json::Json& refreshed(core::SteadyTime now);
  // The last snapshot, null before the first.
  const core::json::Json& last() const { return last_; }
  // The last snapshot; the first one when none was taken yet (it names the threads, without
  // figures).
  const core::json::Json& kept_or_first(core::SteadyTime now);

 private:
  const ThreadSource* source_;
  ThreadCpuState state_;
  core::json::Json last_;
  std::optional<core::SteadyTime> taken_at_;
};

}  // namespace orv::diagnostics
