/*
 * Turns the text of three /proc files into CPU times and a memory percentage. Each reader loads
 * its file with read_proc() and passes the text to its parser, which splits it with fields() and
 * gives nothing when a value it needs is absent or not a plain number. The CPU times are running
 * sums, so a load figure needs two readings and their difference.
 */
#include "platform/system_load.h"

#include "core/files.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

namespace orv::platform {
namespace {

constexpr std::size_t kMaxProcFile = 1 << 20;
constexpr std::uint64_t kUnitsPerSecond = 10'000'000;  // 100 ns

// Falls back to 100 when sysconf() has no usable value, so the result is never 0 and can serve as
// a divisor.
std::uint64_t clock_ticks() {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12kB", an empty text and a number beyond 64 bits are all
  // refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits the first line only, which is how the CPU parser gets just the "cpu" line out of all of
// /proc/stat. The views point into `text`, which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n') ++at;
    if (at > start) out.push_back(text.substr(start, at - start));
    if (at < text.size() && text[at] == '\n') break;
  }
  return out;
}

std::uint64_t to_units(std::uint64_t ticks, std::uint64_t ticks_per_second) {
  // Whole seconds and the remainder are converted apart, so that a large tick count is not
  // multiplied by 10,000,000 and cannot overflow that way. At 100 ticks per second, 250 ticks give
  // 2 × 10,000,000 + 50 × 10,000,000 / 100 = 25,000,000 units.
  return ticks / ticks_per_second * kUnitsPerSecond + ticks % ticks_per_second * kUnitsPerSecond / ticks_per_second;
}

std::optional<std::string> read_proc(const char* path) {
  core::Result<std::string> text = core::read_file(path, kMaxProcFile);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

std::optional<std::uint64_t> parse_process_cpu_time(std::string_view stat, std::uint64_t ticks_per_second) {
  // The command name in parentheses may hold blanks; the fields after its last ")" are counted
  // from the state (field 3), so utime is field 14 and stime field 15.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || ticks_per_second == 0) return std::nullopt;
  const std::vector<std::string_view> rest = fields(stat.substr(close + 1));
  // rest[0] is field 3, so utime is at 14 − 3 = 11 and stime at 12; that takes at least 13
  // entries.
  if (rest.size() < 13) return std::nullopt;
  const std::optional<std::uint64_t> user = parse_unsigned(rest[11]);
  const std::optional<std::uint64_t> system = parse_unsigned(rest[12]);
  if (!user || !system) return std::nullopt;
  return to_units(*user + *system, ticks_per_second);
}

std::optional<SystemCpuTimes> parse_system_cpu_times(std::string_view stat, std::uint64_t ticks_per_second) {
  const std::vector<std::string_view> line = fields(stat);
  // The label and four values are the minimum, so idle at index 4 is present; the later columns
  // count when the line has them.
  if (line.size() < 5 || line[0] != "cpu" || ticks_per_second == 0) return std::nullopt;
  SystemCpuTimes times;
  // user nice system idle iowait irq softirq steal (guest time is already in user).
  for (std::size_t i = 1; i < line.size() && i <= 8; ++i) {
    const std::optional<std::uint64_t> value = parse_unsigned(line[i]);
    if (!value) return std::nullopt;
    times.total += *value;
    // "cpu 10 0 20 60 10" gives a total of 100 ticks, of which 60 + 10 = 70 are idle.
    if (i == 4 || i == 5) times.idle += *value;
  }
  times.total = to_units(times.total, ticks_per_second);
  times.idle = to_units(times.idle, ticks_per_second);
  return times;
}

std::optional<double> parse_memory_load_percent(std::string_view meminfo) {
  std::optional<std::uint64_t> total, available;
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    const std::vector<std::string_view> line = fields(meminfo.substr(at, end - at));
    if (line.size() >= 2 && line[0] == "MemTotal:") total = parse_unsigned(line[1]);
    if (line.size() >= 2 && line[0] == "MemAvailable:") available = parse_unsigned(line[1]);
    at = end + 1;
  }
  // Rules out a division by zero and an unsigned difference that would wrap around. A total of
  // 8000 with 6000 available gives 25 percent.
  if (!total || !available || *total == 0 || *available > *total) return std::nullopt;
  return 100.0 * static_cast<double>(*total - *available) / static_cast<double>(*total);
}

std::optional<std::uint64_t> process_cpu_time() {
  const std::optional<std::string> text = read_proc("/proc/self/stat");
  return text ? parse_process_cpu_time(*text, clock_ticks()) : std::nullopt;
}

std::optional<SystemCpuTimes> system_cpu_times() {
  const std::optional<std::string> text = read_proc("/proc/stat");
  return text ? parse_system_cpu_times(*text, clock_ticks()) : std::nullopt;
}

std::optional<double> memory_load_percent() {
  const std::optional<std::string> text = read_proc("/proc/meminfo");
  return text ? parse_memory_load_percent(*text) : std::nullopt;
}

}  // namespace orv::platform
