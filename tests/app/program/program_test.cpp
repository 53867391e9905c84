// The program itself: orvane-native run as a child process with a private data folder, runtime
// folder and the offscreen display.
#include "platform/single_instance.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::ChildProcess;
using orv::testing::TempFolder;

constexpr auto kStartWait = std::chrono::seconds(60);
const std::string kStarting =
    "Orvane ist bereits geöffnet oder wird gerade gestartet. Bitte verwende das vorhandene "
    "Fenster.\n";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all);
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"ORVANE_NATIVE_DATA_DIR", data_.string()},
            {"XDG_RUNTIME_DIR", run_.string()},
            {"XDG_DATA_HOME", (temp_.path() / "xdg").string()},
            {"LANGUAGE", "de_DE"},
            {"LC_ALL", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"ORV_COMPARE_CAMERA_ADAPTER", std::nullopt}};
  }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                      std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), ORV_PROGRAM_PATH);
    auto merged = environment();
    for (auto& [k, v] : env) merged[k] = v;
    auto child = std::make_unique<ChildProcess>(args, merged, temp_.path());
    EXPECT_TRUE(child->started());
    return child;
  }

  // Runs to the end; fails the test when it does not end in time.
  std::unique_ptr<ChildProcess> run(std::vector<std::string> args,
                                    std::map<std::string, std::optional<std::string>> env = {}) {
    auto child = start(std::move(args), std::move(env));
    EXPECT_TRUE(child->wait_for(kStartWait).has_value()) << "did not end";
    return child;
  }

  fs::path socket() const { return run_ / "Orvane.Native.Desktop.MainWindow"; }
  fs::path lock_file() const { return run_ / "Orvane.Native.Desktop.lock"; }

  // Waits until the instance holding the lock brings its window forward on request.
  bool wait_until_raisable(ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
      if (platform::ask_to_raise(socket(), 2s) == platform::RaiseAnswer::Raised) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static bool wait_for_file(const fs::path& path, ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return fs::exists(path);
  }

  // Ends a window run as closing the window would.
  static void close(ChildProcess& child) {
    child.send(SIGTERM);
    const auto status = child.wait_for(kStartWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << child.err();
    EXPECT_EQ(child.err().find("Error:"), std::string::npos) << child.err();
  }

  TempFolder temp_{"orv-program"};
  fs::path data_ = temp_.path() / "data";
  fs::path run_ = temp_.path() / "run";
};

TEST_F(Program, HeadlessRunsAndRefusedOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string adapter = "Error: Ungültiger Kameraadapter\n";
  const std::string service = "Error: Erkennung konnte nicht gestartet werden: SERVICE_UNAVAILABLE\n";
  const std::vector<Case> cases = {
      {{"--camera-adapter=foo"}, adapter},
      {{"--camera-adapter=directshow", "--camera-adapter=directshow"}, adapter},
      {{"--camera-adapter=", "--verify-native"}, adapter},
      {{"--verify-install", "--verify-service"}, service},
      {{"--verify-native", "--service-stdio", (temp_.path() / "no" / "events.sqlite").string()},
       service},
  };
  for (const Case& c : cases) {
    auto child = run(c.args);
    EXPECT_EQ(child->wait_for(0ms), 1) << c.args[0];
    EXPECT_EQ(child->err(), c.err) << c.args[0];
    EXPECT_EQ(child->out(), "") << c.args[0];
  }
  // Headless runs neither take the lock nor touch the data folder.
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(Program, UnmatchedArgumentsStartTheApplication) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "--verify-service=1", "--VERIFY-NATIVE", "verify-native"},
      {"--camera-adapter", "directshow"},
      {"--camera-adapter=media-foundation", "--service-stdio"},
  };
  for (const auto& args : cases) {
    auto child = start(args);
    ASSERT_TRUE(wait_until_raisable(*child)) << args[0] << ": " << child->err();
    close(*child);
  }
}

TEST_F(Program, SecondInstanceBringsTheFirstForwardAndEnds) {
  auto first = start({});
  ASSERT_TRUE(wait_until_raisable(*first)) << first->err();
  auto second = run({});
  EXPECT_EQ(second->wait_for(0ms), 0);
  EXPECT_EQ(second->err(), "");
  EXPECT_TRUE(first->running());
  // --smoke-ui takes the lock like a normal start.
  auto smoke = run({"--smoke-ui"});
  EXPECT_EQ(smoke->wait_for(0ms), 0);
  EXPECT_EQ(smoke->err(), "");
  close(*first);
  // The lock and the socket are gone with the first instance.
  EXPECT_FALSE(fs::exists(socket()));
  EXPECT_EQ(platform::try_lock_instance(lock_file()).outcome,
            platform::LockAttempt::Outcome::Acquired);
}

// Thread names as the kernel shows them (15 bytes at most).
std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST_F(Program, MainThreadAndWorkerAreNamed) {
  auto child = start({});
  ASSERT_TRUE(wait_until_raisable(*child)) << child->err();
  const auto names = thread_names(child->pid());
  EXPECT_EQ(names.count("orv-oberflaeche"), 1u);
  EXPECT_EQ(names.count("orv-ui-arbeit"), 1u);
  close(*child);
}

TEST_F(Program, InstanceStillStartingIsReported) {
  // The lock held, nobody answering yet.
  platform::LockAttempt held = platform::try_lock_instance(lock_file());
  ASSERT_EQ(held.outcome, platform::LockAttempt::Outcome::Acquired);
  auto german = run({});
  EXPECT_EQ(german->wait_for(0ms), 0);
  EXPECT_EQ(german->err(), kStarting);

  // A listener that never answers.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The user chose English at an earlier start.
  fs::create_directories(data_);
  std::ofstream(data_ / "ui-language.txt") << "en";
  auto english = run({});
  ::close(fd);
  EXPECT_EQ(english->wait_for(0ms), 0);
  EXPECT_EQ(english->err(),
            "Orvane is already open or is just starting. Please use the existing window.\n");
}

TEST_F(Program, WindowCheckAndLayoutPreviewTakeNoLock) {
  platform::LockAttempt held = platform::try_lock_instance(lock_file());
  ASSERT_EQ(held.outcome, platform::LockAttempt::Outcome::Acquired);
  auto check = run({"--verify-window"});
  EXPECT_EQ(check->wait_for(0ms), 1);
  EXPECT_EQ(check->err(), "Error: WINDOW_CHECK_UNAVAILABLE\n");

  // --layout-preview as the last argument: the normal application, without the lock.
  auto preview = start({"--layout-preview"});
  ASSERT_TRUE(wait_for_file(data_ / "camera-setup-reset-v1.complete.json", *preview))
      << preview->err();
  EXPECT_TRUE(preview->running());
  close(*preview);
}

TEST_F(Program, DataFolderFromTheXdgFolderWhenTheOverrideIsEmpty) {
  const fs::path xdg = temp_.path() / "xdg";
  std::ofstream((fs::create_directories(xdg / "Orvane"), xdg / "Orvane" / "camera-legacy-directshow.txt"))
      << "USB Kamera\n";
  auto child = start({}, {{"ORVANE_NATIVE_DATA_DIR", ""}});
  ASSERT_TRUE(wait_until_raisable(*child)) << child->err();
  // The start applies the camera-setup reset to that folder, with the legacy camera list.
  ASSERT_TRUE(wait_for_file(xdg / "OrvaneNative" / "camera-setup-reset-v1.complete.json", *child));
  close(*child);
  struct stat st {};
  ASSERT_EQ(::stat((xdg / "OrvaneNative").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(xdg / "Orvane" / "camera-legacy-directshow.txt"));
  EXPECT_FALSE(fs::exists(data_));
}

}  // namespace
}  // namespace orv
