// Mode negotiation of both camera roles, device listing, resolution and mode lists over a fake
// V4L2 device, and the empty documents on this machine's real /dev.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "capture/backend.h"
#include "capture/enumerate.h"
#include "capture/v4l2/devices.h"
#include "capture/v4l2/reader.h"
#include "capture/videoio/reader.h"
#include "engine/fake_v4l2.h"
#include "engine/test_support.h"

namespace {

using orv::ds_capture::Capability;
using orv::mf_capture::MediaTypeInfo;
using orv::testing::error_of;
using orv::testing::FakeCamera;
using orv::testing::FakeMode;
using orv::testing::FakeV4l2;
using orv::testing::per_second;

// Checks the decisions taken before a stream starts: which format and rate to use, which node a
// request means and what the listings say. The first tests pass hand-made lists, built with type()
// and cap(), to the selection functions of both roles, so ranks, rates and ties are tested without
// a device. The fixture tests then run listing, resolution and mode probing over one set of fake
// nodes and check that no descriptor stays open. Failures are exceptions whose exact text is
// compared. The last test uses the real /dev and skips itself where a camera node exists.
MediaTypeInfo type(const char* subtype, int w, int h, double fps) {
  MediaTypeInfo t;
  t.subtype = subtype;
  t.width = w;
  t.height = h;
  t.fps = fps;
  return t;
}

// A rate reaches the target from half a frame below it: 29.97 passes for 30 because the limit is
// 29.5. Among the rates that reach it the lowest wins, otherwise the highest. At 25 the limit is
// 24.5, so 30 is taken and 15 is not; at 60 neither reaches 59.5 and 30 is the best left.
TEST(V4l2MediaType, FrameRateRuleAndFormatGroups) {
  struct Case {
    const char* name;
    std::vector<MediaTypeInfo> types;
    int fps;
    const char* fourcc;
    std::size_t chosen;  // index into types
  };
  // The format group is settled before the rate, so MJPG at 5 beats YUY2 at 30 for AUTO. Without
  // MJPG, NV12 comes before YUY2 even at 5. A raw request tries its own code, then other raw
  // codes, and MJPG last.
  const Case cases[] = {
      {"lowest rate reaching the target", {type("MJPG", 640, 480, 15), type("MJPG", 640, 480, 30)}, 25, "MJPG", 1},
      {"highest rate when none reaches", {type("MJPG", 640, 480, 15), type("MJPG", 640, 480, 30)}, 60, "MJPG", 1},
      {"29.97 reaches 29.5", {type("MJPG", 640, 480, 60), type("MJPG", 640, 480, 29.97)}, 30, "MJPG", 1},
      {"equal rates keep the earlier", {type("MJPG", 640, 480, 30), type("MJPG", 640, 480, 30)}, 30, "AUTO", 0},
      {"other sizes ignored", {type("MJPG", 1280, 720, 30), type("MJPG", 640, 480, 5)}, 30, "MJPG", 1},
      {"MJPG before raw", {type("YUY2", 640, 480, 30), type("MJPG", 640, 480, 5)}, 30, "AUTO", 1},
      {"raw when no MJPG", {type("YUY2", 640, 480, 30), type("NV12", 640, 480, 5)}, 30, "MJPG", 1},
      {"requested raw code first", {type("NV12", 640, 480, 30), type("YUY2", 640, 480, 30)}, 30, "YUY2", 1},
      {"raw request before MJPG", {type("MJPG", 640, 480, 30), type("NV12", 640, 480, 30)}, 30, "YUY2", 1},
      {"raw request takes MJPG last", {type("H264", 640, 480, 30), type("MJPG", 640, 480, 30)}, 30, "NV12", 1},
  };
  for (const Case& c : cases) {
    const MediaTypeInfo chosen =
        orv::mf_capture::select_media_type(c.types, 640, 480, c.fps, c.fourcc);
    EXPECT_EQ(chosen.subtype, c.types[c.chosen].subtype) << c.name;
    EXPECT_EQ(chosen.fps, c.types[c.chosen].fps) << c.name;
    EXPECT_EQ(chosen.width, 640) << c.name;
  }
  // Each entry is ruled out for a reason of its own: the wrong size, a code that is not accepted,
  // and a rate of zero.
  const std::vector<MediaTypeInfo> none = {type("MJPG", 1280, 720, 30), type("H264", 640, 480, 30),
                                           type("MJPG", 640, 480, 0)};
  EXPECT_EQ(error_of([&] { orv::mf_capture::select_media_type(none, 640, 480, 30, "MJPG"); }),
            "MF_MJPG_MODE_NOT_OFFERED");
  // The list is the same, but the text follows the kind of format that was asked for.
  EXPECT_EQ(error_of([&] { orv::mf_capture::select_media_type(none, 640, 480, 30, "NV12"); }),
            "MF_RAW_MODE_NOT_OFFERED");
}

TEST(V4l2MediaType, NativeTypesFromDiscreteRatesAndRanges) {
  orv::mf_capture::FormatSize discrete{V4L2_PIX_FMT_MJPEG, "MJPG", 640, 480, {}};
  // The pairs are frame intervals in seconds, shortest then longest, so rates are their inverse:
  // 1/30 s gives 30. Equal ends describe one discrete rate.
  discrete.rates = {{1, 30, 1, 30}, {1, 15, 1, 15}};
  orv::mf_capture::FormatSize range{V4L2_PIX_FMT_YUYV, "YUY2", 640, 480, {}};
  // From 1/60 s to 1/5 s, a range of 5 to 60 frames per second.
  range.rates = {{1, 60, 1, 5}};
  std::vector<double> rates;
  for (const MediaTypeInfo& t : orv::mf_capture::native_types({discrete, range}, 25)) {
    rates.push_back(t.fps);
  }
  // The order follows the input. A range yields its highest and lowest rate and then the requested
  // one if it lies between them, here 60, 5 and 25.
  EXPECT_EQ(rates, (std::vector<double>{30, 15, 60, 5, 25}));
  // A request outside the range adds no own type.
  EXPECT_EQ(orv::mf_capture::native_types({range}, 90).size(), 2u);
}

TEST(VideoioCapability, FormatRankTable) {
  struct Case {
    const char* offered;
    const char* requested;
    int rank;
  };
  // Lower is better and 100 means not usable. A compressed request accepts raw formats as ranks 1
  // to 5, with YUY2 ahead of NV12, the reverse of the native reader's order. A raw request accepts
  // only its own code, and H264 is refused even when asked for by name.
  const Case cases[] = {{"MJPG", "MJPG", 0}, {"MJPG", "AUTO", 0}, {"YUY2", "MJPG", 1},
                        {"NV12", "AUTO", 2}, {"UYVY", "MJPG", 3}, {"RGB3", "MJPG", 4},
                        {"RGB4", "AUTO", 5}, {"YUY2", "YUY2", 0}, {"MJPG", "YUY2", 100},
                        {"NV12", "YUY2", 100}, {"H264", "MJPG", 100}, {"H264", "H264", 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(orv::ds_capture::format_rank(c.offered, c.requested), c.rank)
        << c.offered << " for " << c.requested;
  }
}

// Equal lo and hi describe a fixed rate.
Capability cap(const char* code, int w, int h, double lo, double hi) {
  return {0, code, w, h, lo, hi, hi};
}

TEST(VideoioCapability, RankingAndRateClamp) {
  struct Case {
    const char* name;
    std::vector<Capability> caps;
    int fps;
    const char* fourcc;
    std::size_t chosen;
    // The requested rate clamped into the chosen range: 30 asked of 5 to 24 gives 24, and a fixed
    // 15 stays 15.
    double rate;
  };
  // Size filters first, then rank, then the distance between the clamped and the requested rate,
  // then position in the list. For AUTO, YUY2 has rank 1 and NV12 rank 2, so YUY2 wins at 5
  // although NV12 offers exactly 30.
  const Case cases[] = {
      {"raw fallback for a compressed request",
       {cap("YUY2", 1280, 720, 5, 30), cap("MJPG", 640, 480, 5, 30)}, 30, "MJPG", 0, 30},
      {"equal distance keeps the earlier",
       {cap("MJPG", 1280, 720, 5, 30), cap("MJPG", 1280, 720, 5, 60)}, 30, "MJPG", 0, 30},
      {"clamp into the range", {cap("MJPG", 1280, 720, 5, 24)}, 30, "MJPG", 0, 24},
      {"fixed rate chosen only without a closer one",
       {cap("MJPG", 1280, 720, 15, 15), cap("MJPG", 1280, 720, 30, 30)}, 30, "MJPG", 1, 30},
      {"fixed rate when alone", {cap("MJPG", 1280, 720, 15, 15)}, 30, "MJPG", 0, 15},
      {"better rank beats a closer rate",
       {cap("NV12", 1280, 720, 30, 30), cap("YUY2", 1280, 720, 5, 5)}, 30, "AUTO", 1, 5},
      {"raw request takes its own code", {cap("MJPG", 1280, 720, 30, 30), cap("YUY2", 1280, 720, 10, 10)}, 30, "YUY2", 1, 10},
  };
  for (const Case& c : cases) {
    const auto chosen = orv::ds_capture::select_capability(c.caps, 1280, 720, c.fps, c.fourcc);
    EXPECT_EQ(chosen.code, c.caps[c.chosen].code) << c.name;
    EXPECT_DOUBLE_EQ(chosen.fps, c.rate) << c.name;
  }
  EXPECT_EQ(error_of([] {
              orv::ds_capture::select_capability({cap("MJPG", 1280, 720, 5, 30)}, 1280, 720, 30,
                                                 "YUY2");
            }),
            "CAMERA_MODE_NOT_OFFERED: 1280x720 YUY2");
  // A range of 0 to 0 holds no usable rate, so the mode counts as not offered although code and
  // size match.
  EXPECT_EQ(error_of([] {
              orv::ds_capture::select_capability({cap("MJPG", 1280, 720, 0, 0)}, 1280, 720, 30,
                                                 "MJPG");
            }),
            "CAMERA_MODE_NOT_OFFERED: 1280x720 MJPG");
}

FakeCamera camera(const char* node, const char* link, const char* card) {
  FakeCamera c;
  c.node = node;
  c.by_path = link;
  c.card = card;
  // The modes cover what the probe has to tell apart: several rates for one size, a second size of
  // the same code, a raw format, and an H264 size with no rates at all.
  c.modes = {{V4L2_PIX_FMT_MJPEG, 1280, 720, {per_second(30), per_second(15), per_second(5)}},
             {V4L2_PIX_FMT_MJPEG, 640, 480, {per_second(30)}},
             {V4L2_PIX_FMT_YUYV, 1280, 720, {per_second(10)}},
             {V4L2_PIX_FMT_H264, 1920, 1080, {}}};
  return c;
}

// Nodes are added out of order on purpose. Sorting by number must put video2 before video10, where
// sorting by text would do the opposite.
class V4l2Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    io_.add(camera("/dev/video10", "pci-0000:00:14.0-usb-0:3:1.0-video-index0", "Cam C"));
    io_.add(camera("/dev/video2", "", "Cam B"));
    FakeCamera meta = camera("/dev/video3", "pci-meta", "Cam B");
    // Has the same card name as video2 and a full list of modes, so only the missing capture
    // ability can keep it out of the results.
    meta.capture = false;
    io_.add(meta);
    io_.add(camera("/dev/video0", "pci-0000:00:14.0-usb-0:1:1.0-video-index0", "Cam A"));
  }
  FakeV4l2 io_;
};

TEST_F(V4l2Devices, CaptureNodesSortedByNumberWithStablePaths) {
  // The index is the position among capture nodes, not the node number: video0, video2 and video10
  // become 0, 1 and 2. video2 has no stable link, so its node path stands in as the device path.
  const nlohmann::json devices = orv::mf_capture::device_objects(io_);
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"controls":[],"device_path":"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0",
     "dshow_index":0,"moniker":"v4l2:/dev/video0","name":"Cam A"},
    {"controls":[],"device_path":"/dev/video2","dshow_index":1,"moniker":"v4l2:/dev/video2",
     "name":"Cam B"},
    {"controls":[],"device_path":"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:3:1.0-video-index0",
     "dshow_index":2,"moniker":"v4l2:/dev/video10","name":"Cam C"}])");
  EXPECT_EQ(devices, expected);
  EXPECT_EQ(io_.open_count(), 0);  // every probe closed its node
}

TEST_F(V4l2Devices, ResolutionByIndexAndPath) {
  struct Case {
    int index;
    const char* path;
    const char* node_or_error;
  };
  // A given path overrides the index: index 7 does not exist, yet its path finds video10, and
  // index 0 with the path of video2 gives video2. Paths match regardless of letter case. A path
  // that matches nothing is an error and does not fall back to the index.
  const Case cases[] = {
      {1, "", "/dev/video2"},
      {3, "", "MF_DEVICE_NOT_FOUND"},
      {-1, "", "MF_DEVICE_NOT_FOUND"},
      {7, "/dev/v4l/by-path/PCI-0000:00:14.0-USB-0:3:1.0-video-index0", "/dev/video10"},
      {0, "/dev/video2", "/dev/video2"},
      {0, "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:9:1.0-video-index0", "CAMERA_PATH_NOT_FOUND"},
      {0, "/dev/video3", "CAMERA_PATH_NOT_FOUND"},  // the metadata node is no camera
  };
  for (const Case& c : cases) {
    // Holds either the node or the exception's text, so one comparison serves both kinds of case.
    std::string got;
    try {
      got = orv::mf_capture::resolve_device(io_, c.index, c.path).node;
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.node_or_error) << c.index << " " << c.path;
  }
  // Two devices behind one requested path.
  FakeV4l2 twins;
  // Both entries answer to the same path; the request is refused instead of going to the first of
  // them.
  twins.add(camera("/dev/video0", "", "A"));
  twins.add(camera("/dev/video0", "", "B"));
  EXPECT_EQ(error_of([&] { orv::mf_capture::resolve_device(twins, 0, "/dev/video0"); }),
            "CAMERA_PATH_AMBIGUOUS");
  // With no devices at all, the text still depends on whether the request named a path.
  FakeV4l2 empty;
  EXPECT_EQ(error_of([&] { orv::mf_capture::resolve_device(empty, 0, ""); }), "MF_DEVICE_NOT_FOUND");
  EXPECT_EQ(error_of([&] { orv::mf_capture::resolve_device(empty, 0, "/dev/video0"); }),
            "CAMERA_PATH_NOT_FOUND");
}

TEST_F(V4l2Devices, ModesOnePerFormatAndSizeWithRateRange) {
  orv::capture::CameraBackend::ModeProbe probe;
  ASSERT_TRUE(orv::mf_capture::probe_modes(io_, 0, probe));
  // The rates of one format and size are folded into a range: 30, 15 and 5 become fps_min 5 and
  // fps_max 30. H264 is left out of the list but still counts in types_seen.
  EXPECT_EQ(probe.modes, nlohmann::json::parse(R"([
    {"fourcc":"MJPG","fps_max":30,"fps_min":5,"height":720,"width":1280},
    {"fourcc":"MJPG","fps_max":30,"fps_min":30,"height":480,"width":640},
    {"fourcc":"YUY2","fps_max":10,"fps_min":10,"height":720,"width":1280}])"));
  EXPECT_EQ(probe.pins_seen, 1);
  EXPECT_EQ(probe.types_seen, 4);
  EXPECT_EQ(probe.unknown_timing, 1);  // the H264 size without intervals
  orv::capture::CameraBackend::ModeProbe missing;
  // Index 3 is one past the last, since the metadata node does not count as a camera.
  EXPECT_FALSE(orv::mf_capture::probe_modes(io_, 3, missing));
  EXPECT_EQ(io_.open_count(), 0);
}

// Both JPEG pixel formats share the code MJPG. H264 has a code although neither role's selection
// accepts it.
TEST(V4l2PixelFormats, CaptureCodes) {
  EXPECT_EQ(orv::mf_capture::code_of_pixelformat(V4L2_PIX_FMT_YUYV), "YUY2");
  EXPECT_EQ(orv::mf_capture::code_of_pixelformat(V4L2_PIX_FMT_JPEG), "MJPG");
  EXPECT_EQ(orv::mf_capture::code_of_pixelformat(V4L2_PIX_FMT_BGR24), "RGB3");
  EXPECT_EQ(orv::mf_capture::code_of_pixelformat(V4L2_PIX_FMT_XBGR32), "RGB4");
  EXPECT_EQ(orv::mf_capture::code_of_pixelformat(V4L2_PIX_FMT_H264), "H264");
}

// This machine's /dev, through the process's default back-end.
TEST(V4l2RealDevices, NoCamerasGiveTheEmptyDocuments) {
  struct stat st {};
  if (::stat("/dev/video0", &st) == 0) GTEST_SKIP() << "this machine has a camera node";
  ::unsetenv("ORV_VIRTUAL_CAMERAS");
  // Drops a backend that an earlier test may have set, so the calls below go through the default
  // one.
  orv::capture::set_camera_backend(nullptr);
  EXPECT_TRUE(orv::mf_capture::list_devices(*orv::mf_capture::system_io()).empty());
  // The whole text is compared, so key order and spacing are fixed as well. An empty list is still
  // status OK, while asking for the modes of a camera that does not exist gives UNKNOWN with an
  // error.
  EXPECT_EQ(orv::capture::enumerate_text(),
            R"({"devices":[],"source":"NATIVE_DIRECTSHOW","status":"OK"})");
  EXPECT_EQ(orv::capture::modes_text(0),
            R"({"error":"device not found","index":0,"modes":[],"pins_seen":0,)"
            R"("source":"NATIVE_DIRECTSHOW_CAPABILITIES","status":"UNKNOWN","types_seen":0,)"
            R"("unknown_timing":0})");
}

}  // namespace
