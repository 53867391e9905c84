#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <opencv2/videoio.hpp>

#include "capture/camera_open.h"
#include "capture/legacy_list.h"
#include "testclips.h"
#include "runtime/runtime.h"
#include "engine/fake_backend.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::capture::CameraSlot;
using orv::testing::MfRun;
using orv::testing::ScriptedBackend;

namespace {

class CameraOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() / ("orv-open-" + std::to_string(::getpid()));
    fs::create_directories(data_);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    backend_ = std::make_shared<ScriptedBackend>();
    orv::capture::set_camera_backend(backend_);
  }
  void TearDown() override {
    for (int camera = 0; camera < 3; ++camera) orv::capture::close_camera(camera);
    orv::capture::set_camera_backend(nullptr);
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(data_);
  }

  static CameraSlot& slot(int camera) { return *orv::capture::slot_at(camera); }

  template <typename Predicate>
  static bool wait_until(CameraSlot& s, Predicate done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.frame_signal.wait_for(lock, limit, [&] { return done(s); });
  }

  fs::path data_;
  std::shared_ptr<ScriptedBackend> backend_;
};

TEST_F(CameraOpen, ArgumentsAreCheckedBeforeAnythingStarts) {
  struct Case {
    int camera;
    const char* device;
    int width, height, fps;
  };
  const Case bad[] = {{3, "0", 640, 480, 30},  {-1, "0", 640, 480, 30}, {0, nullptr, 640, 480, 30},
                      {0, "0", 3, 480, 30},    {0, "0", 640, 3, 30},    {0, "0", 640, 480, 0}};
  for (const Case& c : bad) {
    EXPECT_EQ(orv::capture::open_camera(c.camera, c.device, c.width, c.height, c.fps, "MJPG", 700),
              -1);
  }
  EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(CameraOpen, OpenTwiceWithoutCloseIsRefusedAndFpsIsCapped) {
  backend_->mf_script.push_back(MfRun{0, false, true, ""});
  ASSERT_EQ(orv::capture::open_camera(0, "0|/dev/v4l/by-path/usb-1", 640, 480, 500, "MJPG", 1400),
            0);
  {
    std::lock_guard<std::mutex> lock(slot(0).mutex);
    EXPECT_EQ(slot(0).requested_fps, 120.0);
    EXPECT_EQ(slot(0).capture_path, "MEDIA_FOUNDATION");
  }
  EXPECT_EQ(orv::capture::open_camera(0, "0", 640, 480, 30, "MJPG", 1400), -3);
  orv::capture::close_camera(0);
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_FALSE(slot(0).running);
  EXPECT_FALSE(slot(0).reader_thread.joinable());
  EXPECT_FALSE(slot(0).startup_thread.joinable());
}

// Which reader serves a device text, api and format; every run fails so that the whole road
// shows in the calls.
TEST_F(CameraOpen, ReaderChoiceFollowsDeviceApiAndFormat) {
  struct Case {
    const char* device;
    int api;
    const char* fourcc;
    std::vector<std::string> calls;
    const char* error;
  };
  const Case cases[] = {
      {"2|/dev/v4l/by-path/usb-2", 1400, "MJPG",
       {"MF MJPG 2 /dev/v4l/by-path/usb-2", "DS MJPG 2 /dev/v4l/by-path/usb-2"}, "DS_END"},
      {"2|/dev/v4l/by-path/usb-2", 1400, "YUY2", {"DS YUY2 2 /dev/v4l/by-path/usb-2"}, "DS_END"},
      {"1", 1400, "AUTO", {"MF AUTO 1 ", "DS AUTO 1 "}, "DS_END"},
      {"0", 700, "MJPG", {"DS MJPG 0 "}, "DS_END"},
      {"1", 900, "MJPG", {}, "DIRECTSHOW_REQUIRED"},
      {"99999999999|/dev/x", 700, "MJPG", {}, "stoi argument out of range"},
      {"", 1400, "MJPG", {}, "CAMERA_UNAVAILABLE"},
      {"/nonexistent/clip.avi", 700, "MJPG", {}, "CAMERA_UNAVAILABLE"},
  };
  for (const Case& c : cases) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->ds_error = "DS_END";
    orv::capture::set_camera_backend(backend);
    EXPECT_EQ(orv::capture::open_camera(1, c.device, 640, 480, 30, c.fourcc, c.api, 5s), -2)
        << c.device;
    EXPECT_EQ(backend->calls(), c.calls) << c.device << " " << c.fourcc;
    {
      std::lock_guard<std::mutex> lock(slot(1).mutex);
      EXPECT_EQ(slot(1).error, c.error) << c.device;
      EXPECT_FALSE(slot(1).running);
    }
    orv::capture::close_camera(1);
  }
}

TEST_F(CameraOpen, ListedDeviceGoesStraightToDirectShowWithCompressedFormat) {
  orv::capture::append_legacy_directshow_device("/dev/v4l/by-path/USB-3#{guid}");
  ASSERT_EQ(orv::capture::open_camera(2, "4|/dev/v4l/by-path/usb-3", 640, 480, 30, "NV12", 1400),
            0);
  EXPECT_EQ(backend_->calls(), std::vector<std::string>{"DS MJPG 4 /dev/v4l/by-path/usb-3"});
  std::lock_guard<std::mutex> lock(slot(2).mutex);
  EXPECT_EQ(slot(2).media_foundation_fallback, "LEGACY_DIRECTSHOW_AFTER_MF_STALLS");
}

TEST_F(CameraOpen, StallBeforeStablePictureFallsBackOnceWithRisingFrameNumbers) {
  // Black frames keep the start-up check waiting, so the stall comes before readiness.
  backend_->frame = cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0));
  backend_->mf_script.push_back(MfRun{3, false, false, "MF_SAMPLE_TIMEOUT"});
  ASSERT_EQ(orv::capture::open_camera(0, "0|/dev/v4l/by-path/usb-1", 640, 480, 30, "MJPG", 1400),
            0);
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) {
    return s.capture_path == "DIRECTSHOW" && s.latest_frame_number > 5;
  }));
  EXPECT_EQ(backend_->calls(), (std::vector<std::string>{"MF MJPG 0 /dev/v4l/by-path/usb-1",
                                                         "DS MJPG 0 /dev/v4l/by-path/usb-1"}));
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_EQ(slot(0).reconnects, 0);
  EXPECT_EQ(slot(0).media_foundation_fallback, "MF_SAMPLE_TIMEOUT");
  EXPECT_TRUE(slot(0).error.empty());
  // The fallback cleared the retained frames but kept counting: no number starts again at 1.
  ASSERT_FALSE(slot(0).retained.empty());
  EXPECT_GT(slot(0).retained.front().number, 3);
}

TEST_F(CameraOpen, ThirdStallOfAStableStreamListsTheDeviceForDirectShow) {
  backend_->mf_script = {MfRun{0, true, false, "MF_SAMPLE_TIMEOUT"},
                         MfRun{0, false, false, "MF_SAMPLE_TIMEOUT"},  // reopen without frames
                         MfRun{1, false, false, "MF_SAMPLE_TIMEOUT"},
                         MfRun{0, false, true, ""}};
  const char* device = "0|/dev/v4l/by-path/USB-7";
  ASSERT_EQ(orv::capture::open_camera(0, device, 640, 480, 30, "MJPG", 1400), 0);
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.reconnects == 3; }));
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return !s.reconnecting && s.running; }));
  {
    std::lock_guard<std::mutex> lock(slot(0).mutex);
    EXPECT_EQ(slot(0).media_foundation_fallback, "MF_SAMPLE_TIMEOUT");
  }
  EXPECT_TRUE(orv::capture::read_legacy_directshow_list("/dev/v4l/by-path/usb-7"));
  EXPECT_EQ(backend_->calls().size(), 4u);
  orv::capture::close_camera(0);

  // The next open goes to DirectShow at once.
  ASSERT_EQ(orv::capture::open_camera(0, device, 640, 480, 30, "MJPG", 1400), 0);
  EXPECT_EQ(backend_->calls().back(), "DS MJPG 0 /dev/v4l/by-path/USB-7");
  EXPECT_EQ(backend_->calls().size(), 5u);
}

TEST_F(CameraOpen, CloseDuringReconnectPauseEndsIt) {
  backend_->mf_script = {MfRun{0, true, false, "MF_SAMPLE_TIMEOUT"}};
  ASSERT_EQ(orv::capture::open_camera(0, "0|/dev/v4l/by-path/usb-1", 640, 480, 30, "MJPG", 1400),
            0);
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.reconnecting; }));
  orv::capture::close_camera(0);
  EXPECT_EQ(backend_->calls().size(), 1u);  // nothing reopened after the stop
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_FALSE(slot(0).running);
}

// Two threads opening one camera at once: one opens it, the other is refused with -3 (the slot
// has one owner), never two readers on one slot.
TEST_F(CameraOpen, TwoThreadsOpeningOneCameraGetOneSlot) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    std::array<int, 2> results{};
    std::array<std::thread, 2> openers;
    for (std::size_t i = 0; i < 2; ++i) {
      openers[i] = std::thread([&, i] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        results[i] = orv::capture::open_camera(0, "0|/p", 640, 480, 30, "MJPG", 700);
      });
    }
    for (std::thread& t : openers) t.join();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::array<int, 2>{-3, 0}));
    orv::capture::close_camera(0);
  }
  EXPECT_EQ(backend_->calls().size(), 20u);
}

// A reader stuck in the operating system: close returns after its wait, the slot refuses to
// open while the reader lives, and the next open after it ended works.
TEST_F(CameraOpen, CloseDoesNotWaitForEverForAStuckReader) {
  backend_->ds_stuck = true;
  ASSERT_EQ(orv::capture::open_camera(0, "0|/p", 640, 480, 30, "MJPG", 700), 0);
  orv::capture::close_camera(0);  // would hang here without its bound
  EXPECT_FALSE(slot(0).running);
  EXPECT_EQ(orv::capture::open_camera(0, "0|/p", 640, 480, 30, "MJPG", 700), -3);
  {
    std::lock_guard<std::mutex> lock(slot(0).mutex);
    EXPECT_EQ(slot(0).error, "CAMERA_READER_NOT_STOPPING");
  }
  backend_->ds_stuck = false;
  backend_->release();
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.reader_finished; }));
  EXPECT_EQ(orv::capture::open_camera(0, "0|/p", 640, 480, 30, "MJPG", 700), 0);
  EXPECT_EQ(backend_->calls().size(), 2u);
}

// A FIFO (or any file that is not a regular file) is never handed to the video decoder, whose
// open would block on it for ever: the open fails at once and close returns.
TEST_F(CameraOpen, OnlyRegularFilesAreReplayed) {
  const fs::path fifo = data_ / "camera.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = data_ / "camera.avi";
  fs::create_symlink(fifo, link);
  for (const std::string& device : {fifo.string(), link.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(orv::capture::open_camera(0, device.c_str(), 640, 480, 30, "MJPG", 700), -2);
    {
      std::lock_guard<std::mutex> lock(slot(0).mutex);
      EXPECT_EQ(slot(0).error, "CAMERA_UNAVAILABLE");
    }
    orv::capture::close_camera(0);
  }
}

// Virtual cameras keep a camera's clock: a frame captured at t is clip frame
// floor((t - t0) x fps) modulo the clip's length, for all three cameras of one start (one t0);
// a reader held up skips the frames it missed instead of slowing the clip.
TEST_F(CameraOpen, VirtualCamerasKeepACameraClock) {
  orv::testclips::ClipSpec spec;
  spec.width = 160;
  spec.height = 128;
  spec.frames = 24;
  spec.scene = orv::testclips::Scene::Changing;  // every frame differs
  const fs::path clip = data_ / "clip.avi";
  ASSERT_TRUE(orv::testclips::write_clip(clip.string(), spec));
  const std::vector<cv::Mat> decoded = orv::testclips::jpeg_frames(clip.string());  // as a camera decodes it
  ASSERT_EQ(decoded.size(), 24u);
  const auto clip_index = [&](const cv::Mat& frame) {
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (cv::norm(frame, decoded[i], cv::NORM_INF) == 0.0) return static_cast<int>(i);
    }
    return -1;
  };

  // Three cameras opened at once, as a start opens them.
  std::array<std::thread, 3> openers;
  std::array<int, 3> opened{};
  for (int c = 0; c < 3; ++c) {
    openers[static_cast<std::size_t>(c)] = std::thread([&, c] {
      opened[static_cast<std::size_t>(c)] = orv::capture::open_camera(c, clip.c_str(), 160, 128, 30, "MJPG", 700);
    });
  }
  for (std::thread& t : openers) t.join();
  ASSERT_EQ(opened, (std::array<int, 3>{0, 0, 0}));

  struct Seen {
    double t;  // ms
    int index;
  };
  const double period = 1000.0 / 30.0;
  const auto take = [&](int camera, int count, std::vector<Seen>& seen) {
    std::vector<unsigned char> pixels(160 * 128 * 3);
    while (static_cast<int>(seen.size()) < count) {
      int number = 0;
      ASSERT_EQ(orv::capture::wait_frame(camera, 10000, pixels.data(), pixels.size(), &number, nullptr), 1);
      std::lock_guard<std::mutex> lock(slot(camera).mutex);
      // A newer frame published since the copy carries another time: take the next one instead.
      if (slot(camera).latest_frame_number != number) continue;
      seen.push_back({slot(camera).latest_frame_time_ms, clip_index(cv::Mat(128, 160, CV_8UC3, pixels.data()))});
    }
  };
  std::vector<Seen> seen;
  take(0, 30, seen);
  const double t0 = seen[0].t - seen[0].index * period;  // the clip's frame 0 at t0, modulo its length
  const auto check = [&](const Seen& s) {
    const double n = (s.t - t0) / period;
    EXPECT_NEAR(n, std::round(n), 1e-6) << s.t;  // on the camera's frame grid
    EXPECT_EQ(s.index, static_cast<int>(std::llround(n)) % 24) << s.t;
  };
  for (const Seen& s : seen) check(s);
  for (int camera = 1; camera < 3; ++camera) {  // the same clock
    std::vector<Seen> other;
    take(camera, 3, other);
    for (const Seen& s : other) check(s);
  }

  // The reader held up for 300 ms (nine frames): it goes on with the frame of the moment and
  // counts the frames it missed.
  std::int32_t paced_before = 0;
  {
    std::lock_guard<std::mutex> hold(slot(0).mutex);
    paced_before = slot(0).paced_frames;
    std::this_thread::sleep_for(300ms);
  }
  std::vector<Seen> later;
  take(0, 6, later);
  for (const Seen& s : later) check(s);
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_GE(slot(0).paced_frames - paced_before, 5);  // nine passed; the one it held may count
}

// A frame of the clip that does not decode is dropped, as a camera drops one: the camera goes on
// through the next loops of the clip and counts the dropped frames with the skipped ones.
TEST_F(CameraOpen, AVirtualCameraDropsAFrameThatDoesNotDecodeAndGoesOn) {
  orv::testclips::ClipSpec spec;
  spec.width = 160;
  spec.height = 128;
  spec.frames = 12;
  spec.scene = orv::testclips::Scene::Changing;
  const fs::path clip = data_ / "damaged.avi";
  ASSERT_TRUE(orv::testclips::write_clip(clip.string(), spec));
  ASSERT_TRUE(orv::testclips::damage_jpeg_frame(clip.string(), 3));

  ASSERT_EQ(orv::capture::open_camera(0, clip.c_str(), 160, 128, 30, "MJPG", 700), 0);
  // Three loops of the clip, each with its damaged frame.
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.latest_frame_number + s.paced_frames >= 3 * 12 + 4; }, 30s));
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_TRUE(slot(0).running);
  EXPECT_EQ(slot(0).error, "");
  EXPECT_GE(slot(0).paced_frames, 3);
}

// The second run publishes exactly two frames and then holds, so the counts after the reopen
// do not depend on how fast the reader runs.
TEST_F(CameraOpen, ReopenResetsTheSlot) {
  backend_->mf_script = {MfRun{0, false, true, ""}, MfRun{2, false, false, "", true}};
  ASSERT_EQ(orv::capture::open_camera(0, "0|/p", 640, 480, 30, "MJPG", 1400), 0);
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.latest_frame_number >= 5; }));
  orv::capture::close_camera(0);
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(slot(0).mutex);
    generation = slot(0).generation;
    EXPECT_GE(slot(0).latest_frame_number, 5);  // readable after close
  }
  ASSERT_EQ(orv::capture::open_camera(0, "0|/p", 640, 480, 30, "MJPG", 1400), 0);
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.latest_frame_number >= 2; }));
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_EQ(slot(0).generation, generation + 1);
  EXPECT_EQ(slot(0).latest_frame_number, 2);
  EXPECT_EQ(slot(0).retain_limit, 2u);
}

}  // namespace

namespace {

// With no address space left for a thread's stack, open fails with a text; the process lives.
[[noreturn]] void open_without_address_space() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (2u << 20);
  const rlimit cap{limit, limit};
  ::setrlimit(RLIMIT_AS, &cap);
  const int result = orv::capture::open_camera(0, "/no/such/clip.avi", 640, 480, 30, "MJPG", 700,
                                               std::chrono::seconds(1));
  std::string error;
  {
    std::lock_guard<std::mutex> lock(orv::capture::slot_at(0)->mutex);
    error = orv::capture::slot_at(0)->error;
  }
  orv::capture::close_camera(0);
  std::_Exit(result == -2 && error.rfind("CAPTURE_THREAD_FAILED: ", 0) == 0 ? 0 : 1);
}

// The runtime's parallel open with room for one thread stack (the first opening thread starts,
// the others cannot) and with room for none: the start answers the open's error, the process
// lives.
[[noreturn]] void runtime_open_without_address_space(std::size_t thread_stacks) {
  pthread_attr_t attr;
  std::size_t stack = 8u << 20;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &stack);
    ::pthread_attr_destroy(&attr);
  }
  orv::runtime::Runtime runtime;
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + thread_stacks * stack + (1u << 20);
  const rlimit cap{limit, limit};
  ::setrlimit(RLIMIT_AS, &cap);
  const std::string reply = runtime.call(
      R"({"command":"preview_start","config":{"devices":["/no/a.avi","/no/b.avi","/no/c.avi"],)"
      R"("width":640,"height":480,"fps":30}})");
  const bool reported = reply.find(R"({"error":"CAMERA_OPEN_FAILED_)") == 0 &&
                        reply.find("CAPTURE_THREAD_FAILED: ") != std::string::npos;
  if (!reported) std::fprintf(stderr, "%s\n", reply.c_str());
  std::_Exit(reported ? 0 : 1);
}

TEST(CameraOpenResources, RuntimeOpenReportsAFailedThreadStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runtime_open_without_address_space(1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(runtime_open_without_address_space(0), ::testing::ExitedWithCode(0), "");
}

TEST(CameraOpenResources, ThreadStartFailureIsReportedNotFatal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
#endif
  // A fresh process: a forked one may reuse cached stacks of earlier threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(open_without_address_space(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
