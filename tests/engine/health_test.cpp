/*
 * Checks the health report of a camera: the JSON document made from a slot's fields, the numbers
 * derived from them and the text form. kMembers lists the keys with their JSON types, and
 * expect_members holds a whole report against it, while expect_values compares only the members a
 * test names. HealthOfSlot works on a slot shared by the whole process, so it resets the slot
 * before and after each test. Its tests either write fields under the slot's mutex through set or
 * publish frames at made-up times, and then read the report.
 */
#include "capture/health.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "common/clock.h"

using nlohmann::json;
using orv::capture::CameraSlot;
using orv::capture::FrameTime;
using orv::capture::RetainedFrame;

namespace {

// Every member of the report with its JSON type: i integer, u unsigned integer, n number,
// b bool, s text.
const std::map<std::string, char> kMembers = {
    {"actual_fps", 'n'},
    {"adapter_requested", 's'},
    {"backend", 's'},
    {"brightness_mean", 'n'},
    {"brightness_stddev", 'n'},
    {"capture_api", 's'},
    {"capture_decode_ms", 'n'},
    {"capture_full_check_ms", 'n'},
    {"capture_mode_verified", 'b'},
    {"capture_motion_ms", 'n'},
    {"capture_path", 's'},
    {"capture_processing_frames", 'i'},
    {"capture_uptime_ms", 'n'},
    {"classic_black_reads", 'i'},
    {"classic_capture", 'b'},
    {"classic_histogram_correlation", 'n'},
    {"classic_histogram_reads", 'i'},
    {"classic_startup_ready", 'b'},
    {"codec", 's'},
    {"corrupt_frames", 'i'},
    {"dark_pixel_fraction", 'n'},
    {"delivered", 'i'},
    {"direct_fallback", 's'},
    {"direct_graph", 'b'},
    {"error", 's'},
    {"exposure_lock", 's'},
    {"first_frame_ms", 'n'},
    {"first_visible_frame_ms", 'n'},
    {"format_before_retry", 's'},
    {"format_matches_requested", 'b'},
    {"fps_measurement_ready", 'b'},
    {"fps_samples", 'u'},
    {"fps_window_ms", 'n'},
    {"frame_age_ms", 'n'},
    {"frame_format", 's'},
    {"frames", 'i'},
    {"half_cache_hits", 'i'},
    {"half_decode_calls", 'i'},
    {"half_decode_ms", 'n'},
    {"image_quality", 's'},
    {"latest_frame_number", 'i'},
    {"latest_frame_time_seconds", 'n'},
    {"mean_read_seconds", 'n'},
    {"media_foundation", 'b'},
    {"media_foundation_fallback", 's'},
    {"native_fps", 'n'},
    {"open_ms", 'n'},
    {"opened", 'b'},
    {"padded_frames", 'i'},
    {"paced_frames", 'i'},
    {"quarter_cache_hits", 'i'},
    {"read_failures", 'i'},
    {"recent_fps", 'n'},
    {"reconnecting", 'b'},
    {"reconnects", 'i'},
    {"repaired_frames", 'i'},
    {"reported_fps", 'n'},
    {"reported_height", 'i'},
    {"reported_width", 'i'},
    {"requested_fps", 'n'},
    {"retained_frames", 'u'},
    {"running", 'b'},
    {"sample_to_bgr_frames", 'i'},
    {"sample_to_bgr_mean_ms", 'n'},
    {"startup_histogram", 's'},
    {"startup_histogram_bytes", 'u'},
    {"startup_histogram_ms", 'n'},
    {"startup_replaced_frames", 'i'},
    {"transport_format", 's'},
    {"truncated_frames", 'i'},
    {"turbo", 'b'},
};

// Members that no part of the system measures; present with fixed values.
const json kConstants = {
    {"startup_histogram", "EXACT_BGR_256_SPARSE"},
    {"frame_format", "BGR8"},
    {"turbo", false},
    {"direct_fallback", ""},
    {"truncated_frames", 0},
    {"padded_frames", 0},
    {"capture_motion_ms", 0.0},
    {"capture_full_check_ms", 0.0},
    {"half_decode_ms", 0.0},
};

void expect_members(const json& doc) {
  // ASSERT leaves only this helper; the calling test carries on.
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto& [key, type] : kMembers) expected.push_back(key);
  // Both lists are in ascending order, one from the JSON object and one from the std::map, so a
  // plain comparison reveals a missing as well as an extra member.
  EXPECT_EQ(keys, expected);
  for (const auto& [key, type] : kMembers) {
    // A missing member was already reported by the comparison, and at() would throw for it.
    if (!doc.contains(key)) continue;
    const json& v = doc.at(key);
    switch (type) {
      case 'i':
        // is_number_integer also accepts a value stored as unsigned, so 'i' allows both kinds,
        // while 'u' insists on unsigned.
        EXPECT_TRUE(v.is_number_integer()) << key << " " << v;
        break;
      case 'u':
        EXPECT_TRUE(v.is_number_unsigned()) << key << " " << v;
        break;
      case 'n':
        // A whole value must still be stored as a float: 0.0 passes, an integer 0 does not.
        EXPECT_TRUE(v.is_number_float()) << key << " " << v;
        break;
      case 'b':
        EXPECT_TRUE(v.is_boolean()) << key << " " << v;
        break;
      default:
        EXPECT_TRUE(v.is_string()) << key << " " << v;
    }
  }
}

// Each expected member compared on its own; numbers with a relative tolerance.
void expect_values(const json& doc, const json& expected) {
  for (const auto& [key, want] : expected.items()) {
    // Stops at the first missing member, so the ones after it are not compared.
    ASSERT_TRUE(doc.contains(key)) << key;
    const json& got = doc.at(key);
    // Numbers are compared by value only, so the integer 0 matches 0.0 here; telling the types
    // apart is left to expect_members.
    if (want.is_number() && got.is_number()) {
      const double w = want.get<double>();
      // The max keeps an absolute tolerance of 1e-9 for values up to 1, so that an expected 0 does
      // not demand a tolerance of 0. For 2000 it is 2e-6.
      EXPECT_NEAR(got.get<double>(), w, 1e-9 * std::max(1.0, std::fabs(w))) << key;
    } else {
      // Text and booleans land here, and so does a number facing something else, which then fails.
      EXPECT_EQ(got, want) << key;
    }
  }
}

// Slot 0 as it was constructed, unless an earlier test in this process used it.
bool untouched(CameraSlot& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  // joinable() stays true for a thread that was started and not yet joined, so a slot with
  // leftover threads counts as used.
  return s.generation == 0 && s.processing_frames == 0 && s.open_started_ms == -1.0 &&
         !s.reader_thread.joinable() && !s.startup_thread.joinable();
}

TEST(Health, NeverOpenedCameraReportsNoFrame) {
  CameraSlot& slot = *orv::capture::slot_at(0);
  // Slots live as long as the process, so the result depends on which tests ran before. The test
  // is skipped then and not failed, because a used slot says nothing about a fresh one.
  if (!untouched(slot) || orv::capture::classic_capture_flag() != 1) {
    GTEST_SKIP() << "slot 0 was used earlier in this process";
  }
  const json doc = orv::capture::health_document(0);
  expect_members(doc);
  expect_values(doc, kConstants);
  // -1 stands for "never measured", while counters and rates start at 0. latest_frame_time_seconds
  // is the same -1 in milliseconds divided by 1000, hence -0.001.
  expect_values(doc, {
                         {"image_quality", "NO_FRAME"},
                         {"paced_frames", 0},
                         {"corrupt_frames", 0},
                         {"opened", false},
                         {"running", false},
                         {"frame_age_ms", -1.0},
                         {"open_ms", -1.0},
                         {"first_frame_ms", -1.0},
                         {"first_visible_frame_ms", -1.0},
                         {"capture_uptime_ms", 0.0},
                         {"fps_samples", 0},
                         {"fps_window_ms", 0.0},
                         {"recent_fps", 0.0},
                         {"fps_measurement_ready", false},
                         {"classic_startup_ready", true},
                         {"classic_black_reads", 0},
                         {"classic_histogram_reads", 0},
                         {"classic_histogram_correlation", -1.0},
                         {"adapter_requested", "DIRECTSHOW"},
                         {"classic_capture", true},
                         {"latest_frame_time_seconds", -0.001},
                         {"latest_frame_number", 0},
                         {"brightness_mean", -1.0},
                         {"brightness_stddev", -1.0},
                         {"dark_pixel_fraction", -1.0},
                         {"retained_frames", 0},
                         {"frames", 0},
                         {"delivered", 0},
                         {"mean_read_seconds", 0.0},
                         {"actual_fps", 0.0},
                         {"sample_to_bgr_mean_ms", 0.0},
                         {"startup_histogram_bytes", 0},
                         {"error", ""},
                         {"capture_path", ""},
                         {"media_foundation", false},
                         {"format_matches_requested", false},
                         {"capture_mode_verified", false},
                     });
  const std::string text = orv::capture::health_text(0);
  // Looks at the spelling, which the parsed document cannot show: -1.0 keeps its decimal, and the
  // comma after "fps_samples":0 rules out 0.0.
  for (const char* member : {"\"frame_age_ms\":-1.0", "\"latest_frame_time_seconds\":-0.001",
                             "\"fps_samples\":0,", "\"classic_capture\":true"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member;
  }
}

TEST(Health, CameraOutsideTheThreeSlotsGetsAnEmptyObject) {
  // Covers the first number on each side of the range 0 to 2 and the extremes of int.
  for (int camera : {3, -1, 100, INT_MIN, INT_MAX}) {
    EXPECT_EQ(orv::capture::health_text(camera), "{}") << camera;
  }
  // The document form throws for the same camera number for which the text form gives "{}".
  EXPECT_THROW(orv::capture::health_document(3), std::out_of_range);
}

TEST(Health, ClassicCaptureFollowsTheLibraryFlag) {
  // The exchange returns the old value, which is put back at the end because the flag is shared by
  // the process. A failed EXPECT does not stop the test, so the restore is still reached.
  const std::int32_t previous = orv::capture::exchange_classic_capture(0);
  EXPECT_EQ(orv::capture::health_document(1).at("classic_capture"), false);
  // Any nonzero flag is reported as true, not just 1.
  orv::capture::exchange_classic_capture(7);
  EXPECT_EQ(orv::capture::health_document(1).at("classic_capture"), true);
  orv::capture::exchange_classic_capture(previous);
}

// A slot of its own, reset as by an open and restored afterwards.
class HealthOfSlot : public ::testing::Test {
 protected:
  // Not slot 0, which the never-opened test needs unused.
  static constexpr int kCamera = 1;

  void SetUp() override { reset(); }
  void TearDown() override {
    // Must run before the lock is taken: reset() locks the same mutex, and a std::mutex locked
    // twice by one thread deadlocks. The four fields are then set by hand, because reset() leaves
    // the slot as an open does, for instance with 700 and 30 as the request.
    reset();
    std::lock_guard<std::mutex> lock(slot_.mutex);
    slot_.api_preference = 700;
    slot_.requested_fps = 0.0;
    slot_.classic_startup_ready = true;
    slot_.retain_limit = 20;
  }

  void reset() {
    orv::capture::reset_for_open(slot_, 700, 30);
    std::lock_guard<std::mutex> lock(slot_.mutex);
    // Takes back the start and end of the open, so that a test begins with no open recorded and
    // sets just the times it needs.
    slot_.open_started_ms = -1.0;
    slot_.opened_ms = -1.0;
    slot_.codec.clear();
    slot_.backend.clear();
    slot_.open_parameters.clear();
    slot_.reported_width = slot_.reported_height = 0;
    slot_.reported_fps = 0.0;
    slot_.format_matches_requested = false;
  }

  // Runs the change with the slot's mutex held. The change must therefore not call set or reset,
  // which would lock it a second time.
  void set(const std::function<void(CameraSlot&)>& change) {
    std::lock_guard<std::mutex> lock(slot_.mutex);
    change(slot_);
  }

  static json doc() { return orv::capture::health_document(kCamera); }

  // A reference to the shared slot and not a copy, so what a test writes outlives the fixture
  // unless TearDown clears it.
  CameraSlot& slot_ = *orv::capture::slot_at(kCamera);
};

TEST_F(HealthOfSlot, EveryFieldReachesItsMember) {
  // Whole milliseconds keep sums and differences such as base + 2400 exact. Ten seconds back puts
  // every time used here in the past.
  const double base = std::floor(orv::classic::monotonic_ms()) - 10000.0;
  set([base](CameraSlot& s) {
    // The fields get values that differ from the empty ones after a reset, so a member not
    // connected to its field would still show the old value.
    s.api_preference = 1400;
    s.capture_path = "MEDIA_FOUNDATION";
    s.codec = "MJPG";
    s.backend = "MSMF";
    s.format_matches_requested = true;
    s.open_parameters = "LEGACY_OPEN_PARAMETERS";
    s.exposure_lock = "LOCKED";
    s.media_foundation_fallback = "MF_SAMPLE_TIMEOUT";
    s.error = "CAMERA_STARTUP_CHECK_FAILED: x";
    s.opened = true;
    s.running = true;
    s.direct_graph = true;
    s.reconnecting = true;
    s.reconnects = 2;
    s.repaired_frames = 6;
    s.paced_frames = 8;  // frames a virtual camera's reader skipped
    s.read_failures = 7;
    s.native_fps = 29.97;
    s.reported_width = 640;
    s.reported_height = 480;
    s.reported_fps = 25.0;
    s.requested_fps = 30.0;
    s.open_started_ms = base;
    s.opened_ms = base + 250.0;
    s.first_frame_time_ms = base + 400.0;
    s.first_visible_frame_time_ms = base + 500.0;
    s.latest_frame_time_ms = base + 2400.0;
    s.latest_frame_number = 61;
    s.taken_frame_number = 17;
    s.read_frames = 61;
    s.read_ms_total = 122.0;
    s.processing_frames = 9;
    s.processing_ms = 4.5;
    s.sample_to_bgr_ms_total = 6.0;
    s.sample_to_bgr_frames = 4;
    s.half_decode_calls = 3;
    s.half_cache_hits = 4;
    s.quarter_cache_hits = 5;
    s.startup_histogram_ms = 12.5;
    s.startup_histogram_bytes = std::uint64_t{1} << 33;  // beyond 32 bits
    s.startup_replaced_frames = 3;
    s.classic_black_reads = 4;
    s.classic_histogram_reads = 5;
    s.classic_histogram_correlation = 0.25;
    s.classic_startup_ready = false;
    s.brightness_mean = 40.0;
    s.brightness_stddev = 7.0;
    s.dark_pixel_fraction = 0.2;
    // Three entries cover frame numbers 1 to 61 in 2000 ms, which is 60 frames in 2 s. They also
    // just meet what fps_measurement_ready asks for.
    s.capture_times = {FrameTime{1, base + 400.0}, FrameTime{31, base + 1400.0},
                       FrameTime{61, base + 2400.0}};
    s.retained = {RetainedFrame{60, cv::Mat(2, 2, CV_8UC3), cv::Mat()},
                  RetainedFrame{61, cv::Mat(2, 2, CV_8UC3), cv::Mat()}};
  });
  ::testing::internal::CaptureStderr();
  // Each note counts as one damaged picture, which makes corrupt_frames 3. Whatever the calls
  // write to stderr is captured and dropped.
  for (int i = 0; i < 3; ++i) slot_.damaged_notes.note("Corrupt JPEG data: premature end of data segment", base);
  ::testing::internal::GetCapturedStderr();
  const json d = doc();
  expect_members(d);
  expect_values(d, kConstants);
  // The durations count from open_started_ms: opened at base + 250 gives 250, the first frame 400,
  // the first visible one 500. The mean conversion time is 6 ms over 4 frames, 1.5 ms.
  // mean_read_seconds and latest_frame_time_seconds are in seconds, although their fields hold
  // milliseconds.
  expect_values(d, {
                       {"paced_frames", 8},
                       {"adapter_requested", "MEDIA_FOUNDATION"},
                       {"capture_api", "MEDIA_FOUNDATION"},
                       {"capture_path", "MEDIA_FOUNDATION"},
                       {"media_foundation", true},
                       {"codec", "MJPG"},
                       {"transport_format", "MJPG"},
                       {"backend", "MSMF"},
                       {"format_matches_requested", true},
                       {"capture_mode_verified", true},
                       {"format_before_retry", "LEGACY_OPEN_PARAMETERS"},
                       {"exposure_lock", "LOCKED"},
                       {"media_foundation_fallback", "MF_SAMPLE_TIMEOUT"},
                       {"error", "CAMERA_STARTUP_CHECK_FAILED: x"},
                       {"opened", true},
                       {"running", true},
                       {"direct_graph", true},
                       {"reconnecting", true},
                       {"reconnects", 2},
                       {"repaired_frames", 6},
                       {"read_failures", 7},
                       {"native_fps", 29.97},
                       {"reported_width", 640},
                       {"reported_height", 480},
                       {"reported_fps", 25.0},
                       {"requested_fps", 30.0},
                       {"open_ms", 250.0},
                       {"first_frame_ms", 400.0},
                       {"first_visible_frame_ms", 500.0},
                       {"latest_frame_time_seconds", (base + 2400.0) / 1000.0},
                       {"latest_frame_number", 61},
                       {"delivered", 17},
                       {"frames", 61},
                       {"mean_read_seconds", 0.002},  // 122 ms over 61 frames
                       {"actual_fps", 30.0},          // 60 intervals in 2 s
                       {"capture_processing_frames", 9},
                       {"capture_decode_ms", 4.5},
                       {"sample_to_bgr_mean_ms", 1.5},
                       {"sample_to_bgr_frames", 4},
                       {"half_decode_calls", 3},
                       {"half_cache_hits", 4},
                       {"quarter_cache_hits", 5},
                       {"startup_histogram_ms", 12.5},
                       {"startup_replaced_frames", 3},
                       {"classic_black_reads", 4},
                       {"classic_histogram_reads", 5},
                       {"classic_histogram_correlation", 0.25},
                       {"classic_startup_ready", false},
                       {"brightness_mean", 40.0},
                       {"brightness_stddev", 7.0},
                       {"dark_pixel_fraction", 0.2},
                       {"image_quality", "FRAME_AVAILABLE"},
                       {"recent_fps", 30.0},  // 60 frame numbers in 2000 ms
                       {"fps_window_ms", 2000.0},
                       {"fps_samples", 3},
                       {"fps_measurement_ready", true},
                       {"retained_frames", 2},
                       {"corrupt_frames", 3},  // the pictures that arrived damaged
                   });
  // Compared exactly and on its own: at 2^33 the relative tolerance of expect_values would let the
  // value be off by 8.
  EXPECT_EQ(d.at("startup_histogram_bytes").get<std::uint64_t>(), std::uint64_t{1} << 33);
}

TEST_F(HealthOfSlot, DerivedMembersFollowTheirGuards) {
  const double b = std::floor(orv::classic::monotonic_ms()) - 10000.0;
  // Each change is applied to a freshly reset slot, so a row sets only the fields its rule depends
  // on and names only the members it is about.
  struct Case {
    const char* what;
    std::function<void(CameraSlot&)> change;
    json expected;
  };
  const Case cases[] = {
      {"no capture times",
       [](CameraSlot&) {},
       {{"recent_fps", 0.0}, {"fps_window_ms", 0.0}, {"fps_samples", 0}}},
      {"one capture time",
       [b](CameraSlot& s) {
         s.capture_times = {FrameTime{1, b}};
       },
       {{"recent_fps", 0.0}, {"fps_window_ms", 0.0}, {"fps_samples", 1}}},
      {"two capture times at once",
       [b](CameraSlot& s) {
         // The span is 0, so the rate has to be guarded against a division by zero, although both
         // entries count as samples.
         s.capture_times = {FrameTime{1, b}, FrameTime{2, b}};
       },
       {{"recent_fps", 0.0}, {"fps_window_ms", 0.0}, {"fps_samples", 2}}},
      {"rate from numbers, not entries",
       [b](CameraSlot& s) {
         // Frame numbers 1 to 4 are three frames in 100 ms, 30 a second. Counting the two entries
         // as one interval would give 10.
         s.capture_times = {FrameTime{1, b}, FrameTime{4, b + 100.0}};
       },
       {{"recent_fps", 30.0}, {"fps_window_ms", 100.0}, {"fps_samples", 2}}},
      {"measurement ready at 2000 ms, window 1000 ms, 3 samples",
       [b](CameraSlot& s) {
         // Sits exactly on all three limits: 2000 ms since the first frame, a window of 1000 ms
         // and three samples. The rate is (60 - 30) frames in 1 s.
         s.first_frame_time_ms = b;
         s.latest_frame_time_ms = b + 2000.0;
         s.capture_times = {FrameTime{30, b + 1000.0}, FrameTime{45, b + 1500.0},
                            FrameTime{60, b + 2000.0}};
       },
       {{"fps_measurement_ready", true}, {"recent_fps", 30.0}}},
      {"not ready before 2000 ms",
       [b](CameraSlot& s) {
         // Only the time since the first frame falls short, by half a millisecond. The window is
         // 1099.5 ms and there are three samples.
         s.first_frame_time_ms = b;
         s.latest_frame_time_ms = b + 1999.5;
         s.capture_times = {FrameTime{30, b + 900.0}, FrameTime{45, b + 1500.0},
                            FrameTime{60, b + 1999.5}};
       },
       {{"fps_measurement_ready", false}}},
      {"not ready with a window under 1000 ms",
       [b](CameraSlot& s) {
         // Here the window alone is too short: 3000 - 2001 = 999 ms, with 3000 ms since the first
         // frame.
         s.first_frame_time_ms = b;
         s.latest_frame_time_ms = b + 3000.0;
         s.capture_times = {FrameTime{70, b + 2001.0}, FrameTime{80, b + 2500.0},
                            FrameTime{90, b + 3000.0}};
       },
       {{"fps_measurement_ready", false}, {"fps_window_ms", 999.0}}},
      {"not ready with two samples",
       [b](CameraSlot& s) {
         // 3000 ms since the first frame and a window of 2000 ms are enough; only the third sample
         // is lacking.
         s.first_frame_time_ms = b;
         s.latest_frame_time_ms = b + 3000.0;
         s.capture_times = {FrameTime{30, b + 1000.0}, FrameTime{90, b + 3000.0}};
       },
       {{"fps_measurement_ready", false}, {"fps_samples", 2}}},
      {"no open start: durations from the open are -1, the visible frame is not guarded",
       [b](CameraSlot& s) {
         // open_started_ms is still -1 from reset(). The visible frame's duration is b + 20 - (-1)
         // = b + 21.
         s.opened_ms = b;
         s.first_frame_time_ms = b + 10.0;
         s.first_visible_frame_time_ms = b + 20.0;
       },
       {{"open_ms", -1.0},
        {"first_frame_ms", -1.0},
        {"first_visible_frame_ms", b + 21.0},
        {"capture_uptime_ms", 0.0}}},
      {"not yet opened",
       [b](CameraSlot& s) {
         // opened_ms is still -1, so no open duration can be given though the start is known. The
         // visible frame came at the very start, which makes 0 a real duration and not a missing
         // one.
         s.open_started_ms = b;
         s.first_visible_frame_time_ms = b;
       },
       {{"open_ms", -1.0}, {"first_frame_ms", -1.0}, {"first_visible_frame_ms", 0.0}}},
      {"one frame: no rate",
       [b](CameraSlot& s) {
         // A rate needs an interval between two frames, but the mean read time is defined for one:
         // 3 ms over 1 frame is 0.003 s.
         s.read_frames = 1;
         s.read_ms_total = 3.0;
         s.first_frame_time_ms = s.latest_frame_time_ms = b;
       },
       {{"actual_fps", 0.0}, {"mean_read_seconds", 0.003}}},
      {"frames without a time span: no rate",
       [b](CameraSlot& s) {
         // Five frames with the same first and last time would divide by a span of 0.
         s.read_frames = 5;
         s.first_frame_time_ms = s.latest_frame_time_ms = b;
       },
       {{"actual_fps", 0.0}, {"mean_read_seconds", 0.0}}},
      {"no frames read: no means",
       [](CameraSlot& s) { s.sample_to_bgr_ms_total = 5.0; },
       {{"mean_read_seconds", 0.0}, {"sample_to_bgr_mean_ms", 0.0}}},
      {"DirectShow asked for, a different path delivers",
       [](CameraSlot& s) {
         s.api_preference = 700;
         s.capture_path = "DIRECTSHOW";
       },
       {{"adapter_requested", "DIRECTSHOW"}, {"media_foundation", false}}},
      {"any other interface counts as DirectShow",
       [](CameraSlot& s) { s.api_preference = 0; },
       {{"adapter_requested", "DIRECTSHOW"}}},
      {"negotiated format differs from the request",
       [](CameraSlot& s) {
         // capture_mode_verified goes with format_matches_requested, and the codec appears under
         // two names, so each pair has to change together.
         s.codec = "YUY2";
         s.format_matches_requested = false;
       },
       {{"format_matches_requested", false},
        {"capture_mode_verified", false},
        {"codec", "YUY2"},
        {"transport_format", "YUY2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the fields set by earlier rows would leak into the next one.
    reset();
    set(c.change);
    const json d = doc();
    // The types are checked for each row too, so a guard that returned an integer 0 in place of
    // 0.0 would be caught.
    expect_members(d);
    expect_values(d, c.expected);
  }
}

TEST_F(HealthOfSlot, ImageQualityFromMeanAndDarkShare) {
  // A negative mean means no frame, whatever the dark share says. DARK_FRAME needs a mean below 12
  // and a dark share above 0.9, both strict: 11.9 with 0.91 is dark, while 11.9 with exactly 0.9
  // or a mean of exactly 12 is not.
  const struct {
    double mean, dark;
    const char* quality;
  } cases[] = {
      {-1.0, -1.0, "NO_FRAME"},      {-0.5, 1.0, "NO_FRAME"},        {0.0, 1.0, "DARK_FRAME"},
      {11.9, 0.91, "DARK_FRAME"},    {11.9, 0.9, "FRAME_AVAILABLE"}, {12.0, 1.0, "FRAME_AVAILABLE"},
      {0.0, 0.5, "FRAME_AVAILABLE"},
  };
  for (const auto& c : cases) {
    set([&c](CameraSlot& s) {
      s.brightness_mean = c.mean;
      s.dark_pixel_fraction = c.dark;
    });
    EXPECT_EQ(doc().at("image_quality"), c.quality) << c.mean << " " << c.dark;
  }
}

TEST_F(HealthOfSlot, AgesUseTheEngineClock) {
  const double now = orv::classic::monotonic_ms();
  // A time in the future gives an age of 0 and not a negative one. A frame time of -1 or 0 counts
  // as no frame, with an age of -1, whereas the uptime is 0 in each of the unmeasured rows.
  const struct {
    const char* what;
    double open_started, latest;
    bool measured;  // ages are now - time; otherwise the guard values below
    double uptime, age;
  } cases[] = {
      {"in the past", now - 5000.0, now - 1000.0, true, 0.0, 0.0},
      {"in the future", now + 60000.0, now + 60000.0, false, 0.0, 0.0},
      {"never", -1.0, -1.0, false, 0.0, -1.0},
      {"frozen clock", 0.0, 0.0, false, 0.0, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set([&c](CameraSlot& s) {
      s.open_started_ms = c.open_started;
      s.latest_frame_time_ms = c.latest;
    });
    // The clock runs on while the report is made, so the report's own "now" can only be pinned
    // between a reading before and one after the call.
    const double before = orv::classic::monotonic_ms();
    const json d = doc();
    const double after = orv::classic::monotonic_ms();
    const double uptime = d.at("capture_uptime_ms").get<double>();
    const double age = d.at("frame_age_ms").get<double>();
    if (c.measured) {
      EXPECT_GE(uptime, before - c.open_started);
      EXPECT_LE(uptime, after - c.open_started);
      EXPECT_GE(age, before - c.latest);
      EXPECT_LE(age, after - c.latest);
    } else {
      // The guard values do not depend on the clock and can be compared exactly.
      EXPECT_EQ(uptime, c.uptime);
      EXPECT_EQ(age, c.age);
    }
  }
}

// Frames published through the slot, at synthetic capture times.
TEST_F(HealthOfSlot, ThirtyFramesASecondForTwoSeconds) {
  const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar(100, 100, 100));
  // Three seconds back leaves room for the 2197.8 ms of frames, so none is published with a time
  // still to come.
  const double t0 = orv::classic::monotonic_ms() - 3000.0;
  for (int i = 0; i <= 66; ++i) {  // 66 × 33.3 ms = 2197.8 ms
    const double t = t0 + i * 33.3;
    slot_.publish_frame(frame, t, t);
    // 60 × 33.3 ms = 1998 ms is short of two seconds; 61 × 33.3 ms = 2031.3 ms is not.
    ASSERT_EQ(doc().at("fps_measurement_ready"), i >= 61) << i;
  }
  // The report after the last frame: two rates are checked, recent_fps over the kept times and
  // actual_fps over all 67 frames.
  const json d = doc();
  // Kept: the frames at most 2000 ms older than the newest, i.e. 6..66.
  EXPECT_EQ(d.at("fps_samples"), 61);
  // 61 kept times enclose 60 intervals, 1998 ms.
  EXPECT_NEAR(d.at("fps_window_ms").get<double>(), 60 * 33.3, 1e-6);
  EXPECT_LT(d.at("fps_window_ms").get<double>(), 2000.0);
  // 1000 / 33.3 is about 30.03, which the tolerance of 0.1 allows for.
  EXPECT_NEAR(d.at("recent_fps").get<double>(), 30.0, 0.1);
  EXPECT_NEAR(d.at("actual_fps").get<double>(), 30.0, 0.1);
  // Frame numbers start at 1, so the frame with i = 66 has number 67.
  EXPECT_EQ(d.at("latest_frame_number"), 67);
  EXPECT_EQ(d.at("frames"), 67);
  EXPECT_NEAR(d.at("latest_frame_time_seconds").get<double>(), (t0 + 66 * 33.3) / 1000.0, 1e-9);
  EXPECT_EQ(d.at("first_frame_ms"), -1.0);  // no open start recorded
  EXPECT_EQ(d.at("image_quality"), "FRAME_AVAILABLE");
  EXPECT_EQ(d.at("retained_frames"), 2);  // the limit after an open
}

TEST_F(HealthOfSlot, CaptureTimesAreCappedAtFiveHundredFramesASecond) {
  const cv::Mat frame(4, 4, CV_8UC3, cv::Scalar(60, 60, 60));
  const double t0 = orv::classic::monotonic_ms() - 5000.0;
  // 600 frames 2 ms apart span about 1.2 s, less than the 2000 ms for which times are kept. Age
  // alone would drop none of them, so only the cap on the count can hold the list at 241.
  for (int n = 1; n <= 600; ++n) {
    const double t = t0 + n * 2.0;
    slot_.publish_frame(frame, t, t);
    ASSERT_EQ(doc().at("fps_samples").get<std::uint64_t>(),
              static_cast<std::uint64_t>(std::min(n, 241)))
        << n;
    // Looks at the list itself and not only at the reported count. The lock is released at the end
    // of each round, before the next publish_frame.
    std::lock_guard<std::mutex> lock(slot_.mutex);
    ASSERT_LE(slot_.capture_times.size(), 241u);
  }
  const json d = doc();
  EXPECT_NEAR(d.at("fps_window_ms").get<double>(), 480.0, 1e-6);  // 240 intervals of 2 ms
  EXPECT_NEAR(d.at("recent_fps").get<double>(), 500.0, 1e-6);
}

TEST_F(HealthOfSlot, DarkFramesAreReportedFromThePublishedBrightness) {
  // 48 × 64 frames; the quarter-size motion image has 12 × 16 pixels, one row per band of four
  // frame rows, so `lit_bands` of the 12 rows carry `lit` and the rest `base`.
  const struct {
    // With a base of 0 the mean is lit * lit_bands / 12. One band of 100 gives 8.3 with 11/12 =
    // 0.917 dark, which passes both limits. Two bands of 50 have the same mean, but only 10/12 =
    // 0.833 of the pixels are dark. One band of 255 has the dark share but a mean of 21.25. The
    // uniform rows put the limit for a dark pixel between 10 and 11.
    const char* what;
    int base, lit_bands, lit;
    double mean, dark;
    const char* quality;
  } cases[] = {
      {"black", 0, 0, 0, 0.0, 1.0, "DARK_FRAME"},
      {"uniform 10 counts as dark", 10, 0, 0, 10.0, 1.0, "DARK_FRAME"},
      {"uniform 11 is dim, not dark", 11, 0, 0, 11.0, 0.0, "FRAME_AVAILABLE"},
      {"one band of 100", 0, 1, 100, 100.0 / 12, 11.0 / 12, "DARK_FRAME"},
      {"two bands of 50: dim but not dark enough", 0, 2, 50, 100.0 / 12, 10.0 / 12,
       "FRAME_AVAILABLE"},
      {"one band of 255: dark enough but bright", 0, 1, 255, 255.0 / 12, 11.0 / 12,
       "FRAME_AVAILABLE"},
      {"uniform 12", 12, 0, 0, 12.0, 0.0, "FRAME_AVAILABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(c.base));
    // One band is four frame rows. With lit_bands at 0 the range is empty and the frame stays
    // uniform.
    frame.rowRange(0, 4 * c.lit_bands).setTo(cv::Scalar::all(c.lit));
    const double t = orv::classic::monotonic_ms();
    slot_.publish_frame(frame, t, t);
    // The slot is not reset between the rows, so the report has to follow the newest frame and not
    // an average over several.
    const json d = doc();
    EXPECT_NEAR(d.at("brightness_mean").get<double>(), c.mean, 1e-9);
    EXPECT_NEAR(d.at("dark_pixel_fraction").get<double>(), c.dark, 1e-12);
    EXPECT_EQ(d.at("image_quality"), c.quality);
  }
}

TEST_F(HealthOfSlot, TextIsCompactJsonWithAscendingKeys) {
  const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar(30, 60, 90));
  const double t = orv::classic::monotonic_ms();
  slot_.publish_frame(frame, t, t);
  set([](CameraSlot& s) {
    s.exposure_lock = "Belichtung_gesperrt_\xc3\xbc";  // valid UTF-8
    // The literal is split because a hex escape takes in every hex digit that follows: in
    // "\xffbyte" the b would become part of the escape.
    s.error = std::string(
        "bad\xff"
        "byte");  // invalid UTF-8
  });
  const std::string text = orv::capture::health_text(kCamera);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Holds only as long as neither the texts set above nor the fixed values contain a blank.
  EXPECT_EQ(text.find(' '), std::string::npos);  // no value of this slot holds a space
  std::size_t previous = 0;
  for (const auto& [key, type] : kMembers) {  // std::map: ascending byte order
    // The quotes and the colon keep a key from being found inside a longer one, such as "frames"
    // in "paced_frames".
    const std::size_t at = text.find("\"" + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    // Keys that were out of order would make a position fall back behind the previous one.
    EXPECT_GE(at, previous) << key;
    previous = at;
  }
  EXPECT_NE(text.find("Belichtung_gesperrt_\xc3\xbc"), std::string::npos);
  // EF BF BD is the replacement character U+FFFD. It takes the place of the byte FF, where the
  // JSON library's default for invalid UTF-8 is to throw, and the text around it survives.
  EXPECT_NE(text.find("bad\xef\xbf\xbd"
                      "byte"),
            std::string::npos);
  EXPECT_NE(text.find("\"capture_motion_ms\":0.0,"), std::string::npos);
  // Parsing the text back shows that the types survive as well: floats are written with a decimal,
  // and whole numbers from 0 up are read back as unsigned, which both 'u' and 'i' accept.
  expect_members(json::parse(text));
}

}  // namespace
