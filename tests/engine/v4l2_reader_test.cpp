// Both camera roles on a fake V4L2 device, through the reader loop as the library runs them:
// conversions against OpenCV's own, stall reconnect and fallback, failure texts, and an
// unplugged camera's health while the loop keeps reopening it.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "capture/backend.h"
#include "capture/camera_open.h"
#include "capture/health.h"
#include "capture/legacy_list.h"
#include "capture/system/backend.h"
#include "capture/v4l2/reader.h"
#include "capture/videoio/reader.h"
#include "engine/fake_v4l2.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::capture::CameraSlot;
using orv::testing::FakeCamera;
using orv::testing::FakeFrameSource;
using orv::testing::FakeSample;
using orv::testing::FakeV4l2;
using orv::testing::per_second;

namespace {

// Drives open_camera from the device text to the published picture over a scripted FakeV4l2 and
// checks what reaches the CameraSlot and the health document. A test adds a FakeCamera to the
// fake, opens it, waits on the slot's frame_signal until a predicate holds, then takes the picture
// with latest() or reads slot fields under the slot's mutex. Changes in mid-stream go through the
// same fake while the reader loop runs. Slots are looked up by camera number and are not owned by
// the fixture, so each test relies on its cameras being closed before the fake goes. The last test
// skips the backend and calls both reader functions directly on slots of its own.
constexpr int kW = 320;
constexpr int kH = 240;
const char* const kLink = "pci-0000:00:14.0-usb-0:1:1.0-video-index0";
// Device index, a bar, then the stable path. The path decides: the failure table keeps index 0 but
// names another path and expects CAMERA_PATH_NOT_FOUND.
const std::string kDevice = std::string("0|/dev/v4l/by-path/") + kLink;

// The three colours have unequal channels and the shapes sit off-centre as a whole, so swapped
// channels, a flip or a shift would change pixels. It is also far from black, which the start-up
// check does not accept as a stable picture.
cv::Mat scene(cv::Scalar tint) {
  cv::Mat image(kH, kW, CV_8UC3, tint);
  cv::circle(image, {kW / 2, kH / 2}, 60, cv::Scalar(20, 200, 60), -1);
  cv::rectangle(image, {20, 20}, {120, 90}, cv::Scalar(230, 40, 90), -1);
  return image;
}

// JPEG is lossy, so a decoded frame is compared with imdecode of these same bytes, not with the
// image that went in.
std::vector<std::uint8_t> jpeg(const cv::Mat& image) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", image, bytes);
  return bytes;
}

// The upper bound of a uniform fill is exclusive, so 256 gives the full byte range 0 to 255. The
// same seed gives the same bytes on each run, and the vector copies them before the Mat is
// released.
std::vector<std::uint8_t> noise(std::size_t n, int seed) {
  cv::Mat bytes(1, static_cast<int>(n), CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
  return std::vector<std::uint8_t>(bytes.data, bytes.data + n);
}

FakeCamera mjpg_camera(std::vector<FakeSample> samples) {
  FakeCamera c;
  c.node = "/dev/video0";
  c.by_path = kLink;
  // The faster rate comes first, so a reader that simply took the first entry would report 60
  // where the tests expect 30.
  c.modes = {{V4L2_PIX_FMT_MJPEG, kW, kH, {per_second(60), per_second(30)}}};
  c.samples = std::move(samples);
  // These two values come back in the health text as exposure=manual(-6). The raw cameras further
  // down leave them unset and expect exposure=driver_default.
  c.exposure_auto = V4L2_EXPOSURE_MANUAL;
  c.exposure_absolute = -6;
  return c;
}

// Parsing throws on malformed text, so each caller also checks that the health document is valid
// JSON.
nlohmann::json health(int camera) {
  return nlohmann::json::parse(orv::capture::health_text(camera));
}

// Gives each test a fresh fake device, a backend built on it and a private data directory, and
// takes them down in the reverse order of use.
class V4l2CameraOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    data_ = fs::temp_directory_path() / ("orv-v4l2-" + std::to_string(::getpid()));
    fs::create_directories(data_);
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    use(std::make_shared<FakeV4l2>());
  }
  void TearDown() override {
    // Closing comes first, while the backend and the fake that the reader loops work on are still
    // there. All three numbers are closed whether or not the test opened them, which also covers a
    // test that left early through an ASSERT.
    for (int camera = 0; camera < 3; ++camera) orv::capture::close_camera(camera);
    orv::capture::set_camera_backend(nullptr);
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(data_);
  }
  // Swaps in another fake and a backend for it. Cameras opened on the previous fake must be closed
  // before this call, because io_ gives up its share of that fake here.
  void use(std::shared_ptr<FakeV4l2> io) {
    io_ = std::move(io);
    // The factory holds a plain pointer without ownership, so the fake has to outlive every frame
    // source made from it.
    FakeV4l2* raw = io_.get();
    orv::capture::set_camera_backend(orv::capture::make_v4l2_backend(
        io_, [raw] { return std::make_unique<FakeFrameSource>(*raw); }));
  }

  // Dereferenced without a check, so the number must belong to an existing slot; the tests use 0
  // to 2.
  static CameraSlot& slot(int camera) { return *orv::capture::slot_at(camera); }

  // The predicate runs with the slot's mutex held, on entry and after each wake-up. It may
  // therefore read slot fields directly but must not lock the mutex or call something that does.
  // The result is false if the predicate still fails when the limit is reached.
  template <typename Predicate>
  static bool wait_until(CameraSlot& s, Predicate done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.frame_signal.wait_for(lock, limit, [&] { return done(s); });
  }

  // The newest frame's full picture: decoded from its packet when the reader published it at
  // quarter size only (as it does once the start-up check has passed).
  static cv::Mat latest(int camera) {
    // An empty Mat comes back when no frame can be taken or completed; same_pixels then fails on
    // size instead of comparing stale data.
    orv::capture::TakenFrame taken;
    if (orv::capture::take_frame(camera, 0, &taken) != 1 || !orv::capture::complete_frame(camera, taken)) return {};
    // The clone owns its pixels, so the result stays valid after the taken frame goes out of
    // scope.
    return taken.image.clone();
  }

  fs::path data_;
  // The fake behind the current backend. Tests use it to alter the camera while it streams and to
  // count polls and open descriptors.
  std::shared_ptr<FakeV4l2> io_;
};

// Size and type are compared first because cv::norm throws on a mismatch. NORM_INF is the largest
// difference in any channel, so zero means the pictures are identical byte for byte.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST_F(V4l2CameraOpen, NativeMjpgIsDecodedAsImdecodeDoes) {
  const std::vector<std::uint8_t> bytes = jpeg(scene(cv::Scalar(90, 120, 150)));
  io_->add(mjpg_camera({{bytes}}));
  ASSERT_EQ(orv::capture::open_camera(0, kDevice.c_str(), kW, kH, 25, "MJPG", 1400), 0);
  // The camera has a single scripted sample, so whichever frame latest() takes afterwards must
  // equal the decode of those bytes.
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.latest_frame_number >= 2; }));
  const cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_COLOR);
  EXPECT_TRUE(same_pixels(latest(0), expected));
  const nlohmann::json h = health(0);
  // The role names are fixed texts of the health document; the device underneath is V4L2 in both
  // roles.
  EXPECT_EQ(h["capture_path"], "MEDIA_FOUNDATION");
  EXPECT_EQ(h["backend"], "MEDIA_FOUNDATION");
  EXPECT_EQ(h["codec"], "MJPG");
  EXPECT_EQ(h["format_before_retry"], "MF_NATIVE_MJPG");
  EXPECT_EQ(h["native_fps"], 30.0);  // the lowest offered rate reaching 24.5
  EXPECT_EQ(h["exposure_lock"], "exposure=manual(-6)");
  EXPECT_EQ(h["running"], true);
  EXPECT_EQ(h["error"], "");
}

// Raw formats go through the DirectShow role; each sample must equal OpenCV's own conversion.
TEST_F(V4l2CameraOpen, RawSamplesConvertAsCvtColorDoes) {
  // Holds one camera format with the request made for it. fourcc is what the caller asks for and
  // may differ from pixelformat, which is what the camera offers.
  struct Case {
    std::uint32_t pixelformat;
    const char* fourcc;
    int api;
    std::size_t bytes;
    std::function<cv::Mat(std::vector<std::uint8_t>&)> expected;
    const char* open_parameters;
    const char* mf_fallback;
  };
  // Returns a converter that holds its own copies of type, rows and code, so it stays usable after
  // this call. The input Mat only wraps the sample's bytes, while cvtColor writes into a new
  // buffer that outlives them.
  auto convert = [](int type, int rows, int code) {
    return [=](std::vector<std::uint8_t>& b) {
      cv::Mat out;
      cv::cvtColor(cv::Mat(rows, kW, type, b.data()), out, code);
      return out;
    };
  };
  // 320 x 240 gives 76800 pixels: 153600 bytes for the packed 4:2:2 formats, 230400 for BGR and
  // 115200 for NV12. NV12 is passed to OpenCV as one channel with 360 rows, 240 of brightness and
  // 120 of interleaved colour.
  const std::size_t px = static_cast<std::size_t>(kW) * kH;
  // NV12 is asked for with api 1400 yet expects the DirectShow role and no fallback text, because
  // the request itself is raw. The last case asks for MJPG, so there the refusal by the native
  // reader is recorded.
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, "YUY2", 700, px * 2, convert(CV_8UC2, kH, cv::COLOR_YUV2BGR_YUY2),
       "DS_VERIFIED_NATIVE_MODE", ""},
      {V4L2_PIX_FMT_UYVY, "UYVY", 700, px * 2, convert(CV_8UC2, kH, cv::COLOR_YUV2BGR_UYVY),
       "DS_VERIFIED_NATIVE_MODE", ""},
      {V4L2_PIX_FMT_NV12, "NV12", 1400, px * 3 / 2,
       convert(CV_8UC1, kH * 3 / 2, cv::COLOR_YUV2BGR_NV12), "DS_VERIFIED_NATIVE_MODE", ""},
      {V4L2_PIX_FMT_BGR24, "RGB3", 700, px * 3,
       [](std::vector<std::uint8_t>& b) { return cv::Mat(kH, kW, CV_8UC3, b.data()).clone(); },
       "DS_VERIFIED_NATIVE_MODE", ""},
      // A compressed request on a camera that only offers YUYV: the native reader refuses raw,
      // the DirectShow role takes it.
      {V4L2_PIX_FMT_YUYV, "MJPG", 1400, px * 2, convert(CV_8UC2, kH, cv::COLOR_YUV2BGR_YUY2),
       "DS_VERIFIED_RAW_FALLBACK", "MF_RAW_USES_DIRECTSHOW"},
  };
  int seed = 1;
  for (const Case& c : cases) {
    auto io = std::make_shared<FakeV4l2>();
    // Each case gets its own seed, so a picture left over from the case before cannot pass as the
    // new one.
    std::vector<std::uint8_t> bytes = noise(c.bytes, seed++);
    FakeCamera camera;
    camera.node = "/dev/video0";
    camera.by_path = kLink;
    camera.modes = {{c.pixelformat, kW, kH, {per_second(30)}}};
    camera.samples = {{bytes}};
    io->add(camera);
    use(io);
    ASSERT_EQ(orv::capture::open_camera(1, kDevice.c_str(), kW, kH, 30, c.fourcc, c.api), 0)
        << c.fourcc;
    ASSERT_TRUE(wait_until(slot(1), [](CameraSlot& s) { return s.latest_frame_number >= 2; }));
    EXPECT_TRUE(same_pixels(latest(1), c.expected(bytes))) << c.fourcc;
    const nlohmann::json h = health(1);
    EXPECT_EQ(h["capture_path"], "NATIVE_DIRECTSHOW") << c.fourcc;
    EXPECT_EQ(h["backend"], "DSHOW");
    EXPECT_EQ(h["direct_graph"], true);
    // The codec names what the camera delivers, not what was requested: the last case asks for
    // MJPG and expects YUY2 here.
    EXPECT_EQ(h["codec"], orv::mf_capture::code_of_pixelformat(c.pixelformat));
    EXPECT_EQ(h["format_before_retry"], c.open_parameters) << c.fourcc;
    EXPECT_EQ(h["media_foundation_fallback"], c.mf_fallback) << c.fourcc;
    EXPECT_EQ(h["exposure_lock"], "exposure=driver_default");
    // The next round calls use(), which replaces this fake, so its reader has to be finished by
    // then.
    orv::capture::close_camera(1);
  }
}

// Every failure names its step; with api 1400 the native reader fails first and the
// DirectShow role's failure ends the open.
TEST_F(V4l2CameraOpen, FailuresGiveStableTexts) {
  // setup alters a camera that would otherwise work, before it is added, so a case fails for one
  // reason. error is the text that ended the open, mf_fallback the one the native reader left
  // first.
  struct Case {
    const char* name;
    std::function<void(FakeCamera&)> setup;
    const char* device;
    const char* error;
    const char* mf_fallback;
  };
  const std::vector<std::uint8_t> frame = jpeg(scene(cv::Scalar(60, 60, 60)));
  const Case cases[] = {
      {"held by another program", [](FakeCamera& c) { c.busy = true; }, kDevice.c_str(),
       "DS_SET_FORMAT errno 16 (EBUSY)", "MF_SET_TYPE errno 16 (EBUSY)"},
      {"gone between listing and opening", [](FakeCamera& c) { c.open_errno = ENODEV; },
       kDevice.c_str(), "DS_SOURCE errno 19 (ENODEV)", "MF_ACTIVATE errno 19 (ENODEV)"},
      {"driver with exclusive open", [](FakeCamera& c) { c.open_errno = EBUSY; }, kDevice.c_str(),
       "DS_SOURCE errno 16 (EBUSY)", "MF_ACTIVATE errno 16 (EBUSY)"},
      {"driver answers another size", [](FakeCamera& c) { c.forced_width = kW * 2; },
       kDevice.c_str(), "DS_NEGOTIATED_MODE_MISMATCH", "MF_NEGOTIATED_GEOMETRY_MISMATCH"},
      {"oversized sample",
       [](FakeCamera& c) {
         // One byte more than four bytes per pixel plus 1 MiB: 307200 + 1048576 + 1 = 1355777.
         c.samples = {{std::vector<std::uint8_t>(kW * kH * 4 + 1048577, 0xFF)}};
       },
       kDevice.c_str(), "DS_SAMPLE errno 22 (EINVAL)", "MF_SAMPLE errno 22 (EINVAL)"},
      {"path of no camera", [](FakeCamera&) {}, "0|/dev/v4l/by-path/pci-elsewhere",
       "CAMERA_PATH_NOT_FOUND", "CAMERA_PATH_NOT_FOUND"},
      {"index of no camera", [](FakeCamera&) {}, "4", "MF_DEVICE_NOT_FOUND",
       "MF_DEVICE_NOT_FOUND"},
      {"size not offered",
       [](FakeCamera& c) { c.modes = {{V4L2_PIX_FMT_MJPEG, 640, 480, {per_second(30)}}}; },
       kDevice.c_str(), "CAMERA_MODE_NOT_OFFERED: 320x240 MJPG", "MF_MJPG_MODE_NOT_OFFERED"},
  };
  for (const Case& c : cases) {
    auto io = std::make_shared<FakeV4l2>();
    FakeCamera camera = mjpg_camera({{frame}});
    c.setup(camera);
    io->add(camera);
    use(io);
    // The result is -2 for every kind of failure; the cause is found only in the health text.
    EXPECT_EQ(orv::capture::open_camera(2, c.device, kW, kH, 30, "MJPG", 1400, 5s), -2) << c.name;
    const nlohmann::json h = health(2);
    EXPECT_EQ(h["error"], c.error) << c.name;
    EXPECT_EQ(h["media_foundation_fallback"], c.mf_fallback) << c.name;
    EXPECT_EQ(h["running"], false) << c.name;
    orv::capture::close_camera(2);
    // Counted after the close, since a reader loop that is still running may open the node again.
    EXPECT_EQ(io->open_count(), 0) << c.name << ": a descriptor was left open";
  }
}

TEST_F(V4l2CameraOpen, StallOfAStableStreamReconnects) {
  FakeCamera camera = mjpg_camera({{jpeg(scene(cv::Scalar(90, 120, 150)))}});
  camera.stall_after = 40;  // every opened stream stops after 40 samples
  io_->add(camera);
  ASSERT_EQ(orv::capture::open_camera(0, kDevice.c_str(), kW, kH, 30, "MJPG", 1400), 0);
  // A silent stream after a stable picture is retried in the same role, so classic_startup_ready
  // stays true and the fallback text keeps the reason.
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.reconnecting; }));
  std::int32_t before;
  {
    std::lock_guard<std::mutex> lock(slot(0).mutex);
    EXPECT_EQ(slot(0).media_foundation_fallback, "MF_SAMPLE_TIMEOUT");
    EXPECT_EQ(slot(0).reconnects, 1);
    EXPECT_TRUE(slot(0).classic_startup_ready);
    // Read inside this block so that the mutex is free again before the next wait_until, which
    // locks it itself.
    before = slot(0).latest_frame_number;
  }
  // Frame numbers go on counting across the reconnect, so a number above the remembered one can
  // only come from the reopened stream.
  ASSERT_TRUE(wait_until(slot(0), [before](CameraSlot& s) {
    return !s.reconnecting && s.running && s.latest_frame_number > before;
  }));
  // The reopened stream will stop after 40 samples as well, so health is read right after its
  // first new frame, while the count is still 1.
  const nlohmann::json h = health(0);
  EXPECT_EQ(h["capture_path"], "MEDIA_FOUNDATION");
  EXPECT_EQ(h["error"], "");
  EXPECT_EQ(h["reconnects"], 1);
}

TEST_F(V4l2CameraOpen, StallBeforeStablePictureFallsBackToDirectShow) {
  // Black frames keep the start-up check waiting, so the stall comes before readiness.
  FakeCamera camera = mjpg_camera({{jpeg(cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(0)))}});
  camera.stall_after = 3;
  io_->add(camera);
  // The open succeeds although the picture is black: it needs a delivered frame, not a finished
  // start-up check.
  ASSERT_EQ(orv::capture::open_camera(0, kDevice.c_str(), kW, kH, 30, "MJPG", 1400), 0);
  // The native stream delivers at most 3 frames before it stalls, so a number above 3 shows that
  // the DirectShow role has delivered one too.
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) {
    return s.capture_path == "NATIVE_DIRECTSHOW" && s.latest_frame_number > 3;
  }));
  std::lock_guard<std::mutex> lock(slot(0).mutex);
  EXPECT_EQ(slot(0).media_foundation_fallback, "MF_SAMPLE_TIMEOUT");
  // Changing roles during start-up is a fallback and does not count as a reconnect.
  EXPECT_EQ(slot(0).reconnects, 0);
  EXPECT_TRUE(slot(0).error.empty());
  EXPECT_EQ(slot(0).codec, "MJPG");
  EXPECT_EQ(slot(0).open_parameters, "DS_VERIFIED_NATIVE_MODE");
}

// Regression: an unplugged camera stayed "running" with no error while the loop reopened it.
TEST_F(V4l2CameraOpen, UnpluggedCameraReportsItsFailureWhileReopening) {
  io_->add(mjpg_camera({{jpeg(scene(cv::Scalar(90, 120, 150)))}}));
  ASSERT_EQ(orv::capture::open_camera(0, kDevice.c_str(), kW, kH, 30, "MJPG", 1400), 0);
  // Readiness is awaited first because a failure before it leads to the other role, not to the
  // reopening tested here.
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.classic_startup_ready; }));

  io_->change("/dev/video0", [](FakeCamera& c) { c.unplugged = true; });
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.reconnecting; }));
  {
    std::lock_guard<std::mutex> lock(slot(0).mutex);
    // Taking the sample or handing its buffer back, whichever met the unplug.
    const std::string& text = slot(0).media_foundation_fallback;
    EXPECT_TRUE(text == "MF_SAMPLE errno 19 (ENODEV)" || text == "MF_NEXT_READ errno 19 (ENODEV)")
        << text;
  }
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return !s.running; }));
  nlohmann::json h = health(0);
  EXPECT_EQ(h["running"], false);
  EXPECT_EQ(h["error"], "CAMERA_PATH_NOT_FOUND");  // the stable link left with the camera
  EXPECT_EQ(h["reconnecting"], true);
  // A second attempt shows that the loop goes on after a failed reopen instead of ending with the
  // first error.
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.reconnects >= 2; }));

  // Plugging in again brings the stable link back; the loop must recover by itself, without
  // another open_camera, and clear the error.
  io_->change("/dev/video0", [](FakeCamera& c) { c.unplugged = false; });
  ASSERT_TRUE(wait_until(slot(0), [](CameraSlot& s) { return s.running && !s.reconnecting; }));
  h = health(0);
  EXPECT_EQ(h["error"], "");
  EXPECT_EQ(h["capture_path"], "MEDIA_FOUNDATION");
}

// The reader waits for frames in short polls and looks at the stop flag after each: close ends
// it within the wait it is in, long before its 4 s limit for a first frame.
TEST_F(V4l2CameraOpen, CloseWhileWaitingForTheFirstFrameEndsTheWait) {
  FakeCamera camera = mjpg_camera({{jpeg(scene(cv::Scalar(90, 120, 150)))}});
  camera.stalled = true;
  io_->add(camera);
  // The open gives up after 300 ms, but the reader goes on waiting in the background, which is the
  // state that close has to interrupt.
  EXPECT_EQ(orv::capture::open_camera(0, kDevice.c_str(), kW, kH, 30, "MJPG", 1400, 300ms), -2);
  // The reader is in its waits (on a busy machine it may reach the first one late).
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (io_->polls() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  const int polls_before = io_->polls();
  // If no poll was seen within the minute, the close would not meet a wait in progress and the
  // count below would prove nothing.
  ASSERT_GT(polls_before, 0);
  orv::capture::close_camera(0);
  EXPECT_LE(io_->polls() - polls_before, 2);  // the wait it was in, and one begun meanwhile
  EXPECT_EQ(health(0)["error"], "");  // ended by the stop, not by its time limit
  EXPECT_EQ(io_->open_count(), 0);
}

// Single runs of each reader on a slot of their own, in parallel: the stall limits of both roles.
TEST_F(V4l2CameraOpen, ReaderRunsEndAtTheirStallLimits) {
  const std::vector<std::uint8_t> good = jpeg(scene(cv::Scalar(90, 120, 150)));
  struct Case {
    const char* name;
    bool directshow;
    std::vector<FakeSample> samples;
    bool stalled;
    int stall_after;
    const char* error;
    bool delivered;
    // Only a lower bound, so a busy machine cannot fail the test by being slow. It is 0 for the
    // bitmap request, which is refused without any wait.
    double min_ms;
    const char* fourcc = "MJPG";
  };
  // The roles judge unreadable samples differently. The native reader gives them a text of their
  // own; in the DirectShow role they count as no frame, so that run ends like one with a silent
  // camera.
  const std::vector<Case> cases = {
      {"MF undecodable", false, {{noise(5000, 3)}}, false, -1, "MF_UNDECODABLE_SAMPLES", false, 4000},
      {"MF empty samples", false, {FakeSample{{1, 2, 3}, true}}, false, -1, "MF_EMPTY_SAMPLE_TIMEOUT", false, 4000},
      {"MF silent", false, {{good}}, true, -1, "MF_NO_FIRST_FRAME", false, 4000},
      {"MF stream stops", false, {{good}}, false, 2, "MF_SAMPLE_TIMEOUT", true, 2500},
      {"MF bitmap request", false, {{good}}, false, -1, "MF_FORMAT_UNSUPPORTED", false, 0, "RGB3"},
      {"DS silent", true, {{good}}, true, -1, "DS_NO_FIRST_FRAME", false, 4000},
      {"DS undecodable first", true, {{noise(5000, 4)}}, false, -1, "DS_NO_FIRST_FRAME", false, 4000},
      {"DS stream stops", true, {{good}}, false, 2, "DS_SAMPLE_TIMEOUT", true, 5000},
  };
  // Sized in advance: each thread writes only its own index and nothing reallocates, so the
  // results need no lock.
  std::vector<std::string> errors(cases.size());
  std::vector<char> delivered(cases.size());  // not vector<bool>: threads write neighbours
  std::vector<double> took(cases.size());
  // Run one after another, the limits would add up to 27.5 s; in parallel the whole takes about as
  // long as the longest, 5 s.
  std::vector<std::thread> runs;
  std::vector<std::unique_ptr<CameraSlot>> slots;
  // All slots exist before the first thread starts, because a push_back could move the vector's
  // elements while a thread reads them.
  for (std::size_t i = 0; i < cases.size(); ++i) slots.push_back(std::make_unique<CameraSlot>(0));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // i is copied since the loop goes on changing it. The rest is captured by reference, which
    // holds because all threads are joined before these variables go.
    runs.emplace_back([&, i] {
      const Case& c = cases[i];
      FakeV4l2 io;
      FakeCamera camera = mjpg_camera(c.samples);
      camera.stalled = c.stalled;
      camera.stall_after = c.stall_after;
      io.add(camera);
      const orv::capture::ReaderRequest request{0, kW, kH, 30, c.fourcc, ""};
      const auto start = std::chrono::steady_clock::now();
      if (c.directshow) {
        FakeFrameSource source(io);
        try {
          orv::ds_capture::run_graph(io, source, *slots[i], request);
          // run_graph reports its end by throwing, so a normal return leaves a text that matches
          // no expected error.
          errors[i] = "(returned)";
        } catch (const std::runtime_error& e) {
          errors[i] = e.what();
        }
        // This role has no result object; whether it delivered is read from the slot's frame
        // number.
        std::lock_guard<std::mutex> lock(slots[i]->mutex);
        delivered[i] = slots[i]->latest_frame_number > 0;
      } else {
        const orv::capture::ReaderResult result =
            orv::mf_capture::run_source_reader(io, *slots[i], request);
        errors[i] = result.error;
        delivered[i] = result.delivered;
      }
      took[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    });
  }
  for (std::thread& t : runs) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(errors[i], cases[i].error) << cases[i].name;
    EXPECT_EQ(delivered[i] != 0, cases[i].delivered) << cases[i].name;
    EXPECT_GE(took[i], cases[i].min_ms) << cases[i].name;
  }
}

}  // namespace
