/*
 * Derives CPU load from the difference between two readings of each thread's accumulated CPU time.
 * A ThreadSource supplies the readings, thread_cpu_snapshot compares them with the baseline in
 * ThreadCpuState and sums the shares by cleaned thread name, and CpuLoad limits how often that
 * happens. The first snapshot has no baseline, so it reports zero load and an empty thread list
 * and only prepares the next one.
 */
#include "diagnostics/thread_cpu.h"

#include "core/files.h"
#include "platform/thread_name.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using namespace std::chrono_literals;

constexpr std::string_view kOwnPrefix = "orv-";
constexpr const char* kOthers = "sonstige";
constexpr std::size_t kNameUnits = 64;   // UTF-16 units of a thread description read
constexpr std::size_t kNameLength = 40;  // characters kept
// At 100 clock ticks a second one tick is 10 ms, so over 200 ms a single tick is already 5 percent
// of a core; shorter spans would be coarser still.
constexpr auto kMinimumInterval = 200ms;
// Longer than the minimum above, so successive readings taken through CpuLoad are far enough apart
// to be measured.
constexpr auto kRefreshInterval = 900ms;
constexpr std::size_t kTaskFileLimit = 4096;  // a stat line or a name is far shorter

// The whole of a task's /proc file; none when it cannot be read (the thread ended meanwhile).
std::optional<std::string> read_task_file(const std::string& path) {
  core::Result<std::string> text = core::read_file(path, kTaskFileLimit);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// utime + stime in clock ticks from a task's stat line ("tid (comm) S ppid … utime stime …").
std::optional<std::uint64_t> stat_ticks(std::string_view stat) {
  // The name itself may hold spaces and parentheses, as in "42 (a) b) S 1", so the fields are
  // counted from the last closing one.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields after the name, from the state (field 3): utime is field 14, stime field 15.
  std::uint64_t sum = 0;
  // The id and the name are fields 1 and 2, so the first word read below becomes field 3.
  int field = 2;
  std::size_t pos = 0;
  while (field < 15) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    const std::size_t begin = pos;
    while (pos < rest.size() && rest[pos] != ' ') ++pos;
    if (begin == pos) return std::nullopt;
    ++field;
    if (field == 14 || field == 15) {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(rest.data() + begin, rest.data() + pos, value);
      // The whole word must be a number; a partly parsed one rejects the line instead of giving a
      // wrong time.
      if (ec != std::errc() || end != rest.data() + pos) return std::nullopt;
      sum += value;
    }
  }
  return sum;
}

class ProcessThreads : public ThreadSource {
 public:
  std::optional<std::vector<ThreadSample>> threads() const override {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return std::nullopt;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    // 100 ticks a second give 10,000,000 ns per tick, which is also the fallback when the rate is
    // unknown.
    const std::uint64_t ns_per_tick = ticks_per_second > 0 ? 1'000'000'000ULL / static_cast<std::uint64_t>(ticks_per_second)
                                                           : 10'000'000ULL;
    std::vector<ThreadSample> out;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      std::uint32_t id = 0;
      const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
      if (ec != std::errc() || end != name.data() + name.size()) continue;  // "." and ".."
      const std::string folder = "/proc/self/task/" + std::string(name) + "/";
      const std::optional<std::string> stat = read_task_file(folder + "stat");
      if (!stat) continue;  // ended meanwhile
      const std::optional<std::uint64_t> ticks = stat_ticks(*stat);
      if (!ticks) continue;
      ThreadSample sample;
      sample.id = id;
      sample.cpu_ns = *ticks * ns_per_tick;
      sample.name = thread_name(id, folder);
      out.push_back(std::move(sample));
    }
    ::closedir(dir);
    return out;
  }

  std::uint32_t logical_cores() const override {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs the calling thread may run on, so a restriction to 2 of 8 gives 2. The
    // online count serves only when this call fails, and 0 means that neither is known.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
      const int count = CPU_COUNT(&set);
      if (count > 0) return static_cast<std::uint32_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 0;
  }

 private:
  // The registered full name when the kernel's name is its beginning (a reused thread id keeps
  // an old registration, but not the kernel name that went with it), else the kernel's name.
  static std::optional<std::string> thread_name(std::uint32_t id, const std::string& folder) {
    std::optional<std::string> kernel = read_task_file(folder + "comm");
    if (kernel && !kernel->empty() && kernel->back() == '\n') kernel->pop_back();
    const std::string registered = platform::registered_thread_name(static_cast<pid_t>(id));
    // Linux keeps 15 bytes of a thread name, so "orv-fehlerprotokoll" reads back as
    // "orv-fehlerproto" and is matched by that prefix.
    if (!registered.empty() && kernel && core::json::utf8_prefix(registered, 15) == *kernel) return registered;
    return kernel;
  }
};

using Group = std::pair<std::string, double>;

// True when `a` is listed before `b`: the higher figure first, on a total order of floats (a
// NaN above everything, so a stray one cannot break the sort).
bool higher_share(const Group& a, const Group& b) {
  const bool na = std::isnan(a.second), nb = std::isnan(b.second);
  if (na || nb) return na && !nb;
  return a.second > b.second;
}

}  // namespace

const ThreadSource& process_threads() {
  static const ProcessThreads source;
  return source;
}

// Other characters are dropped, not replaced, so "orv-cam 1" and "orv-cam1" share a group. The
// prefix is tested on the cleaned name: "orv.cam" becomes "orvcam" and goes to the common group.
std::string thread_group(const std::optional<std::string>& name) {
  if (!name) return kOthers;
  std::string kept;
  std::size_t units = 0;
  const std::string& text = *name;
  for (std::size_t i = 0; i < text.size() && kept.size() < kNameLength;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A character of four UTF-8 bytes takes a surrogate pair in UTF-16, hence two units.
    units += length == 4 ? 2 : 1;
    if (units > kNameUnits) break;
    const char c = text[i];
    if (length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      kept.push_back(c);
    }
    // A multi-byte character cut off at the end must not move the index past the text.
    i += std::min(length, text.size() - i);
  }
  return kept.starts_with(kOwnPrefix) ? kept : std::string(kOthers);
}

Json thread_cpu_snapshot(ThreadCpuState& state, core::SteadyTime now, const ThreadSource& source) {
  std::optional<std::vector<ThreadSample>> threads = source.threads();
  // A failed listing leaves the baseline untouched, so the next successful reading measures over
  // the longer span.
  if (!threads) return nullptr;
  const double elapsed = state.previous_at ? std::chrono::duration<double>(now - *state.previous_at).count() : 0.0;
  // Also keeps the division by `elapsed` below from ever seeing zero.
  const bool measured = state.previous_at && now - *state.previous_at >= kMinimumInterval;

  std::map<std::uint32_t, std::uint64_t> times;
  std::map<std::string, double> groups;
  double total = 0.0;
  for (const ThreadSample& thread : *threads) {
    // Recorded even when nothing is measured, since this map becomes the next baseline.
    times[thread.id] = thread.cpu_ns;
    if (!measured) continue;
    const auto before = state.previous.find(thread.id);
    // A thread without a baseline counts from its second reading on; otherwise its whole lifetime
    // would be charged to this interval.
    if (before == state.previous.end()) continue;
    // A reused thread id can show less time than before; it counts as 0 instead of wrapping
    // around.
    const std::uint64_t delta = thread.cpu_ns > before->second ? thread.cpu_ns - before->second : 0;
    // 0.45 s of CPU time in 0.9 s is 50 percent of one core. Several busy threads can total more
    // than 100, and on 4 cores a total of 50 is 12.5 percent of the PC.
    const double percent = static_cast<double>(delta) / 1e9 / elapsed * 100.0;
    groups[thread_group(thread.name)] += percent;
    total += percent;
  }
  // The baseline advances even after a span too short to measure, so calls less than 200 ms apart
  // keep restarting it.
  state.previous = std::move(times);
  state.previous_at = now;

  const std::uint32_t reported = source.logical_cores();
  const std::uint32_t cores = reported > 0 ? reported : 1;
  std::vector<Group> ordered(groups.begin(), groups.end());  // name order
  // A stable sort keeps groups with equal shares in name order, so the list does not jump between
  // polls.
  std::stable_sort(ordered.begin(), ordered.end(), higher_share);
  Json listed = Json::array();
  for (const auto& [name, percent] : ordered) listed.push_back({{"name", name}, {"percent_of_one_core", percent}});
  return {{"logical_cores", cores},
          {"measured_seconds", elapsed},
          {"service_percent_of_one_core", total},
          {"service_percent_of_pc", total / static_cast<double>(cores)},
          {"thread_count", static_cast<std::uint64_t>(threads->size())},
          {"threads", std::move(listed)}};
}

// A failed snapshot is kept as null for the same interval as a good one. The returned reference
// shows the new value after the next refresh.
const Json& CpuLoad::refreshed(core::SteadyTime now) {
  if (!taken_at_ || now - *taken_at_ >= kRefreshInterval) {
    last_ = thread_cpu_snapshot(state_, now, *source_);
    taken_at_ = now;
  }
  return last_;
}

// Takes a reading only if there has been none; after that the result may be of any age until
// refreshed() is called.
const Json& CpuLoad::kept_or_first(core::SteadyTime now) {
  if (!taken_at_) return refreshed(now);
  return last_;
}

}  // namespace orv::diagnostics
