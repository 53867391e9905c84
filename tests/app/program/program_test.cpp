// The program itself: orvane-native run as a child process with a private data folder, runtime
// folder and the offscreen display.
#include "platform/single_instance.h"
#include "support/child_process.h"
#include "support/framed_reader.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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

// Starts the built program as a child process and judges it from outside: by exit status, standard
// output and error, and the files, lock and socket in its folders. The fixture gives the children
// of one test a shared private environment, so they can meet over one lock and one data folder.
// start() returns while the child may still be starting; run() also waits for its end, after which
// tests read the status with wait_for(0ms). Tests of a window run first poll until the instance
// answers a raise request or has written a file, then end it with close().
constexpr auto kStartWait = std::chrono::seconds(60);
// Expected when the lock is taken but nobody answers on the socket. It is German because
// environment() sets LANGUAGE to de_DE.
const std::string kStarting =
    "Orvane ist bereits geöffnet oder wird gerade gestartet. Bitte verwende das vorhandene "
    "Fenster.\n";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the runtime folder is made here. data_ stays absent, so a test can tell from its
    // existence whether the program touched it.
    fs::create_directories(run_);
    // The XDG base directory specification asks for mode 0700 on the runtime folder, whatever the
    // umask left.
    fs::permissions(run_, fs::perms::owner_all);
  }

  // The baseline for the children: the data, runtime and XDG folders all lie beneath temp_, and
  // Qt's offscreen platform needs no display server. start() lets a test replace single entries.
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

  // Puts the program's path before the arguments, lays `env` over the baseline and returns without
  // waiting for the program to be ready. A failed start is recorded, but the caller still gets the
  // child.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                      std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), ORV_PROGRAM_PATH);
    auto merged = environment();
    // Assignment replaces a baseline entry, where insert would keep the old one:
    // {"ORVANE_NATIVE_DATA_DIR", ""} must turn the folder's path into an empty value.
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

  // These two names must match the ones the program uses. Inside the fixture, socket() hides the
  // system call, so tests write ::socket for that one.
  fs::path socket() const { return run_ / "Orvane.Native.Desktop.MainWindow"; }
  fs::path lock_file() const { return run_ / "Orvane.Native.Desktop.lock"; }

  // Waits until the instance holding the lock brings its window forward on request.
  bool wait_until_raisable(ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    // A child that has ended can no longer answer, so the loop stops early instead of using up the
    // whole minute. The deadline is looked at only between attempts, so the last request can run
    // past it.
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
      if (platform::ask_to_raise(socket(), 2s) == platform::RaiseAnswer::Raised) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Waits while the child runs until `done` holds; `done` once more at the end.
  template <typename F>
  static bool wait_while_running(ChildProcess& child, F done) {
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    // The child can fulfil the condition during the last pause and then end, or the deadline can
    // pass meanwhile. Without this second look such a run would count as failed.
    return done();
  }

  // Returns on existence alone; the file's content may still be incomplete at that moment.
  static bool wait_for_file(const fs::path& path, ChildProcess& child) {
    return wait_while_running(child, [&] { return fs::exists(path); });
  }

  // Ends a window run as closing the window would.
  static void close(ChildProcess& child) {
    // The program has to turn SIGTERM into an orderly end with status 0.
    child.send(SIGTERM);
    const auto status = child.wait_for(kStartWait);
    // ASSERT_ leaves only this helper, so the calling test goes on after a failure here.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << child.err();
    // Only error lines fail the test; other text on standard error is accepted from a window run.
    EXPECT_EQ(child.err().find("Error:"), std::string::npos) << child.err();
  }

  // Must stay ahead of data_ and run_: members are initialised in the order of their declaration,
  // and both paths are built from this one.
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
  // An unknown value, a repeated option, an empty value, and an unknown value beside a self-test
  // mode. "directshow" given once is accepted by VerifyNativeListsTheVirtualCameras, so the second
  // case fails on the repetition alone.
  const std::vector<Case> cases = {
      {{"--camera-adapter=foo"}, adapter},
      {{"--camera-adapter=directshow", "--camera-adapter=directshow"}, adapter},
      {{"--camera-adapter=", "--verify-native"}, adapter},
      {{"--camera-adapter=foo", "--verify-service"}, adapter},
  };
  for (const Case& c : cases) {
    auto child = run(c.args);
    EXPECT_EQ(child->wait_for(0ms), 1) << c.args[0];
    EXPECT_EQ(child->err(), c.err) << c.args[0];
    EXPECT_EQ(child->out(), "") << c.args[0];
  }
  // Refused options neither take the lock nor touch the data folder.
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_FALSE(fs::exists(data_));
}

// The sign-in from standard input needs a user name and a password, one line each, of at most
// 1024 bytes; anything else ends the run before the window and the lock.
TEST_F(Program, SignInFromInputRefusesIncompleteInput) {
  // In order: nothing, no password, a password without its closing line feed, an empty user name,
  // then a name and a password of 1025 bytes, one more than allowed.
  const std::vector<std::string> inputs = {"", "demo\n", "demo\ngeheim", "\ngeheim\n",
                                           std::string(1025, 'u') + "\ngeheim\n",
                                           "demo\n" + std::string(1025, 'p') + "\n"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input.substr(0, 20));
    // The last argument gives the child a standard input that the test can write to and close.
    ChildProcess child({ORV_PROGRAM_PATH, "--sign-in-from-input"}, environment(), temp_.path(), true);
    ASSERT_TRUE(child.started());
    orv::testing::write_text(child.input(), input);
    // The end of the input tells the program that no further line will come; with "demo\n" it
    // could otherwise keep waiting for the password.
    child.close_input();
    const auto status = child.wait_for(kStartWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(child.err(),
              "Error: --sign-in-from-input: a user name and a password expected on standard input, one line each\n");
  }
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(Program, VerifyNativeListsTheVirtualCameras) {
  const fs::path cams = temp_.path() / "cams";
  fs::create_directories(cams);
  // Built directly, because start() would put the program's own path in front of the generator's.
  auto clips = std::make_unique<ChildProcess>(
      std::vector<std::string>{ORV_TESTCLIPS_PATH, cams.string(), "160", "96", "10", "5"},
      std::map<std::string, std::optional<std::string>>{}, temp_.path());
  ASSERT_EQ(clips->wait_for(kStartWait), 0) << clips->err();
  for (const char* adapter : {"--camera-adapter=media-foundation", "--camera-adapter=directshow"}) {
    auto child = run({"--verify-native", adapter}, {{"ORV_VIRTUAL_CAMERAS", cams.string()}});
    EXPECT_EQ(child->wait_for(0ms), 0) << child->err();
    EXPECT_EQ(child->err(), "");
    // Cameras of the machine, if any, come before the virtual ones.
    const std::string out = child->out();
    const std::string head = "Erkennungskern bereit.\n\n";
    const std::string tail = "\n\nDie Liste bestätigt noch keine angeschlossenen Boardkameras.\n";
    // rfind with position 0 can match only at the very beginning, so a result of 0 means "starts
    // with".
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    // Keeps the unsigned subtraction below from wrapping. The sum also demands that head and tail
    // do not share a blank line, which an output with an empty list could make them do.
    ASSERT_GE(out.size(), head.size() + tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    const std::size_t first = out.find(": cam1.avi\n");
    ASSERT_NE(first, std::string::npos) << out;
    // Searching backwards from ": cam1.avi" finds the label of the same line. "Kamera " has 7
    // characters, so for "Kamera 3: cam1.avi" the length first - start - 7 is 1 and the index is
    // 3; the lines after it must then be 4 and 5.
    const std::size_t start = out.rfind("Kamera ", first);
    const int index = std::stoi(out.substr(start + 7, first - start - 7));
    // The comparison runs right up to the tail, so nothing may be listed after the third clip.
    EXPECT_EQ(out.substr(start, out.size() - tail.size() - start),
              "Kamera " + std::to_string(index) + ": cam1.avi\nKamera " + std::to_string(index + 1) +
                  ": cam2.avi\nKamera " + std::to_string(index + 2) + ": cam3.avi");
  }
}

// The program copied beside a library that answers with another ABI, or beside none.
TEST_F(Program, VerifyNativeRefusesAnotherAbiAndLeavesNothingLoaded) {
  const fs::path app = temp_.path() / "app";
  fs::create_directories(app);
  fs::copy_file(ORV_PROGRAM_PATH, app / "orvane-native");
  fs::permissions(app / "orvane-native", fs::perms::owner_all);
  const auto run_copy = [&](const char* mode) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{(app / "orvane-native").string(), mode}, environment(),
        temp_.path());
    EXPECT_TRUE(child->wait_for(kStartWait).has_value());
    return child;
  };
  auto missing = run_copy("--verify-native");
  EXPECT_EQ(missing->wait_for(0ms), 1);
  // Only the beginning is compared; what follows the library's path is left open.
  EXPECT_EQ(missing->err().rfind("Error: Native DLL: " + (app / "liborvane_native.so").string(), 0),
            0u)
      << missing->err();

  fs::copy_file(ORV_STANDIN_LIBRARY, app / "liborvane_native.so");
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before a child reads it.
  std::ofstream(app / "standin.json") << R"({"abi":{"abi":2,"opencv":"4.6.0"}})";
  for (const char* mode : {"--verify-native", "--verify-install"}) {
    // Each mode must leave its own trail; lines from the run before would spoil the comparison.
    // Removing a file that is not there is no error.
    fs::remove(app / "calls.jsonl");
    auto child = run_copy(mode);
    EXPECT_EQ(child->wait_for(0ms), 1) << mode;
    EXPECT_EQ(child->err(), "Error: UNSUPPORTED_NATIVE_ABI: {\"abi\":2,\"opencv\":\"4.6.0\"}\n") << mode;
    EXPECT_EQ(child->out(), "");
    // The report was read, nothing else was called, and the library was unloaded.
    std::ifstream calls(app / "calls.jsonl");
    std::vector<std::string> trail;
    for (std::string line; std::getline(calls, line);) {
      // Keeps the text before the first comma: {"fn":"orv_abi_info",... becomes
      // {"fn":"orv_abi_info". The closing brace is cut off with the rest, which is why the
      // expected strings have none.
      trail.push_back(line.substr(0, line.find(",")));
    }
    EXPECT_EQ(trail, (std::vector<std::string>{R"({"fn":"orv_abi_info")", R"({"fn":"unloaded")"}))
        << mode;
  }
}

TEST_F(Program, VerifyInstallChecksTheBoardModel) {
  // The built library has a keypoint source with or without the model file.
  auto child = run({"--verify-install"});
  EXPECT_EQ(child->wait_for(0ms), 0) << child->err();
  EXPECT_EQ(child->err(), "");
  EXPECT_EQ(child->out(), "");
}

// The model check's reply decides the self-test; the stand-in library scripts it.
TEST_F(Program, VerifyInstallFailsOnAModelCheckThatIsNotTrue) {
  const fs::path app = temp_.path() / "app";
  fs::create_directories(app);
  fs::copy_file(ORV_PROGRAM_PATH, app / "orvane-native");
  fs::permissions(app / "orvane-native", fs::perms::owner_all);
  fs::copy_file(ORV_STANDIN_LIBRARY, app / "liborvane_native.so");
  struct Case {
    const char* reply;
    int status;
    std::string err;
  };
  // Only the JSON value true passes. false, the string "true" and a missing key all give the same
  // error and status 1.
  const std::vector<Case> cases = {
      {R"({"empty_image_rejected":true,"model_loaded":true})", 0, ""},
      {R"({"empty_image_rejected":true,"model_loaded":false})", 1,
       "Error: Calibration model check failed\n"},
      {R"({"empty_image_rejected":true,"model_loaded":"true"})", 1,
       "Error: Calibration model check failed\n"},
      {R"({"empty_image_rejected":true})", 1, "Error: Calibration model check failed\n"},
  };
  for (const Case& c : cases) {
    // Writes the script anew for each case, with ABI 1 and the expected OpenCV version so that the
    // run gets as far as the model check. The case's reply goes in as raw JSON, not as a quoted
    // string, so its value types reach the program unchanged.
    std::ofstream(app / "standin.json", std::ios::trunc)
        << R"({"abi":{"abi":1,"opencv":")" << ORV_EXPECTED_OPENCV_VERSION
        << R"("},"runtime":{"calibration_model_check":[{"reply":)" << c.reply << "}]}}";
    ChildProcess child({(app / "orvane-native").string(), "--verify-install"}, environment(),
                       temp_.path());
    ASSERT_TRUE(child.wait_for(kStartWait).has_value()) << c.reply;
    EXPECT_EQ(child.wait_for(0ms), c.status) << c.reply;
    EXPECT_EQ(child.err(), c.err) << c.reply;
  }
}

TEST_F(Program, UnmatchedArgumentsStartTheApplication) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "--verify-service=1", "--VERIFY-NATIVE", "verify-native"},
      {"--camera-adapter", "directshow"},
      {"--camera-adapter=media-foundation", "--service-stdio"},
  };
  for (const auto& args : cases) {
    // start() and not run(), since a window run does not end by itself.
    auto child = start(args);
    ASSERT_TRUE(wait_until_raisable(*child)) << args[0] << ": " << child->err();
    // Must end before the next case starts; otherwise that one would find the lock taken and leave
    // as a second instance.
    close(*child);
  }
}

TEST_F(Program, SecondInstanceBringsTheFirstForwardAndEnds) {
  auto first = start({});
  // Without this wait the second start could meet a first one that does not answer yet, and would
  // then print the "wird gerade gestartet" message instead of nothing.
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
  // Taking the lock proves that nobody holds it; whether the file itself still exists would not
  // tell.
  EXPECT_EQ(platform::try_lock_instance(lock_file()).outcome,
            platform::LockAttempt::Outcome::Acquired);
}

// Thread names as the kernel shows them (15 bytes at most).
std::set<std::string> thread_names(pid_t pid) {
  // A set, so threads that share a name count once. A thread that ends between the listing and the
  // reading leaves an empty name, which does not disturb a search for particular names.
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
  // The worker names itself once it runs, which can be after the window answers.
  std::set<std::string> names;
  // The result is ignored on purpose: `names` keeps the last listing, and the checks below report
  // which name is absent.
  wait_while_running(*child, [&] {
    names = thread_names(child->pid());
    return names.count("orv-ui-arbeit") != 0;
  });
  // "orv-oberflaeche" has exactly 15 bytes, so the kernel shows it uncut.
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
  // The kernel completes connections into the backlog without an accept. The program can therefore
  // connect but gets no answer, and has to give up waiting by itself.
  ASSERT_EQ(::listen(fd, 4), 0);
  // The user chose English at an earlier start.
  fs::create_directories(data_);
  // The saved choice must win over LANGUAGE, which is still de_DE for this run.
  std::ofstream(data_ / "ui-language.txt") << "en";
  auto english = run({});
  ::close(fd);
  EXPECT_EQ(english->wait_for(0ms), 0);
  EXPECT_EQ(english->err(),
            "Orvane is already open or is just starting. Please use the existing window.\n");
}

TEST_F(Program, WindowCheckAndLayoutPreviewTakeNoLock) {
  platform::LockAttempt held = platform::try_lock_instance(lock_file());
  // With the lock held here, a mode that tried to take it would end with the "already open"
  // message, and the checks for empty errors and a written picture would fail.
  ASSERT_EQ(held.outcome, platform::LockAttempt::Outcome::Acquired);
  auto check = run({"--verify-window"});
  EXPECT_EQ(check->wait_for(0ms), 0) << check->err();
  EXPECT_EQ(check->err(), "");
  const fs::path picture = temp_.path() / "held.ppm";
  auto snapshot = run({"--layout-preview", picture.string()});
  EXPECT_EQ(snapshot->wait_for(0ms), 0) << snapshot->err();
  EXPECT_TRUE(fs::exists(picture));

  // --layout-preview as the last argument: the normal application, without the lock.
  auto preview = start({"--layout-preview"});
  // Waits for a file of the start instead of a raise answer, because this instance runs without
  // the lock.
  ASSERT_TRUE(wait_for_file(data_ / "camera-setup-reset-v1.complete.json", *preview))
      << preview->err();
  EXPECT_TRUE(preview->running());
  close(*preview);
}

// The snapshot file: "P6", the size, "255", then the RGB rows.
struct Snapshot {
  int width = 0;
  int height = 0;
  std::string pixels;
  // Gives the pixel as "#rrggbb", which with its terminator fills the 8 bytes exactly. x and y
  // must lie inside the picture; nothing is checked here.
  std::string rgb(int x, int y) const {
    char text[8];
    // Unsigned bytes, because a negative char would be widened and printed as ffffff.. by %02x.
    // Widening y first makes the whole product a size_t.
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (std::size_t(y) * width + x) * 3;
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
    return text;
  }
};

// Returns an empty 0 x 0 snapshot when the file is missing or its header has another form, so
// callers notice it by the size.
Snapshot read_snapshot(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Snapshot shot;
  // "P6\n<w> <h>\n255\n": the pixels start after the third line feed.
  std::size_t header = 0;
  // Counts just the header's three line feeds, since the pixel bytes after them may contain 0x0A
  // as well.
  for (int lines = 0; lines < 3; ++lines) {
    header = bytes.find('\n', header);
    if (header == std::string::npos) return {};
    ++header;
  }
  // The order matters: once "P6\n" has matched, three line feeds put header at 5 or more, so
  // header - 4 cannot wrap.
  if (bytes.compare(0, 3, "P6\n") != 0 || bytes.compare(header - 4, 4, "255\n") != 0 ||
      std::sscanf(bytes.c_str() + 3, "%d %d", &shot.width, &shot.height) != 2) {
    return {};
  }
  shot.pixels = bytes.substr(header);
  return shot;
}

TEST_F(Program, LayoutPreviewWritesTheSnapshotAtItsSize) {
  struct Case {
    std::vector<std::string> args;
    int width, height;
  };
  // 960 x 540 is the default. The third case sets only the width and keeps the default height; the
  // last shows that values which are no numbers fall back to the default too.
  const Case cases[] = {
      {{"--width", "1280", "--height", "800", "--page", "7", "--no-update"}, 1280, 800},
      {{"--no-update"}, 960, 540},
      {{"--width", "1280", "--no-update"}, 1280, 540},
      {{"--width", "abc", "--height", "nan", "--page", "abc", "--no-update"}, 960, 540},
  };
  for (const Case& c : cases) {
    const fs::path picture = temp_.path() / "preview.ppm";
    // The cases share one path, so a picture left by the case before could otherwise pass for this
    // one's.
    fs::remove(picture);
    std::vector<std::string> args = {"--layout-preview", picture.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto child = run(args);
    ASSERT_EQ(child->wait_for(0ms), 0) << child->err();
    const Snapshot shot = read_snapshot(picture);
    EXPECT_EQ(shot.width, c.width);
    EXPECT_EQ(shot.height, c.height);
    // Ends the test before rgb() would read beyond a short picture.
    ASSERT_EQ(shot.pixels.size(), std::size_t(c.width) * c.height * 3);
    // The title bar, its separator and the window below.
    EXPECT_EQ(shot.rgb(5, 5), "#0b0f17");
    EXPECT_EQ(shot.rgb(5, 53), "#1c2433");
    // Measured from the right edge, so it holds at each width: x is 1262 at 1280 and 942 at 960.
    EXPECT_EQ(shot.rgb(c.width - 18, 27), "#e5484d");
  }
  // The header of a 960 × 540 snapshot is 15 bytes.
  const fs::path picture = temp_.path() / "preview.ppm";
  // "P6\n" has 3 bytes, "960 540\n" 8 and "255\n" 4, which makes 15 and a file of 1,555,215 bytes.
  // This reads the picture of the last case, so that case has to stay at 960 x 540.
  EXPECT_EQ(fs::file_size(picture), 15u + 960u * 540u * 3u);
}

TEST_F(Program, LayoutPreviewWithAnUnreadableSavedViewEndsWithTheError) {
  const fs::path picture = temp_.path() / "never.ppm";
  // Both runs name the same picture, so the single check at the end covers the missing file and
  // the malformed one.
  auto missing = run({"--layout-preview", picture.string(), "--saved-view", (temp_.path() / "none.json").string()});
  EXPECT_EQ(missing->wait_for(0ms), 1);
  EXPECT_NE(missing->err().find("Error:"), std::string::npos);
  std::ofstream(temp_.path() / "bad.json") << "{ not json";
  auto bad = run({"--layout-preview", picture.string(), "--saved-view", (temp_.path() / "bad.json").string()});
  EXPECT_EQ(bad->wait_for(0ms), 1);
  EXPECT_FALSE(fs::exists(picture));
}

// A saved view's summary shows as the camera page's saved calibration: its overlays in the tiles
// of the cameras whose pictures load, the empty frame beside them.
TEST_F(Program, LayoutPreviewShowsTheSavedViewOfItsFile) {
  const fs::path overlay = temp_.path() / "overlay.ppm";
  {
    // The inner block closes the stream, so the picture is complete on disk before the program
    // loads it.
    std::ofstream out(overlay, std::ios::binary);
    out << "P6\n80 60\n255\n";
    // One colour throughout, 0x20 0xa0 0x60, which reappears below as "#20a060" wherever the
    // overlay is drawn.
    for (int i = 0; i < 80 * 60; ++i) out << '\x20' << '\xa0' << '\x60';
  }
  const fs::path view = temp_.path() / "view.json";
  // The first two cameras have a raw picture and an overlay; the third has only "raw", and its
  // tile is the one expected to stay empty.
  std::ofstream(view) << R"({"complete": true, "reviewed": true, "width": 80, "height": 60, "cameras": [)"
                      << R"({"raw": ")" << overlay.string() << R"(", "overlay": ")" << overlay.string() << R"("},)"
                      << R"({"raw": ")" << overlay.string() << R"(", "overlay": ")" << overlay.string() << R"("},)"
                      << R"({"raw": ")" << overlay.string() << R"("}]})";
  const fs::path picture = temp_.path() / "saved.ppm";
  auto child = run({"--layout-preview", picture.string(), "--width", "1280", "--height", "800", "--page", "1",
                    "--no-update", "--saved-view", view.string()});
  ASSERT_EQ(child->wait_for(0ms), 0) << child->err();
  const Snapshot shot = read_snapshot(picture);
  ASSERT_EQ(shot.width, 1280);
  // Tiles 1 and 2 show the overlay in the middle of their picture areas; tile 3's stays empty.
  EXPECT_EQ(shot.rgb(400, 470), "#20a060");
  EXPECT_EQ(shot.rgb(740, 470), "#20a060");
  EXPECT_EQ(shot.rgb(1080, 420), "#07090e");
}

TEST_F(Program, SmokeRunWritesItsSnapshotAndEnds) {
  const fs::path picture = temp_.path() / "smoke.ppm";
  auto with_picture = run({"--smoke-ui", "--smoke-page", "9"}, {{"ORVANE_SMOKE_IMAGE", picture.string()}});
  EXPECT_EQ(with_picture->wait_for(0ms), 0) << with_picture->err();
  const Snapshot shot = read_snapshot(picture);
  // Needed beside the next check: a missing picture reads as 0 x 0 with no pixels, and 0 would
  // equal 0 there.
  EXPECT_GT(shot.width, 0);
  EXPECT_EQ(shot.pixels.size(), std::size_t(shot.width) * shot.height * 3);
  auto without = run({"--smoke-ui"}, {{"ORVANE_SMOKE_IMAGE", std::nullopt}});
  EXPECT_EQ(without->wait_for(0ms), 0) << without->err();
}

TEST_F(Program, DataFolderFromTheXdgFolderWhenTheOverrideIsEmpty) {
  const fs::path xdg = temp_.path() / "xdg";
  // The comma operator creates the folder first and then yields the file's path; the stream could
  // not create a file in a folder that does not exist.
  std::ofstream((fs::create_directories(xdg / "Orvane"), xdg / "Orvane" / "camera-legacy-directshow.txt"))
      << "USB Kamera\n";
  // An empty override counts as none: the program then uses OrvaneNative beneath XDG_DATA_HOME.
  auto child = start({}, {{"ORVANE_NATIVE_DATA_DIR", ""}});
  ASSERT_TRUE(wait_until_raisable(*child)) << child->err();
  // The start applies the camera-setup reset to that folder, with the legacy camera list.
  ASSERT_TRUE(wait_for_file(xdg / "OrvaneNative" / "camera-setup-reset-v1.complete.json", *child));
  close(*child);
  struct stat st {};
  ASSERT_EQ(::stat((xdg / "OrvaneNative").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the folder is open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The start has also removed the old camera list from the neighbouring folder.
  EXPECT_FALSE(fs::exists(xdg / "Orvane" / "camera-legacy-directshow.txt"));
  EXPECT_FALSE(fs::exists(data_));
}

}  // namespace
}  // namespace orv
