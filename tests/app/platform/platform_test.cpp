/*
 * Checks how the platform layer picks folders and the interface language, places the window,
 * limits allocator arenas and keeps a second instance from starting. Table tests set the
 * environment through scoped guards and ask the platform function again in each pass, so no row
 * depends on the machine's own variables. The arena tests run their threads in a child process and
 * bring the result back as its exit status. The instance tests share a fixture with a folder of
 * its own for the lock and socket files, and a helper that asks on one thread while the listener
 * is served on another.
 */
#include "platform/data_folder.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/system_language.h"
#include "platform/window_placement.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace orv::platform {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempFolder;

// The three guards are rebuilt in each pass, so every row states all three variables and nothing
// carries over from the row before. A relative XDG_DATA_HOME is skipped instead of being resolved
// against the working directory.
TEST(DataFolder, OverrideThenXdgThenHome) {
  struct Case {
    const char* override_folder;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"/srv/orv", nullptr, nullptr, "/srv/orv"},  // the override needs no home
      {"/srv/orv", "/x", "/h", "/srv/orv"},
      {"", "/x", "/h", "/x/OrvaneNative"},  // an empty override counts as unset
      {nullptr, "/x", "/h", "/x/OrvaneNative"},
      {nullptr, "relative", "/h", "/h/.local/share/OrvaneNative"},  // XDG paths are absolute
      {nullptr, "", "/h", "/h/.local/share/OrvaneNative"},
  };
  for (const Case& c : cases) {
    ScopedEnv a("ORVANE_NATIVE_DATA_DIR", c.override_folder);
    ScopedEnv b("XDG_DATA_HOME", c.xdg);
    ScopedEnv d("HOME", c.home);
    auto folder = data_directory();
    ASSERT_TRUE(folder.ok()) << folder.error().full();
    EXPECT_EQ(folder->string(), c.expected);
  }
  // The base folder comes back without the program's own folder name: "/x" here, where
  // data_directory() gave "/x/OrvaneNative" for the same variable.
  ScopedEnv a("ORVANE_NATIVE_DATA_DIR", nullptr);
  ScopedEnv b("XDG_DATA_HOME", "/x");
  auto legacy_base = local_app_data_folder();
  ASSERT_TRUE(legacy_base.ok());
  EXPECT_EQ(legacy_base->string(), "/x");
}

TEST(DataFolder, EnsureCreatesAPrivateFolder) {
  TempFolder temp;
  // Two levels are missing below the temporary folder, so the parent has to be created as well.
  const fs::path folder = temp.path() / "a" / "OrvaneNative";
  ScopedEnv a("ORVANE_NATIVE_DATA_DIR", folder.c_str());
  auto made = ensure_data_directory();
  ASSERT_TRUE(made.ok()) << made.error().full();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be exactly
  // owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// LANGUAGE comes before LC_ALL, then LC_MESSAGES, then LANG. What counts is the lower-cased part
// before the region, encoding or modifier: "de_AT.UTF-8@euro" gives "de" and "DE_ch" gives "de"
// too. An empty LANGUAGE falls through to the next variable.
TEST(SystemLanguage, FirstSetVariableDecides) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"de_DE:en", "en_US.UTF-8", nullptr, nullptr, "de"},
      {":en_GB", "de_DE.UTF-8", nullptr, nullptr, "en"},  // LANGUAGE's first non-empty entry
      {"", "de_AT.UTF-8@euro", nullptr, "en_US", "de"},
      {nullptr, nullptr, "DE_ch", "en_US", "de"},
      {nullptr, nullptr, nullptr, "C.UTF-8", "c"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv a("LANGUAGE", c.language);
    ScopedEnv b("LC_ALL", c.lc_all);
    ScopedEnv d("LC_MESSAGES", c.lc_messages);
    ScopedEnv e("LANG", c.lang);
    EXPECT_EQ(system_ui_language(), c.code);
    // The German check must agree with the code of the same row, so "c" and an empty code both
    // count as not German.
    EXPECT_EQ(system_ui_language_is_german(), std::string(c.code) == "de");
  }
}

// The expected size is at most 1280 × 840 and the position centres it in the area. In the first
// row x is (1920 - 1280) / 2 = 320 and y is (1040 - 840) / 2 = 100. Left of the primary monitor
// the area's own origin is added: -1600 + (1600 - 1280) / 2 = -1440.
TEST(WindowPlacement, FitsAndCentresOnTheWorkArea) {
  struct Case {
    WorkArea area;
    double scale;
    WindowPlacement expected;
  };
  const std::vector<Case> cases = {
      // 1920 × 1080 with a 40-pixel task bar at the bottom.
      {{0, 0, 1920, 1040}, 1.0, {1280, 840, 320, 100}},
      // The same monitor at scale 1.5: the whole work area.
      {{0, 0, 1920, 1040}, 1.5, {1280, 1040 / 1.5, 0, 0}},
      // A secondary monitor left of the primary one.
      {{-1600, 0, 1600, 860}, 1.0, {1280, 840, -1440, 10}},
      // A small screen: the window takes all of it.
      {{0, 30, 1024, 738}, 1.0, {1024, 738, 0, 30}},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = fit_to_work_area(c.area, c.scale);
    EXPECT_DOUBLE_EQ(p.width, c.expected.width);
    // At scale 1.5 the height is 1040 / 1.5, which has no exact binary value, hence the tolerance.
    EXPECT_NEAR(p.height, c.expected.height, 1e-9);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

// The allocator arenas of a process, as malloc_info lists them.
int allocator_arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  // -1 matches neither of the arena counts, 1 and 2, that the limited runs compare with.
  if (out == nullptr) return -1;
  ::malloc_info(0, out);
  // The stream has to be closed before the text is read, as only a flush or close brings the
  // pointer and size up to date. The buffer then belongs to this function and is freed below.
  std::fclose(out);
  int heaps = 0;
  // Stepping one character past a match keeps the next search from finding the same heap again.
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
  std::free(text);
  return heaps;
}

// Eight threads that allocate at the same time, in a fresh process (the re-run test binary):
// without the limit each gets an arena of its own.
int arenas_after_eight_threads(int limit) {
  // The limit has to be in place before the threads start, since glibc ties a thread to an arena
  // when it first allocates. Zero leaves the allocator's default.
  if (limit > 0) share_allocator_arenas(limit);
  // The barrier is passed twice: first to make the eight allocations coincide, then to hold every
  // block until all threads have one. Without the second wait an early thread could end and hand
  // its arena to a later one.
  std::barrier all(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&all] {
      all.arrive_and_wait();
      void* held = std::malloc(4096);
      all.arrive_and_wait();
      std::free(held);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return allocator_arenas();
}

TEST(ProcessFacts, ThreadsShareTheAllocatorArenasTheyAreLimitedTo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator replaces glibc's, whose arenas this counts";
#endif
  // This style runs the test binary again for the child, which starts with its own untouched
  // allocator. The limit is process-wide and must not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without a limit each thread normally gets an arena of its own; where the allocator shares them
  // anyway (it could not map a new heap, on a loaded machine say), the limit cannot be told apart.
  int unlimited = -1;
  // An exit status holds eight bits, so the count is capped at 255; 256 would otherwise arrive as
  // 0.
  EXPECT_EXIT(std::exit(std::min(arenas_after_eight_threads(0), 255)),
              [&unlimited](int status) {
                // The predicate runs in the parent, which is how the child's count gets into this
                // variable. A child ended by a signal leaves -1 and fails the check.
                unlimited = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return unlimited > 0;
              },
              "")
      << "eight threads without a limit";
  // With two arenas or fewer even without a limit, the next check would pass whether or not the
  // limit worked.
  if (unlimited <= 2) GTEST_SKIP() << "eight threads without a limit shared " << unlimited << " arenas";
  EXPECT_EXIT(std::exit(arenas_after_eight_threads(2) == 2 ? 0 : 1), ::testing::ExitedWithCode(0), "")
      << "eight threads sharing two arenas";
}

// A second arena held 40–50 MiB of freed pictures beside the first one's during rounds.
TEST(ProcessFacts, TheProgramsThreadsAllocateFromOneArena) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator replaces glibc's, whose arenas this counts";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(arenas_after_eight_threads(kProgramAllocatorArenas) == 1 ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(ProcessFacts, ExecutableAndArguments) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->filename(), "app_tests");
  auto folder = executable_folder();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, exe->parent_path());
  const auto arguments = process_arguments();
  ASSERT_FALSE(arguments.empty());
  // The first argument may carry a path in front of the name, so only a part of it is compared.
  EXPECT_NE(arguments[0].find("app_tests"), std::string::npos);
  EXPECT_EQ(process_id(), ::getpid());
}

// The socket path is built from the temporary folder, so that member must stay declared first.
class SingleInstance : public ::testing::Test {
 protected:
  TempFolder temp_;
  fs::path socket_ = temp_.path() / "Orvane.Native.Desktop.MainWindow";
};

TEST_F(SingleInstance, PathsInTheRuntimeFolderElseTheDataFolder) {
  ScopedEnv data("ORVANE_NATIVE_DATA_DIR", (temp_.path() / "data").c_str());
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp_.path().c_str());
    auto paths = instance_paths();
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(paths->lock_file, temp_.path() / "Orvane.Native.Desktop.lock");
    EXPECT_EQ(paths->socket, temp_.path() / "Orvane.Native.Desktop.MainWindow");
  }
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile. Unset, relative and nonexistent runtime folders must all lead to the data folder,
  // which exists afterwards.
  for (const char* runtime_value : {static_cast<const char*>(nullptr), "relative", "/nonexistent/x"}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_value);
    auto paths = instance_paths();
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(paths->lock_file, temp_.path() / "data" / "Orvane.Native.Desktop.lock");
    EXPECT_TRUE(fs::is_directory(temp_.path() / "data"));
  }
}

TEST_F(SingleInstance, OneHolderAtATime) {
  const fs::path file = temp_.path() / "Orvane.Native.Desktop.lock";
  LockAttempt first = try_lock_instance(file);
  ASSERT_EQ(first.outcome, LockAttempt::Outcome::Acquired);
  // The second attempt comes from the same process, so a lock that one process can take twice,
  // such as an fcntl record lock, would fail here.
  EXPECT_EQ(try_lock_instance(file).outcome, LockAttempt::Outcome::HeldByAnother);
  first.lock.reset();
  EXPECT_EQ(try_lock_instance(file).outcome, LockAttempt::Outcome::Acquired);
  // A lock that cannot be tried, here for want of its folder, is reported apart from one held by
  // another instance and carries the error.
  LockAttempt unchecked = try_lock_instance(temp_.path() / "missing" / "x.lock");
  EXPECT_EQ(unchecked.outcome, LockAttempt::Outcome::Unchecked);
  ASSERT_TRUE(unchecked.error.has_value());
  // A link at the lock file's place is not followed.
  fs::create_symlink(temp_.path() / "elsewhere", temp_.path() / "linked.lock");
  EXPECT_EQ(try_lock_instance(temp_.path() / "linked.lock").outcome,
            LockAttempt::Outcome::Unchecked);
  EXPECT_FALSE(fs::exists(temp_.path() / "elsewhere"));
}

// Serves the listener until the asking side has its answer.
RaiseAnswer ask_while_serving(RaiseListener& listener, const fs::path& socket, bool raised,
                              int* calls) {
  // The async policy is required: a deferred call would start only in get(), and the loop below
  // would wait for it forever.
  auto answer = std::async(std::launch::async,
                           [&] { return ask_to_raise(socket, std::chrono::seconds(30)); });
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    pollfd waiting{listener.descriptor(), POLLIN, 0};
    // The 50 ms limit brings the loop back to the future even when no further request arrives.
    if (::poll(&waiting, 1, 50) > 0) {
      listener.serve_pending([&] {
        ++*calls;
        return raised;
      });
    }
  }
  return answer.get();
}

TEST_F(SingleInstance, RunningInstanceAnswersRaiseRequests) {
  auto listener = RaiseListener::listen(socket_);
  ASSERT_TRUE(listener.ok()) << listener.error().full();
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int calls = 0;
  EXPECT_EQ(ask_while_serving(*listener, socket_, true, &calls), RaiseAnswer::Raised);
  EXPECT_EQ(ask_while_serving(*listener, socket_, false, &calls), RaiseAnswer::NotRaised);
  EXPECT_EQ(calls, 2);
  // Nothing waiting: serving returns at once.
  EXPECT_EQ(listener->serve_pending([] { return true; }), 0);
}

TEST_F(SingleInstance, NoAnswerWhileStartingOrSilent) {
  // Nobody listens yet.
  EXPECT_EQ(ask_to_raise(socket_, std::chrono::milliseconds(200)), RaiseAnswer::NoAnswer);
  // A socket file left behind by an instance that ended.
  {
    // A plain socket plays the silent instance. The kernel accepts the connection into the
    // backlog, so asking gets through and ends only by its timeout.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // It listens but never answers.
    EXPECT_EQ(ask_to_raise(socket_, std::chrono::milliseconds(200)), RaiseAnswer::NoAnswer);
    ::close(fd);
  }
  // Closing a Unix socket does not remove its file, so the path still exists but refuses
  // connections.
  ASSERT_TRUE(fs::exists(socket_));
  EXPECT_EQ(ask_to_raise(socket_, std::chrono::milliseconds(200)), RaiseAnswer::NoAnswer);
  // The next holder of the lock replaces the stale file; the listener removes it when it ends.
  {
    auto listener = RaiseListener::listen(socket_);
    ASSERT_TRUE(listener.ok()) << listener.error().full();
    int calls = 0;
    EXPECT_EQ(ask_while_serving(*listener, socket_, true, &calls), RaiseAnswer::Raised);
  }
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(SingleInstance, TooLongSocketPathIsAnError) {
  // The 120 characters alone exceed the 108 bytes Linux gives a Unix socket path, however short
  // the temporary folder is.
  const fs::path deep = temp_.path() / std::string(120, 'x');
  EXPECT_FALSE(RaiseListener::listen(deep).ok());
  EXPECT_EQ(ask_to_raise(deep, std::chrono::milliseconds(50)), RaiseAnswer::NoAnswer);
}

}  // namespace
}  // namespace orv::platform
