/*
 * Turns processor time per thread into percentages per group of thread names and checks the
 * figures. Most tests feed thread_cpu_snapshot from a scripted thread list and a manual clock, so
 * each figure can be worked out by hand; the last two use real threads. ThreadCpuState carries the
 * previous reading from call to call, so a first call only primes it and the clock has to move on
 * before there are figures. CpuLoad sits on top of this and repeats its last result while that is
 * recent.
 */
#include "diagnostics/thread_cpu.h"

#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using namespace std::chrono_literals;

// An integer count of nanoseconds, the unit of cpu_ns. Parts of a second are written as sums such
// as kSecond + kSecond / 2 for 1.5 s, which stay exact.
constexpr std::uint64_t kSecond = 1'000'000'000;

// Threads and times as a test sets them.
class ScriptedThreads : public ThreadSource {
 public:
  // A failed reading is nullopt, not an empty list; the snapshot answers it with null. The list is
  // returned as a copy, so a test can change its own between two snapshots.
  std::optional<std::vector<ThreadSample>> threads() const override {
    if (fail) return std::nullopt;
    return list;
  }
  std::uint32_t logical_cores() const override { return cores; }

  // Overwrites the entry with this id in place or appends a new one. The list thus keeps the order
  // in which ids were first set, which the erase by index further down relies on.
  void set(std::uint32_t id, std::uint64_t cpu_ns, std::optional<std::string> name) {
    for (ThreadSample& t : list) {
      if (t.id == id) {
        t.cpu_ns = cpu_ns;
        t.name = std::move(name);
        return;
      }
    }
    list.push_back({id, cpu_ns, std::move(name)});
  }

  std::vector<ThreadSample> list;
  std::uint32_t cores = 8;
  bool fail = false;
};

TEST(ThreadCpuSnapshot, GroupsTheTimeOfEachIntervalByName) {
  ScriptedThreads source;
  // Two ids with one name: their times must be added up, not replace each other.
  source.set(10, 5 * kSecond, "orv-transport-review");
  source.set(11, 7 * kSecond, "orv-transport-review");
  source.set(12, 1 * kSecond, "orv-kamera-1");
  source.set(13, 2 * kSecond, std::nullopt);         // no readable name
  source.set(14, 2 * kSecond, "Qt bearbeitung");     // not ours
  source.set(15, 9 * kSecond, "orv-reused");         // its id comes back with a younger thread
  source.set(16, 3 * kSecond, "orv-ended");
  core::ManualClock clock;
  ThreadCpuState state;

  // The first call only primes.
  EXPECT_EQ(thread_cpu_snapshot(state, clock.now(), source),
            Json({{"logical_cores", 8},
                  {"measured_seconds", 0.0},
                  {"service_percent_of_one_core", 0.0},
                  {"service_percent_of_pc", 0.0},
                  {"thread_count", 7},
                  {"threads", Json::array()}}));

  // In this second threads 10 and 11 gain 1 s each (200 %), 12 gains 0.5 s (50 %), and 13 and 14
  // gain 0.25 s each, together 50 % for "sonstige". That makes 300 % of one core, and divided by 8
  // cores 37.5 % of the PC.
  clock.advance(1s);
  source.set(10, 6 * kSecond, "orv-transport-review");
  source.set(11, 8 * kSecond, "orv-transport-review");
  source.set(12, kSecond + kSecond / 2, "orv-kamera-1");
  source.set(13, 2 * kSecond + kSecond / 4, std::nullopt);
  source.set(14, 2 * kSecond + kSecond / 4, "Qt bearbeitung");
  // The time falls from 9 s to 1 s, which no single thread can do. The group stays in the list
  // with 0.0 and gets no negative share.
  source.set(15, kSecond, "orv-reused");
  // Index 6 is id 16, the seventh one set. With it gone and id 17 added, thread_count stays at 7.
  source.list.erase(source.list.begin() + 6);     // orv-ended
  // Its 40 s were used before anyone looked and must not appear as 4000 % of this second. Without
  // an earlier reading the thread is counted but adds no time and no group.
  source.set(17, 40 * kSecond, "orv-new");        // seen for the first time
  const Json measured = thread_cpu_snapshot(state, clock.now(), source);
  // The groups are sorted by falling share and, where shares are equal, by name: orv-kamera-1
  // comes before sonstige at 50.0.
  EXPECT_EQ(measured, Json({{"logical_cores", 8},
                            {"measured_seconds", 1.0},
                            {"service_percent_of_one_core", 300.0},
                            {"service_percent_of_pc", 37.5},
                            {"thread_count", 7},
                            {"threads",
                             {{{"name", "orv-transport-review"}, {"percent_of_one_core", 200.0}},
                              {{"name", "orv-kamera-1"}, {"percent_of_one_core", 50.0}},
                              {{"name", "sonstige"}, {"percent_of_one_core", 50.0}},
                              {{"name", "orv-reused"}, {"percent_of_one_core", 0.0}}}}}))
      << measured.dump(1);

  // Calls under 0.2 s apart give no figures but move the state on.
  clock.advance(199ms);
  // This second of processor time falls into the interval without figures and must not show up in
  // the next one either.
  source.set(17, 41 * kSecond, "orv-new");
  const Json quick = thread_cpu_snapshot(state, clock.now(), source);
  EXPECT_EQ(quick["threads"], Json::array());
  EXPECT_EQ(quick["service_percent_of_one_core"], 0.0);
  EXPECT_NEAR(quick["measured_seconds"].get<double>(), 199e-3, 1e-9);
  clock.advance(500ms);
  // Only the 0.5 s since the short call counts, so 0.5 s in 0.5 s is 100 %. Had the short call not
  // stored its reading, 1.5 s in 0.699 s would give about 215 %.
  source.set(17, 41 * kSecond + kSecond / 2, "orv-new");
  EXPECT_EQ(thread_cpu_snapshot(state, clock.now(), source)["threads"],
            Json({{{"name", "orv-new"}, {"percent_of_one_core", 100.0}}, {{"name", "orv-kamera-1"}, {"percent_of_one_core", 0.0}},
                  {{"name", "orv-reused"}, {"percent_of_one_core", 0.0}}, {{"name", "orv-transport-review"}, {"percent_of_one_core", 0.0}},
                  {{"name", "sonstige"}, {"percent_of_one_core", 0.0}}}));

  // No thread list: null, and the state stays as it was.
  const ThreadCpuState before = state;
  source.fail = true;
  clock.advance(1s);
  EXPECT_TRUE(thread_cpu_snapshot(state, clock.now(), source).is_null());
  // Readings and their time have to stay a pair. The next good call then measures over the whole
  // gap since the last good one.
  EXPECT_EQ(state.previous, before.previous);
  EXPECT_EQ(state.previous_at, before.previous_at);
}

TEST(ThreadCpuSnapshot, ShareOfThePcAndUnknownCoreCounts) {
  ScriptedThreads source;
  source.set(1, 0, "orv-erkennung");
  core::ManualClock clock;
  ThreadCpuState state;
  thread_cpu_snapshot(state, clock.now(), source);
  clock.advance(2s);
  // A share above 100 % is not capped, even for a single thread.
  source.set(1, 2 * kSecond + 2 * kSecond / 10, "orv-erkennung");  // 2.2 s in 2 s
  Json load = thread_cpu_snapshot(state, clock.now(), source);
  EXPECT_DOUBLE_EQ(load["service_percent_of_one_core"].get<double>(), 110.0);
  source.cores = 0;  // unknown: counted as one
  clock.advance(1s);
  // 1.2 s more in 1 s: 120 % of one core, and with one core counted also 120 % of the PC.
  source.set(1, 3 * kSecond + 4 * kSecond / 10, "orv-erkennung");
  load = thread_cpu_snapshot(state, clock.now(), source);
  EXPECT_EQ(load["logical_cores"], 1);
  EXPECT_DOUBLE_EQ(load["service_percent_of_pc"].get<double>(), 120.0);
  source.cores = 8;
  clock.advance(1s);
  // Again 1.2 s in 1 s, now 120 / 8 = 15 % of the PC: the core count is read anew with each
  // snapshot.
  source.set(1, 4 * kSecond + 6 * kSecond / 10, "orv-erkennung");
  EXPECT_DOUBLE_EQ(thread_cpu_snapshot(state, clock.now(), source)["service_percent_of_pc"].get<double>(), 15.0);
}

TEST(ThreadCpuSnapshot, GroupNames) {
  std::string astral = "orv-";
  // Each of these characters takes four bytes in UTF-8 but two units in UTF-16, so 4 + 58 = 62
  // units stand before "abc".
  for (int i = 0; i < 29; ++i) astral += "\xF0\x9F\x98\x80";  // 58 UTF-16 units
  // A name belongs to a group of its own only if it starts with "orv-" in lower case once leading
  // space is gone. Other characters are dropped, then the name ends at 40: "orv-" and 36 letters.
  // The cut at 64 units comes before the dropping, so the astral characters use up room although
  // none of them is left in the result.
  const struct {
    std::optional<std::string> name;
    std::string group;
  } cases[] = {
      {"orv-kamera-1", "orv-kamera-1"},
      {"orv-Kamera 1 ü", "orv-Kamera1"},
      {"orv dienst", "sonstige"},
      {"Orv-x", "sonstige"},
      {" orv-x", "orv-x"},
      {"orv-" + std::string(50, 'a'), "orv-" + std::string(36, 'a')},
      {astral + "abc", "orv-ab"},  // 64 units end after the "b"
      {"", "sonstige"},
      {std::nullopt, "sonstige"},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_group(c.name), c.group) << c.name.value_or("(none)");
}

TEST(ThreadCpuSnapshot, TheServiceRefreshesAtMostEveryPointNineSeconds) {
  ScriptedThreads source;
  source.set(1, 0, "orv-dienst-journal");
  core::ManualClock clock;
  CpuLoad load(source);
  EXPECT_TRUE(load.last().is_null());
  const Json first = load.refreshed(clock.now());
  EXPECT_EQ(first["measured_seconds"], 0.0);
  clock.advance(500ms);
  source.set(1, kSecond / 2, "orv-dienst-journal");
  EXPECT_EQ(load.refreshed(clock.now()), first);  // 0.5 s: the same figures
  clock.advance(400ms);
  // 0.9 s after the first reading a new one is taken. The call at 0.5 s left the state alone, so
  // the interval is the full 0.9 s: 0.5 s of processor time in it is 55.56 %.
  const Json second = load.refreshed(clock.now());
  EXPECT_NEAR(second["measured_seconds"].get<double>(), 0.9, 1e-9);
  EXPECT_NEAR(second["service_percent_of_one_core"].get<double>(), 55.5556, 1e-3);
  EXPECT_EQ(load.last(), second);
}

// The process's own threads: the registered full name when the kernel's name is its start.
TEST(ThreadCpuSnapshot, ProcessThreadsCarryTheirFullNames) {
  std::atomic<pid_t> named{0}, renamed{0};
  std::atomic<bool> done{false};
  std::thread a([&] {
    // Linux keeps at most 15 characters of a thread name, so the kernel knows only the start of
    // this one; the rest has to come from the registration.
    platform::set_thread_name("orv-prozessliste-test");
    // Stored after the name is set: once the main thread sees both ids, both names are in place.
    named = platform::current_thread_id();
    while (!done) std::this_thread::sleep_for(1ms);
  });
  std::thread b([&] {
    platform::set_thread_name("orv-alter-name");
    pthread_setname_np(pthread_self(), "fremd");  // like a reused id: the registration is stale
    renamed = platform::current_thread_id();
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (named == 0 || renamed == 0) std::this_thread::sleep_for(1ms);
  // Read while both threads still run; once they have ended, the list would no longer contain
  // them.
  const std::optional<std::vector<ThreadSample>> threads = process_threads().threads();
  done = true;
  a.join();
  b.join();
  // Checked after the joins, because a failed ASSERT leaves the test and destroying a joinable
  // std::thread ends the program.
  ASSERT_TRUE(threads);
  std::map<std::uint32_t, std::optional<std::string>> names;
  for (const ThreadSample& t : *threads) names[t.id] = t.name;
  EXPECT_EQ(names.at(static_cast<std::uint32_t>(named.load())), "orv-prozessliste-test");
  EXPECT_EQ(names.at(static_cast<std::uint32_t>(renamed.load())), "fremd");
  EXPECT_TRUE(names.contains(static_cast<std::uint32_t>(platform::current_thread_id())));
  EXPECT_GE(process_threads().logical_cores(), 1u);
}

// Two busy threads named "orv-transport-review" are one group whose time is both threads' own.
TEST(ThreadCpuSnapshot, TwoBusyThreadsOfOneNameAreOneGroup) {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true, stop = false;
  int parked = 0;
  // Burns processor time until hold is set, then counts itself as parked and sleeps. The flags are
  // read under the mutex, which is released only for the short loop so that park() can get in
  // between.
  auto worker = [&] {
    platform::set_thread_name("orv-transport-review");
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      if (hold) {
        ++parked;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold || stop; });
        --parked;
        continue;
      }
      lock.unlock();
      // volatile keeps the compiler from removing a loop whose result nobody uses.
      volatile std::uint64_t sink = 0;
      for (std::uint64_t i = 0; i < 20000; ++i) sink = sink + i;
      lock.lock();
    }
  };
  std::thread first(worker), second(worker);
  // Processor time of one thread from its own kernel clock, a measure independent of the code
  // under test; -1.0 means the clock could not be read.
  auto cpu_seconds = [](std::thread& t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return -1.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  // Halts both threads and returns once both are asleep. Their totals then stand still, so a
  // snapshot and the cpu_seconds calls next to it see the same amount of work.
  auto park = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    hold = true;
    ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return parked == 2; }));
  };

  park();
  ThreadCpuState state;
  thread_cpu_snapshot(state, std::chrono::steady_clock::now());
  const double a1 = cpu_seconds(first), a2 = cpu_seconds(second);
  {
    // hold changes under the mutex; otherwise a thread between testing the condition and falling
    // asleep could miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
  }
  changed.notify_all();
  // Until each thread has used 0.3 s of processor time, however long that takes here.
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (cpu_seconds(first) - a1 < 0.3 || cpu_seconds(second) - a2 < 0.3) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(20ms);
  }
  park();
  const double used = cpu_seconds(first) - a1 + cpu_seconds(second) - a2;
  const Json load = thread_cpu_snapshot(state, std::chrono::steady_clock::now());
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_all();
  first.join();
  second.join();

  ASSERT_TRUE(load.is_object());
  int groups = 0;
  double percent = 0.0;
  for (const Json& group : load["threads"]) {
    if (group["name"] == "orv-transport-review") {
      ++groups;
      percent = group["percent_of_one_core"].get<double>();
    }
  }
  EXPECT_EQ(groups, 1) << load.dump(1);
  // The group's time is both threads' time (each at least 0.3 s), to the kernel's tick.
  const double group_seconds = percent / 100.0 * load["measured_seconds"].get<double>();
  // Percent times measured seconds gives processor seconds again. At 0.6 s used the tolerance is
  // 0.09 s, far below the 0.3 s or more that would be missing if only one of the two threads were
  // counted.
  EXPECT_NEAR(group_seconds, used, 0.06 + used * 0.05) << load.dump(1);
}

}  // namespace
}  // namespace orv::diagnostics
