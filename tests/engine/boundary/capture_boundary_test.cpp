// The capture exports through the real library, with virtual cameras replaying generated
// MJPG clips.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <set>
#include <thread>
#include <vector>

#include "app/support/child_process.h"
#include "native_loader/native_loader.h"
#include "testclips/testclips.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using orv::testclips::ClipSpec;
using orv::testclips::Scene;

namespace {

// Clips and requests share this size. A full BGR picture therefore takes 320 * 240 * 3 = 230400
// bytes, the length that the copying calls expect.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Linux lists each thread of the process as a folder under /proc/self/task, with its name in comm.
// Equal names collapse in the set, so it tells whether a name is present, not how many threads
// carry it. If the listing can't be opened the set is empty.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips the entries "." and "..", which are not threads.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// The clips are generated once and the library is loaded once for the whole suite. Slot state
// therefore carries over from test to test, and TearDown closes the cameras so that the next test
// can open them.
class CaptureBoundary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("orv-capture-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cameras");
    fs::create_directories(root_ / "scenes");
    ClipSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.fps = 30;
    // 60 frames at 30 per second make a clip of two seconds.
    spec.frames = 60;
    for (int camera = 0; camera < 3; ++camera) {
      spec.camera = camera;
      ASSERT_TRUE(orv::testclips::write_clip(
          (root_ / "cameras" / ("cam" + std::to_string(camera + 1) + ".avi")).string(), spec));
    }
    // The scene clips go into a folder of their own, so listing the cameras folder finds exactly
    // three devices.
    spec.frames = 40;
    for (Scene scene : {Scene::Black, Scene::Still, Scene::Changing}) {
      spec.scene = scene;
      ASSERT_TRUE(orv::testclips::write_clip(scene_path(scene), spec));
    }
    lib_ = new orv::tools::NativeLibrary(ORV_LIBRARY_PATH);
  }
  static void TearDownTestSuite() {
    // The library goes first, so nothing can still be reading a clip when the folder is removed.
    delete lib_;
    lib_ = nullptr;
    fs::remove_all(root_);
  }
  void TearDown() override {
    // This also runs after a failed assertion, when a test has not reached its own close calls.
    // Closing a slot that is already closed does no harm.
    for (int camera = 0; camera < 3; ++camera) lib_->close(camera);
    ::unsetenv("ORV_VIRTUAL_CAMERAS");
  }

  static std::string scene_path(Scene scene) {
    const char* name = scene == Scene::Black ? "black" : scene == Scene::Still ? "still" : "changing";
    return (root_ / "scenes" / (std::string(name) + ".avi")).string();
  }
  static std::string camera_path(int camera) {
    return (root_ / "cameras" / ("cam" + std::to_string(camera + 1) + ".avi")).string();
  }
  // Parsing makes a copy, so the result outlives the next call that replaces the library's text.
  static json health(int camera) { return json::parse(lib_->health(camera)); }

  static std::vector<unsigned char> copy_newest(int camera) {
    std::vector<unsigned char> pixels(kWidth * kHeight * 3);
    // Frame number 0 asks for the newest frame. The call works on a closed slot too, which the
    // rotation test relies on.
    EXPECT_EQ(lib_->copy(camera, 0, pixels.data(), pixels.size()), 1);
    return pixels;
  }

  static fs::path root_;
  static orv::tools::NativeLibrary* lib_;
};

// Static members need a definition outside the class; SetUpTestSuite gives them their values.
fs::path CaptureBoundary::root_;
orv::tools::NativeLibrary* CaptureBoundary::lib_ = nullptr;

TEST_F(CaptureBoundary, VirtualCamerasAreListedAndDescribed) {
  ::setenv("ORV_VIRTUAL_CAMERAS", (root_ / "cameras").c_str(), 1);
  // The folder's clips stand in for devices in the order of their names, and a clip's position is
  // the index that the modes call takes.
  const json list = json::parse(lib_->enumerate());
  EXPECT_EQ(list["status"], "OK");
  EXPECT_EQ(list["source"], "NATIVE_DIRECTSHOW");
  ASSERT_EQ(list["devices"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const json& device = list["devices"][static_cast<std::size_t>(i)];
    EXPECT_EQ(device["dshow_index"], i);
    EXPECT_EQ(device["device_path"], camera_path(i));
    EXPECT_EQ(device["name"], "cam" + std::to_string(i + 1) + ".avi");
    EXPECT_EQ(device["controls"], json::array());
  }
  const json modes = json::parse(lib_->modes(1));
  EXPECT_EQ(modes["status"], "OK");
  EXPECT_EQ(modes["index"], 1);
  EXPECT_EQ(modes["modes"], json::parse(R"([{"fourcc":"MJPG","fps_max":30,"fps_min":30,
                                             "height":240,"width":320}])"));
  // Index 3 is one past the last of the three devices.
  const json missing = json::parse(lib_->modes(3));
  EXPECT_EQ(missing["error"], "device not found");
}

TEST_F(CaptureBoundary, NoCamerasGiveTheEmptyDocuments) {
  ::unsetenv("ORV_VIRTUAL_CAMERAS");
  // The whole text is compared, so the order of the keys and the spacing count as well as the
  // values.
  EXPECT_STREQ(lib_->enumerate(), R"({"devices":[],"source":"NATIVE_DIRECTSHOW","status":"OK"})");
  EXPECT_STREQ(lib_->modes(0),
               R"({"error":"device not found","index":0,"modes":[],"pins_seen":0,)"
               R"("source":"NATIVE_DIRECTSHOW_CAPABILITIES","status":"UNKNOWN","types_seen":0,)"
               R"("unknown_timing":0})");
  ::setenv("ORV_VIRTUAL_CAMERAS", (root_ / "no-such-folder").c_str(), 1);
  // A folder that does not exist gives the same empty list as an unset variable, not an error.
  EXPECT_STREQ(lib_->enumerate(), R"({"devices":[],"source":"NATIVE_DIRECTSHOW","status":"OK"})");
}

TEST_F(CaptureBoundary, ThreeSlotsCaptureContinuouslyAndCloseTheirThreads) {
  // Frames are captured on the cameras' clock, which starts with the first open.
  const double opened_at = lib_->monotonic_seconds();
  for (int camera = 0; camera < 3; ++camera) {
    // The device text is an index, a bar and the path, such as "0|" followed by the path of
    // cam1.avi. The other tests pass the path alone, and both forms open.
    const std::string device = std::to_string(camera) + "|" + camera_path(camera);
    ASSERT_EQ(lib_->open(camera, device.c_str(), kWidth, kHeight, 30, "MJPG", 1400), 0);
  }

  // Waiting delivers every newer frame once, with rising numbers and capture times.
  std::vector<unsigned char> pixels(kWidth * kHeight * 3);
  int previous_number = 0;
  double previous_time = 0;
  // The frame number returned by the wait is the key for its capture time. Numbers have to rise
  // but may skip, since a slow reader misses frames that were replaced meanwhile.
  for (int i = 0; i < 10; ++i) {
    int number = 0;
    ASSERT_EQ(lib_->wait(0, 30000, pixels.data(), pixels.size(), &number, nullptr), 1);
    const double time = lib_->received(0, number);
    EXPECT_GT(number, previous_number);
    EXPECT_GT(time, previous_time);
    // Capture times and monotonic_seconds share one clock, so no frame can be newer than now.
    EXPECT_LE(time, lib_->monotonic_seconds());
    previous_number = number;
    previous_time = time;
  }
  // One byte too few is refused with -2 before the picture could overrun the buffer.
  EXPECT_EQ(lib_->wait(0, 2000, pixels.data(), pixels.size() - 1, nullptr, nullptr), -2);

  // The factor divides both sides, so the size falls with its square: 230400 bytes for 1, 57600
  // for 2 and 14400 for 4.
  struct Reduced {
    int factor;
    std::size_t len;
  };
  for (const Reduced& r : {Reduced{1, 320 * 240 * 3}, Reduced{2, 160 * 120 * 3},
                           Reduced{4, 80 * 60 * 3}}) {
    std::vector<unsigned char> dst(r.len);
    EXPECT_EQ(lib_->copy_reduced(2, 0, r.factor, dst.data(), dst.size()), 1) << r.factor;
    // The length must match exactly: a buffer with room for one more pixel is refused as well.
    EXPECT_EQ(lib_->copy_reduced(2, 0, r.factor, dst.data(), dst.size() + 3), -2) << r.factor;
  }
  // An unsupported factor gives -1, which tells it apart from a wrong length.
  EXPECT_EQ(lib_->copy_reduced(2, 0, 3, pixels.data(), pixels.size()), -1);

  // After two seconds of frames the rate is measured (its value is the machine's business).
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Each pass starts from true and ands the cameras in, so the loop ends only when all three are
  // ready in the same pass. When time runs out, the checks below report the camera that is late.
  for (bool ready = false; !ready && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    ready = true;
    for (int camera = 0; camera < 3; ++camera) ready = ready && health(camera)["fps_measurement_ready"].get<bool>();
  }
  // The start time was read before the first open, so the rate can't have been declared ready on
  // less than two seconds of frames.
  EXPECT_GE(lib_->monotonic_seconds() - opened_at, 2.0);
  for (int camera = 0; camera < 3; ++camera) {
    const json h = health(camera);
    EXPECT_TRUE(h["running"].get<bool>());
    EXPECT_TRUE(h["opened"].get<bool>());
    EXPECT_EQ(h["error"], "");
    EXPECT_EQ(h["codec"], "MJPG");
    EXPECT_TRUE(h["format_matches_requested"].get<bool>());
    EXPECT_EQ(h["capture_path"], "OFFLINE_REPLAY");
    EXPECT_EQ(h["adapter_requested"], "MEDIA_FOUNDATION");
    EXPECT_EQ(h["reported_width"], kWidth);
    EXPECT_GT(h["recent_fps"].get<double>(), 0.0) << camera;
    EXPECT_TRUE(h["fps_measurement_ready"].get<bool>());
    EXPECT_TRUE(h["classic_startup_ready"].get<bool>());
    EXPECT_EQ(h["image_quality"], "FRAME_AVAILABLE");
    EXPECT_GE(h["frame_age_ms"].get<double>(), 0.0);
  }
  // Taken while the cameras run, this proves that the names are really visible. Without it, their
  // absence after the close would prove nothing.
  const std::set<std::string> running = thread_names();
  for (const char* name : {"orv-kamera-1", "orv-kamera-2", "orv-kamera-3"}) {
    EXPECT_EQ(running.count(name), 1u) << name;
  }

  // Close ends both threads of each camera.
  for (int camera = 0; camera < 3; ++camera) {
    lib_->close(camera);
    // A closed slot still answers with its health document.
    EXPECT_FALSE(health(camera)["running"].get<bool>());
  }
  // The names are read without any waiting, so close has to end the threads before it returns.
  const std::set<std::string> after = thread_names();
  for (const char* name : {"orv-kamera-1", "orv-kamera-2", "orv-kamera-3", "orv-kamerastart"}) {
    EXPECT_EQ(after.count(name), 0u) << name;
  }
}

// The still scene shows the same picture in every frame, so pictures from two separate openings
// can be compared pixel by pixel.
TEST_F(CaptureBoundary, RotationTurnsThePictureOnlyWhileClosed) {
  const std::string still = scene_path(Scene::Still);
  ASSERT_EQ(lib_->open(0, still.c_str(), kWidth, kHeight, 30, "MJPG", 700), 0);
  std::vector<unsigned char> pixels(kWidth * kHeight * 3);
  ASSERT_EQ(lib_->wait(0, 2000, pixels.data(), pixels.size(), nullptr, nullptr), 1);
  // An open camera refuses the rotation with -3, so frames of both orientations never mix in one
  // run.
  EXPECT_EQ(lib_->rotation(0, 180), -3);
  lib_->close(0);
  // The slot keeps its last frame after the close, and this copy is the upright reference.
  const std::vector<unsigned char> upright = copy_newest(0);

  // The setting is made on the closed slot and takes effect with the next open.
  ASSERT_EQ(lib_->rotation(0, 180), 0);
  ASSERT_EQ(lib_->open(0, still.c_str(), kWidth, kHeight, 30, "MJPG", 700), 0);
  ASSERT_EQ(lib_->wait(0, 2000, pixels.data(), pixels.size(), nullptr, nullptr), 1);
  lib_->close(0);
  // The library is shared by the suite, so a rotation left behind would turn the pictures of later
  // tests.
  EXPECT_EQ(lib_->rotation(0, 0), 0);

  cv::Mat expected;
  // Flip code -1 mirrors both axes, which equals a half turn: the pixel at (0, 0) moves to (319,
  // 239). The cast only satisfies the matrix constructor; flip reads the source and writes to a
  // buffer of its own.
  cv::flip(cv::Mat(kHeight, kWidth, CV_8UC3, const_cast<unsigned char*>(upright.data())), expected,
           -1);
  EXPECT_EQ(cv::norm(cv::Mat(kHeight, kWidth, CV_8UC3, pixels.data()), expected, cv::NORM_INF), 0.0);
}

TEST_F(CaptureBoundary, StartupCheckOnBlackIdenticalAndChangingPictures) {
  const Scene scenes[] = {Scene::Black, Scene::Still, Scene::Changing};
  for (int camera = 0; camera < 3; ++camera) {
    const std::string path = scene_path(scenes[camera]);
    ASSERT_EQ(lib_->open(camera, path.c_str(), kWidth, kHeight, 30, "MJPG", 700), 0);
  }
  // The last documents are kept outside the loop, because the checks below look at the state in
  // which each camera became ready.
  json h[3];
  const auto until = std::chrono::steady_clock::now() + 120s;
  for (bool all = false; !all && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    all = true;
    for (int camera = 0; camera < 3; ++camera) {
      // The document is fetched before the and, so every camera is refreshed in each pass even
      // when an earlier one is not ready.
      h[camera] = health(camera);
      all = all && h[camera]["classic_startup_ready"].get<bool>();
    }
  }
  for (int camera = 0; camera < 3; ++camera) {
    ASSERT_TRUE(h[camera]["classic_startup_ready"].get<bool>()) << camera;
    EXPECT_EQ(h[camera]["startup_histogram_bytes"], 0) << camera;  // freed when ready
  }
  // Black: skipped for a window of 30 frames, then two black histograms agree.
  EXPECT_EQ(h[0]["classic_black_reads"], 30);
  EXPECT_EQ(h[0]["classic_histogram_reads"], 1);
  EXPECT_EQ(h[0]["image_quality"], "DARK_FRAME");
  // Identical pictures agree at the first comparison.
  EXPECT_EQ(h[1]["classic_black_reads"], 0);
  // A single comparison suffices here, and no black frame was skipped before it.
  EXPECT_EQ(h[1]["classic_histogram_reads"], 1);
  EXPECT_DOUBLE_EQ(h[1]["classic_histogram_correlation"].get<double>(), 1.0);
  // Changing pictures never agree: the window of 30 comparisons ends the check.
  EXPECT_EQ(h[2]["classic_histogram_reads"], 30);
  EXPECT_LT(h[2]["classic_histogram_correlation"].get<double>(), 0.99);
}

// A returned text stays valid until the same thread calls again: another thread's replies,
// which read differently, never overwrite it.
TEST_F(CaptureBoundary, ReplyTextsStayValidWhileOtherThreadsCallTheSameExport) {
  const std::string still = scene_path(Scene::Still);
  ASSERT_EQ(lib_->open(0, still.c_str(), kWidth, kHeight, 30, "MJPG", 700), 0);
  ::setenv("ORV_VIRTUAL_CAMERAS", (root_ / "cameras").c_str(), 1);
  // The raw pointer is kept beside a copy of its text. This thread must not call either export
  // again before the final comparison, as that would replace the text by right.
  const char* health_text = lib_->health(0);
  const std::string health_copy = health_text;
  const char* list_text = lib_->enumerate();
  const std::string list_copy = list_text;
  // The other thread lists the scene clips and sees camera 0 later: both texts differ.
  ::setenv("ORV_VIRTUAL_CAMERAS", (root_ / "scenes").c_str(), 1);
  // The pause lets camera 0 move on, so that its health reads differently from the saved text.
  std::this_thread::sleep_for(50ms);
  std::atomic<int> calls{0}, different{0};
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      // The other thread copies each reply at once, since its own next call may replace the text.
      const std::string health = lib_->health(0);
      const std::string list = lib_->enumerate();
      if (json::parse(health).contains("running") && json::parse(list).contains("devices")) ++calls;
      // Both texts must differ in every round. If they were equal, an overwritten buffer would
      // look the same as an untouched one and the test would prove nothing.
      if (health != health_copy && list != list_copy) ++different;
    }
  });
  // The join comes before the counters and the pointers are read, so all 200 rounds have had their
  // chance to overwrite the texts.
  other.join();
  EXPECT_EQ(calls, 200);
  EXPECT_EQ(different, 200);
  // Comparing a string with a character pointer compares the characters, so this reads the old
  // buffer again.
  EXPECT_EQ(health_copy, health_text);
  EXPECT_EQ(list_copy, list_text);
}

TEST_F(CaptureBoundary, BadCamerasAndArguments) {
  // A slot outside 0 to 2 yields an empty object, which still parses as JSON.
  EXPECT_STREQ(lib_->health(3), "{}");
  EXPECT_STREQ(lib_->health(-1), "{}");
  // Bad arguments give -1, while a well-formed request for a camera that can't be opened gives -2
  // and leaves its reason in the slot's health.
  EXPECT_EQ(lib_->open(0, nullptr, 640, 480, 30, "MJPG", 700), -1);
  EXPECT_EQ(lib_->open(0, "x.avi", 3, 480, 30, "MJPG", 700), -1);
  EXPECT_EQ(lib_->open(0, (root_ / "missing.avi").c_str(), 640, 480, 30, "MJPG", 700), -2);
  EXPECT_EQ(health(0)["error"], "CAMERA_UNAVAILABLE");
  // A slot whose open failed can be closed like any other.
  lib_->close(0);
  lib_->close(7);  // ignored
  std::vector<unsigned char> dst(16);
  EXPECT_EQ(lib_->copy(5, 0, dst.data(), dst.size()), -1);
  EXPECT_EQ(lib_->wait(-1, 0, dst.data(), dst.size(), nullptr, nullptr), -1);
  EXPECT_EQ(lib_->received(3, 1), -1.0);
  EXPECT_EQ(lib_->pin(0, 0), -1);
  // A quarter turn would swap width and height; the half turn used above keeps the size.
  EXPECT_EQ(lib_->rotation(0, 90), -1);
}

// A program that ends with its cameras still running, through the library's slots, a runtime's
// preview or with the library unloaded under them: the readers are stopped before anything they
// use is destroyed, so the program exits cleanly (sanitizer builds report any race or leak in
// its exit status).
TEST_F(CaptureBoundary, ProgramsEndCleanlyWithCamerasStillOpen) {
  for (const char* how : {"camera", "runtime", "unloaded"}) {
    SCOPED_TRACE(how);
    // The cameras run in a separate process because the behaviour under test is its exit, which
    // can't be observed from inside.
    orv::testing::ChildProcess child({ORV_EXIT_PROGRAM_PATH, ORV_LIBRARY_PATH, std::to_string(kWidth),
                                      std::to_string(kHeight), how, camera_path(0), camera_path(1),
                                      camera_path(2)},
                                     {}, root_);
    ASSERT_TRUE(child.started());
    // An empty result means that the time ran out, which is how a reader thread that blocks the
    // exit would show up.
    const std::optional<int> status = child.wait_for(300s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0) << child.err();
  }
}

TEST(CaptureFlags, ClassicCaptureIsSetAtLoad) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  // The call returns the previous setting, so the first answer of 1 shows the state right after
  // loading, and the second answer of 0 shows that the change was kept.
  EXPECT_EQ(lib.classic_exact(0), 1);
  // The flag appears in the health of a slot that was never opened, so it belongs to the library
  // and not to a running camera.
  EXPECT_FALSE(json::parse(lib.health(1))["classic_capture"].get<bool>());
  EXPECT_EQ(lib.classic_exact(1), 0);
  EXPECT_TRUE(json::parse(lib.health(1))["classic_capture"].get<bool>());
}

// Runs in its own process with ORV_EXPERIMENT_FROZEN_CLOCK set (see tests/CMakeLists.txt).
TEST(FrozenClock, EveryTimeIsZero) {
  if (std::getenv("ORV_EXPERIMENT_FROZEN_CLOCK") == nullptr) GTEST_SKIP() << "needs the variable";
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  EXPECT_EQ(lib.monotonic_seconds(), 0.0);
  ::unsetenv("ORV_EXPERIMENT_FROZEN_CLOCK");
  // Removing the variable does not restart the clock: the frozen state holds for as long as the
  // library is in use.
  EXPECT_EQ(lib.monotonic_seconds(), 0.0);
}

// The library's seconds are the steady clock's: each reading lies between two readings taken
// around it.
TEST(RunningClock, SecondsAreTheSteadyClocks) {
  if (std::getenv("ORV_EXPERIMENT_FROZEN_CLOCK") != nullptr) GTEST_SKIP();
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  // Seconds since the steady clock's own epoch, so absolute readings are compared and not just
  // differences. A library that counted from its loading would fail.
  const auto seconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  for (int i = 0; i < 100; ++i) {
    const double before = seconds();
    const double reading = lib.monotonic_seconds();
    const double after = seconds();
    EXPECT_GT(reading, 0.0);
    // The nanosecond of slack absorbs rounding when clock ticks are converted to a double.
    EXPECT_GE(reading, before - 1e-9);
    EXPECT_LE(reading, after + 1e-9);
  }
}

}  // namespace
