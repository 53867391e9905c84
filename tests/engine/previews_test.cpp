// The runtime's previews and the board-view exports, with the camera slots fed by the test and
// boards rendered by boardsim.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "common/clock.h"
#include "engine/board_view_check.h"
#include "engine/fed_slots.h"
#include "runtime/previews.h"
#include "runtime/runtime.h"
#include "test_support.h"

using nlohmann::json;
using namespace orv;
namespace sim = orv::boardsim;

namespace {

// Both sizes divide by 4, so the quarter preview is exactly 320 x 180. The limits tested below (no
// width over 1280, -2 for 721 rows) also rest on this frame size.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// cv::Matx keeps its nine values row after row, so copying val in order gives the layout the
// exports take as a plain double pointer.
std::vector<double> row_major(const cv::Matx33d& m) { return {m.val, m.val + 9}; }

using orv::testing::matrix_json;

// Empty boards as the three cameras see them, rendered once per process.
struct Boards {
  std::array<sim::SimCamera, 3> cameras;
  std::array<cv::Mat, 3> frames;
  // The cameras must be set before the loop, since each frame is rendered from the camera with the
  // same index.
  explicit Boards(bool distortion) {
    cameras = sim::default_cameras(kWidth, kHeight, distortion, 4);
    for (std::size_t c = 0; c < 3; ++c) frames[c] = sim::render_view(cameras[c], {}, {});
  }
};

// Rendered at the first call and kept until the process ends. The tests share these frames, and a
// cv::Mat copy shares its pixels, so a test that wants to change one must clone it first.
const Boards& plain_boards() {
  static const Boards boards(false);
  return boards;
}
const Boards& distorted_boards() {
  static const Boards boards(true);
  return boards;
}

// A preview needs two steps here: publish puts a frame in the camera's slot, and keep_newest then
// copies that frame, its number and its time into r_, where the previews look for them. With the
// second step left out, r_ still describes an earlier frame or none.
class Previews : public orv::testing::FedSlots {
 protected:
  Previews() : FedSlots(kWidth, kHeight) {}
  // CodesOfEveryPreview also calls this by hand, once per case and preview, so it has to work
  // repeatedly on the same fixture object.
  void SetUp() override {
    FedSlots::SetUp();
    // The runtime's previews judge ages by the runtime's clock, here the test's, set to the
    // library clock once; the capture exports' own half-second rule uses the library clock
    // itself. At 1 frame/s a frame stays fresh for 2.5 s: the renders between publishing a
    // frame and taking its preview are slow in sanitizer builds.
    now_s = runtime::now_seconds();
    r_->measured_fps.store(1.0);
  }

  // Publishes a frame captured `age` seconds ago; returns its number.
  static int publish(int c, const cv::Mat& frame, double age = 0.0) {
    // The slot gets its own pixels through clone, so later changes to the caller's Mat do not
    // reach it. A negative age moves the capture time into the future: -3600 gives now + 3600 s.
    publish_frame_at(c, frame.clone(), runtime::now_seconds() - age);
    // The number is read in a second step, under the slot's mutex. It belongs to the frame just
    // published as long as nothing else publishes to this camera in between.
    std::lock_guard<std::mutex> lock(capture::slot_at(c)->mutex);
    return capture::slot_at(c)->latest_frame_number;
  }
  // A frame for the capture exports, which refuse frames older than half a second by the
  // library's own clock: stamped an hour ahead of it, so that however slowly the test runs
  // (a sanitizer build on a busy machine) the frame cannot grow too old before the call.
  static int publish_for_export(int c, const cv::Mat& frame) { return publish(c, frame, -3600.0); }

  // What a poll keeps of the slot's newest frame.
  void keep_newest(int c) {
    cv::Mat frame, motion;
    int number = 0;
    double time = 0;
    ASSERT_EQ(capture::snapshot(c, 0, &frame, &motion, &number, &time), 1);
    const auto i = static_cast<std::size_t>(c);
    // Number, time and both pictures have to come from the same snapshot: the previews answer -2
    // for number 0 or for a capture time that is too old, whatever the pictures hold.
    r_->frame_numbers[i] = number;
    r_->capture_times[i] = time;
    r_->full_frames[i] = frame;
    r_->reduced_frames[i] = motion;
  }

};

// A frame whose three channels differ everywhere, so that a swapped channel order shows.
cv::Mat pattern_frame() {
  cv::Mat frame(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 251), static_cast<uchar>(y % 241),
                                            static_cast<uchar>(200 - (x + y) % 97));
    }
  }
  return frame;
}

cv::Mat rgb_of(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// The bytes are compared as one run from a.data, which holds only for a continuous Mat. The size
// test comes before std::equal so that neither buffer is read past its end.
bool same(const cv::Mat& a, const std::vector<std::uint8_t>& bytes) {
  return a.isContinuous() && a.total() * a.elemSize() == bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), a.data);
}

enum class Kind { Quarter, Full, Scaled, Board };

// The defaults let {Kind::Quarter} and {Kind::Full} stand without sizes, as their output size
// follows from the frame. For a board, width is the side of the square and height stays unused.
struct Request {
  Kind kind;
  int width = 0;  // scaled: width, board: size
  int height = 0;
};

// Gives the four preview functions one signature, so that the table tests can loop over them.
int take(runtime::Runtime& r, const Request& q, int camera, void* dst, std::size_t len) {
  switch (q.kind) {
    case Kind::Quarter:
      return runtime::runtime_preview(r, camera, dst, len);
    case Kind::Full:
      return runtime::runtime_full_preview(r, camera, dst, len);
    case Kind::Scaled:
      return runtime::runtime_scaled_preview(r, camera, q.width, q.height, dst, len);
    case Kind::Board:
      return runtime::runtime_board_preview(r, camera, q.width, dst, len);
  }
  // Reached only by a value outside the enum. The tests expect 1, -1, -2 or -3 from take, so a 0
  // would show as a failure.
  return 0;
}

// Exact byte count at three bytes per pixel: a quarter is 320 * 180 * 3 = 172800, a board of 400
// is 400 * 400 * 3 = 480000. The cast on the first factor makes the whole product a std::size_t.
std::size_t length_of(const Request& q) {
  switch (q.kind) {
    case Kind::Quarter:
      return static_cast<std::size_t>(kWidth / 4) * (kHeight / 4) * 3;
    case Kind::Full:
      return static_cast<std::size_t>(kWidth) * kHeight * 3;
    case Kind::Scaled:
      return static_cast<std::size_t>(q.width) * q.height * 3;
    case Kind::Board:
      return static_cast<std::size_t>(q.width) * q.width * 3;
  }
  return 0;
}

// Runs eleven situations against all four previews. Each pair starts from a setting in which every
// preview succeeds, and the case then spoils one thing, so the code returned can be traced to that
// change.
TEST_F(Previews, CodesOfEveryPreview) {
  const Request all[] = {{Kind::Quarter}, {Kind::Full}, {Kind::Scaled, 640, 360}, {Kind::Board, 400}};
  struct Case {
    const char* name;
    // The arguments are references, so a case can alter the runtime as well as the length, camera
    // or buffer that the call will use.
    std::function<void(runtime::Runtime&, std::size_t& len, int& camera, bool& null_dst)> setup;
    // Expected codes in the order of Kind; the conditional further down picks the column.
    int quarter, full, scaled, board;
  };
  const std::vector<Case> cases = {
      {"written", [](runtime::Runtime&, std::size_t&, int&, bool&) {}, 1, 1, 1, 1},
      {"no buffer", [](runtime::Runtime&, std::size_t&, int&, bool& null_dst) { null_dst = true; }, -1, -1, -1, -1},
      {"camera 3", [](runtime::Runtime&, std::size_t&, int& camera, bool&) { camera = 3; }, -1, -1, -1, -1},
      {"camera -1", [](runtime::Runtime&, std::size_t&, int& camera, bool&) { camera = -1; }, -1, -1, -1, -1},
      {"not running", [](runtime::Runtime& r, std::size_t&, int&, bool&) { r.running = false; }, -2, -2, -2, -2},
      {"no frame yet", [](runtime::Runtime& r, std::size_t&, int&, bool&) { r.frame_numbers[1] = 0; }, -2, -2, -2, -2},
      {"frame too old",
       [](runtime::Runtime& r, std::size_t&, int&, bool&) { r.capture_times[1] = r.clock() - r.stale_limit() - 0.1; },
       -2, -2, -2, -2},
      // Three pixels more than the image: the size check answers, for the scaled and board
      // previews as a bad argument.
      {"buffer size mismatch", [](runtime::Runtime&, std::size_t& len, int&, bool&) { len += 3; }, -2, -2, -1, -1},
      {"frame left the slot",
       [](runtime::Runtime&, std::size_t&, int&, bool&) {
         // Three newer frames are enough to push the kept number out of the slot. The previews
         // that need the full frame then answer -3, while the quarter preview still succeeds from
         // the reduced frame kept in r_.
         for (int i = 0; i < 3; ++i) publish(1, plain_boards().frames[1]);
       },
       1, -3, -3, -3},
      {"no calibrations", [](runtime::Runtime& r, std::size_t&, int&, bool&) { r.config.erase("calibrations"); }, 1, 1, 1, -2},
      {"two calibrations",
       [](runtime::Runtime& r, std::size_t&, int&, bool&) { r.config["calibrations"].erase(2); }, 1, 1, 1, -2},
  };
  for (const Case& c : cases) {
    for (const Request& q : all) {
      SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(static_cast<int>(q.kind)));
      // Starts each pair afresh, since the previous case may have stopped the runtime, damaged its
      // config or changed its kept frame data.
      SetUp();
      publish(1, plain_boards().frames[1]);
      keep_newest(1);
      // Three matrices are needed even though only camera 1 is asked for: the board preview
      // answers -2 when one of them is erased.
      r_->config = {{"calibrations", {matrix_json(sim::board_to_image(plain_boards().cameras[0])),
                                      matrix_json(sim::board_to_image(plain_boards().cameras[1])),
                                      matrix_json(sim::board_to_image(plain_boards().cameras[2]))}}};
      std::size_t len = length_of(q);
      int camera = 1;
      bool null_dst = false;
      // Has to run before dst is allocated: a case may change len, and the buffer must really hold
      // the length that is passed on.
      c.setup(*r_, len, camera, null_dst);
      // The 16 bytes beyond len are part of the check on failure codes, so a stray write just past
      // the stated length would be seen too.
      std::vector<std::uint8_t> dst(len + 16, 0xA5);
      const int expected = q.kind == Kind::Quarter ? c.quarter
                           : q.kind == Kind::Full  ? c.full
                           : q.kind == Kind::Scaled ? c.scaled
                                                    : c.board;
      EXPECT_EQ(take(*r_, q, camera, null_dst ? nullptr : dst.data(), len), expected);
      if (expected != 1) {
        // Nothing is written on a failure code.
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 0xA5; }));
      }
    }
  }
}

// Tries values on both sides of the limits: scaled previews take 1 to 1280 by 1 to 960, boards 120
// to 720. Outside them the code is -1; a size within the limits but larger than the frame, such as
// 1200 x 721, gives -2.
TEST_F(Previews, ArgumentLimitsOfScaledAndBoardPreviews) {
  // Only camera 0 has a real matrix. The two empty arrays fill the places of the others, and
  // camera 0's board preview still works, so the content of another camera's entry does not matter
  // to it.
  r_->config = {{"calibrations", json::array({matrix_json(sim::board_to_image(plain_boards().cameras[0])),
                                              json::array(), json::array()})}};
  struct Case {
    Request q;
    int code;
  };
  const Case cases[] = {
      {{Kind::Scaled, 0, 10}, -1},     {{Kind::Scaled, 1281, 10}, -1}, {{Kind::Scaled, 10, 961}, -1},
      {{Kind::Scaled, 10, 0}, -1},     {{Kind::Scaled, 1, 1}, 1},      {{Kind::Scaled, 1280, 720}, 1},
      {{Kind::Scaled, 1280, 960}, -2},  // no upscaling from 1280 x 720
      {{Kind::Scaled, 1200, 721}, -2}, {{Kind::Board, 119}, -1},       {{Kind::Board, 721}, -1},
      {{Kind::Board, 120}, 1},         {{Kind::Board, 720}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.q.width) + "x" + std::to_string(c.q.height));
    publish(0, plain_boards().frames[0]);  // fresh for every case: a preview refuses old frames
    keep_newest(0);
    // The buffer has exactly the length the request calls for, so a refusal comes from the
    // dimensions and not from the size check.
    std::vector<std::uint8_t> dst(length_of(c.q));
    EXPECT_EQ(take(*r_, c.q, 0, dst.data(), dst.size()), c.code);
  }
}

TEST_F(Previews, PixelsAreTheFramesInRgb) {
  const cv::Mat frame = pattern_frame();
  publish(2, frame);
  keep_newest(2);

  std::vector<std::uint8_t> full(static_cast<std::size_t>(kWidth) * kHeight * 3);
  ASSERT_EQ(runtime::runtime_full_preview(*r_, 2, full.data(), full.size()), 1);
  // Compared byte for byte, with no tolerance: the full preview may reorder the channels but must
  // not alter a value.
  EXPECT_TRUE(same(rgb_of(frame), full));
  EXPECT_EQ(full[0], frame.at<cv::Vec3b>(0, 0)[2]);  // red first

  std::vector<std::uint8_t> quarter(static_cast<std::size_t>(kWidth / 4) * (kHeight / 4) * 3);
  ASSERT_EQ(runtime::runtime_preview(*r_, 2, quarter.data(), quarter.size()), 1);
  // The expected picture is the reduced frame kept in r_, so this checks the copy and its channel
  // order, not how the reduction was made.
  EXPECT_TRUE(same(rgb_of(r_->reduced_frames[2]), quarter));

  std::vector<std::uint8_t> scaled(320 * 180 * 3);
  ASSERT_EQ(runtime::runtime_scaled_preview(*r_, 2, 320, 180, scaled.data(), scaled.size()), 1);
  cv::Mat expected;
  // The exact comparison ties the scaled preview to INTER_AREA; another interpolation would give
  // other bytes and fail here.
  cv::resize(frame, expected, cv::Size(320, 180), 0, 0, cv::INTER_AREA);
  EXPECT_TRUE(same(rgb_of(expected), scaled));
}

// The buffer has the right length for 320 x 180, so the -2 comes from the 10 x 10 picture put in
// place of the reduced frame. The fill value 7 shows that no part of it was copied.
TEST_F(Previews, AQuarterFrameOfAnotherSizeIsNotWritten) {
  publish(0, pattern_frame());
  keep_newest(0);
  r_->reduced_frames[0] = cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(1));
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(kWidth / 4) * (kHeight / 4) * 3, 7);
  EXPECT_EQ(runtime::runtime_preview(*r_, 0, dst.data(), dst.size()), -2);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 7; }));
}

// A newly created Mat is continuous, so its data can serve as the flat output buffer of size *
// size * 3 bytes. EXPECT is used because ASSERT cannot return from a function with a result; after
// a failure the caller goes on with pixels that were not written.
cv::Mat board_preview(runtime::Runtime& r, int camera, int size) {
  cv::Mat rgb(size, size, CV_8UC3);
  EXPECT_EQ(runtime::runtime_board_preview(r, camera, size, rgb.data, rgb.total() * 3), 1);
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// Judges the warp by comparing the view with the camera frame it came from, for each of the three
// cameras, and then checks what is drawn when the matrix cannot be inverted.
TEST_F(Previews, BoardPreviewShowsTheBoardFromAbove) {
  const Boards& boards = plain_boards();
  json calibrations = json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    publish(static_cast<int>(c), boards.frames[c]);
    keep_newest(static_cast<int>(c));
    calibrations.push_back(matrix_json(sim::board_to_image(boards.cameras[c])));
  }
  r_->config = {{"calibrations", calibrations}};
  constexpr int kSize = 600;
  // 600 / 400 = 1.5 pixels per mm.
  const double s = kSize / 400.0;  // 400 mm around the bull; board y runs down the view
  // Model-frame (y up) mm to view pixels.
  const cv::Matx33d board_to_view(s, 0, kSize / 2.0, 0, -s, kSize / 2.0, 0, 0, 1);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    publish(c, boards.frames[static_cast<std::size_t>(c)]);  // fresh: a preview refuses old frames
    keep_newest(c);
    const cv::Mat view = board_preview(*r_, c, kSize);
    orv::testing::keep_picture("board_preview_cam" + std::to_string(c + 1) + ".png", view);
    const orv::testing::ViewScore score =
        orv::testing::score_view(view, board_to_view, boards.cameras[static_cast<std::size_t>(c)],
                                 boards.frames[static_cast<std::size_t>(c)]);
    EXPECT_GT(score.bull_redness, 60);
    EXPECT_GE(score.double_fields, 18);
    EXPECT_LT(score.texture_diff, 20) << score.mirrored_diff;
    // A mirrored board would still have a red bull and its double fields. Asking that the mirrored
    // comparison be more than twice as bad is what catches a flipped axis.
    EXPECT_GT(score.mirrored_diff, 2 * score.texture_diff);
  }

  // Outside the warped picture the background shows, 12, 16, 18 in R, G, B.
  publish(0, boards.frames[0]);
  keep_newest(0);
  cv::Mat rgb(kSize, kSize, CV_8UC3);
  // The call still answers 1 with this matrix, but the view is plain background. The matrix keeps
  // its 3 x 3 shape, so it is the determinant that is tested and not the parsing.
  r_->config["calibrations"][0] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // determinant 0
  ASSERT_EQ(runtime::runtime_board_preview(*r_, 0, kSize, rgb.data, rgb.total() * 3), 1);
  std::vector<cv::Mat> planes;
  cv::split(rgb, planes);
  for (int ch = 0; ch < 3; ++ch) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(planes[static_cast<std::size_t>(ch)], &lo, &hi);
    EXPECT_EQ(lo, (std::array<double, 3>{12, 16, 18}[static_cast<std::size_t>(ch)]));
    // Smallest equal to largest in each plane means that the whole view has one colour, so no grid
    // is drawn over it either.
    EXPECT_EQ(hi, lo);
  }
}

// Tells which ring radii were used by looking for the grid colour at 15.9 mm, the default, and at
// 17 mm, the configured value. At 1.8 pixels per mm the two are about 2 pixels apart, enough to
// tell them from each other.
TEST_F(Previews, BoardPreviewRingRadii) {
  const Boards& boards = plain_boards();
  publish(0, boards.frames[0]);
  keep_newest(0);
  const json h = matrix_json(sim::board_to_image(boards.cameras[0]));
  r_->config = {{"calibrations", {h, h, h}}};
  constexpr int kSize = 720;
  constexpr double s = kSize / 400.0;
  // The grid is drawn in (R, G, B) = (255, 60, 60); count that colour on the ring of radius r.
  auto grid_on_circle = [](const cv::Mat& bgr, double r) {
    int hits = 0;
    for (int deg = 5; deg < 360; deg += 10) {  // between the radial wires
      const double a = deg * CV_PI / 180.0;
      const cv::Vec3b p = bgr.at<cv::Vec3b>(static_cast<int>(std::lround(kSize / 2 + s * r * std::sin(a))),
                                           static_cast<int>(std::lround(kSize / 2 + s * r * std::cos(a))));
      if (p[2] > 200 && p[1] < 120 && p[0] < 120) ++hits;
    }
    return hits;
  };
  const cv::Mat defaults = board_preview(*r_, 0, kSize);
  r_->config["ring_radii"] = {7, 17, 97, 107, 160, 170};
  const cv::Mat custom = board_preview(*r_, 0, kSize);
  // With fewer than six radii the list is dropped as a whole; the five given are not mixed with
  // defaults.
  r_->config["ring_radii"] = {7, 17, 97, 107, 160};  // five: the defaults
  const cv::Mat five = board_preview(*r_, 0, kSize);
  // Without the text six numbers remain, the same as in the custom list, so the two pictures must
  // be equal.
  r_->config["ring_radii"] = {7, "17", 17, 97, 107, 160, 170};  // a text is skipped
  const cv::Mat with_text = board_preview(*r_, 0, kSize);

  // At least 24 of the 36 points must hit where a ring is expected and at most 8 where none is.
  // The gap leaves room for rounding and for other lines of the grid.
  EXPECT_GE(grid_on_circle(defaults, 15.9), 24);
  EXPECT_LE(grid_on_circle(defaults, 17), 8);
  EXPECT_GE(grid_on_circle(custom, 17), 24);
  EXPECT_LE(grid_on_circle(custom, 15.9), 8);
  // A largest difference of 0 means that the pictures agree in every pixel and channel.
  EXPECT_EQ(cv::norm(defaults, five, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(custom, with_text, cv::NORM_INF), 0);
}

// ------------------------------------------------------------------------------------------
// Board views of retained frames

struct Lens {
  std::vector<double> h, k, d;
  explicit Lens(const sim::SimCamera& cam)
      : h(row_major(sim::board_to_image(cam))), k(row_major(cam.K)), d(cam.dist.val, cam.dist.val + 5) {}
};

// Holds the arguments of one call, so that a case can change a single one. The defaults for number
// and time are themselves refused, so both must be set from a published frame before a call can
// succeed.
struct I420Call {
  unsigned camera = 0;
  int number = 0;
  int width = kWidth;
  int height = kHeight;
  double time = 0;
  const double* h = nullptr;
  const double* k = nullptr;
  const double* d = nullptr;
  double radius = 225.0;
  unsigned size = 480;
  bool null_out = false;
  // I420 takes a full-size luma plane and two chroma planes of a quarter of its size: 230400 + 2 *
  // 57600 = 345600 bytes for 480 x 480.
  std::size_t dst_len = 480 * 480 * 3 / 2;

  // Refills dst with 0xA5 before the call, so unwritten bytes can be recognised afterwards and
  // nothing from an earlier call remains. null_out takes away only the width pointer; the height
  // pointer is passed in any case.
  int operator()(std::vector<std::uint8_t>& dst, int& w, int& ht) const {
    dst.assign(dst_len, 0xA5);
    return runtime::capture_i420_lens(camera, number, width, height, time, h, k, d, radius, size,
                                      null_out ? nullptr : &w, &ht, dst.data(), dst.size());
  }
};

// Separates the groups of codes: -1 for arguments out of range, -6 for a frame that does not match
// the request or is too old, -4 for a destination that is too short, and a positive byte count on
// success.
TEST_F(Previews, CodesOfTheI420BoardView) {
  const Boards& boards = distorted_boards();
  const Lens lens(boards.cameras[0]);
  int old = 0;  // a frame captured 0.7 s ago, published anew for each case
  I420Call good;
  good.h = lens.h.data();
  good.k = lens.k.data();
  good.d = lens.d.data();

  struct Case {
    const char* name;
    std::function<void(I420Call&)> change;
    int code;
  };
  // The refused output sizes lie below the range (158), above it (962) and on an odd number (161).
  // The time has to match to the last bit: nextafter moves it by the smallest possible step and
  // that already gives -6.
  const std::vector<Case> cases = {
      {"written", [](I420Call&) {}, 480 * 480 * 3 / 2},
      {"camera 3", [](I420Call& c) { c.camera = 3; }, -1},
      {"frame number 0", [](I420Call& c) { c.number = 0; }, -1},
      {"no output size pointer", [](I420Call& c) { c.null_out = true; }, -1},
      {"width 4097", [](I420Call& c) { c.width = 4097; }, -1},
      {"height 3073", [](I420Call& c) { c.height = 3073; }, -1},
      {"output 161", [](I420Call& c) { c.size = 161; }, -1},
      {"output 158", [](I420Call& c) { c.size = 158; }, -1},
      {"output 962", [](I420Call& c) { c.size = 962; }, -1},
      {"radius 199.9", [](I420Call& c) { c.radius = 199.9; }, -1},
      {"radius 350.1", [](I420Call& c) { c.radius = 350.1; }, -1},
      {"radius NaN", [](I420Call& c) { c.radius = std::nan(""); }, -1},
      {"time off in the last bit", [](I420Call& c) { c.time = std::nextafter(c.time, 1e300); }, -6},
      {"time NaN", [](I420Call& c) { c.time = std::nan(""); }, -6},
      {"time 0", [](I420Call& c) { c.time = 0; }, -6},
      {"frame older than 0.5 s", [&old](I420Call& c) {
         // Number and time both belong to the old frame, so its age is the one thing left to
         // refuse.
         c.number = old;
         c.time = capture::received_time(0, old);
       }, -6},
      {"frame of another size", [](I420Call& c) { c.width = 640; }, -6},
      {"destination one byte short", [](I420Call& c) { c.dst_len -= 1; }, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old frame goes in first and the usable one after it, so both are still in the slot when
    // the call is made. The case reads old through its reference, so it sees the number of this
    // round.
    old = publish(0, boards.frames[0], 0.7);
    I420Call call = good;
    call.number = publish_for_export(0, boards.frames[0]);
    // The time is read back from the slot and not computed again, because the export compares it
    // exactly.
    call.time = capture::received_time(0, call.number);
    c.change(call);
    std::vector<std::uint8_t> dst;
    // -7 can be neither a size nor a code, so an output that was written in spite of a failure
    // shows.
    int w = -7, h = -7;
    EXPECT_EQ(call(dst, w, h), c.code);
    if (c.code > 0) {
      EXPECT_EQ(w, 480);
      EXPECT_EQ(h, 480);
    } else {
      EXPECT_EQ(w, -7);
      EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 0xA5; }));
    }
  }

  // Lens errors are thrown (the export answers -5).
  const std::vector<double> singular(9, 0.0);
  std::vector<double> bad_k = lens.k, bad_d = lens.d;
  // Index 4 is the middle of the diagonal in row-major order, so this makes the vertical focal
  // length negative while all values stay finite.
  bad_k[4] = -bad_k[4];
  bad_d[2] = std::numeric_limits<double>::infinity();
  struct Thrown {
    const char* error;
    const double *h, *k, *d;
  };
  // For this export k and d belong together: with h given, either one without the other is an
  // error. The last two entries pass the complete set with one bad array, so the error names the
  // array at fault.
  for (const Thrown& t : {Thrown{"INVALID_MEDIA_H", singular.data(), nullptr, nullptr},
                          Thrown{"INCOMPLETE_MEDIA_LENS", lens.h.data(), lens.k.data(), nullptr},
                          Thrown{"INCOMPLETE_MEDIA_LENS", lens.h.data(), nullptr, lens.d.data()},
                          Thrown{"INVALID_MEDIA_K", lens.h.data(), bad_k.data(), lens.d.data()},
                          Thrown{"INVALID_MEDIA_D", lens.h.data(), lens.k.data(), bad_d.data()}}) {
    I420Call call = good;
    // Published anew for each entry, so that the frame is still in the slot and the lens is the
    // only thing wrong.
    call.number = publish_for_export(0, boards.frames[0]);
    call.time = capture::received_time(0, call.number);
    call.h = t.h;
    call.k = t.k;
    call.d = t.d;
    std::vector<std::uint8_t> dst;
    int w = 0, h = 0;
    EXPECT_EQ(orv::testing::error_of([&] { call(dst, w, h); }), t.error);
  }
}

// With h left null there is no warp: size becomes the longer side and the other follows from the
// frame, 1080 * 640 / 1920 = 360.
TEST_F(Previews, I420WithoutBoardToImageIsTheDownscaledFrame) {
  // Left half dark, right half bright, at 1920 x 1080.
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(30, 30, 30));
  frame(cv::Rect(960, 0, 960, 1080)).setTo(cv::Scalar(220, 220, 220));
  const int number = publish_for_export(1, frame);
  I420Call call;
  call.camera = 1;
  call.number = number;
  call.time = capture::received_time(1, number);
  call.width = 1920;
  call.height = 1080;
  call.size = 640;
  // Larger than needed on purpose: the result must be the bytes used, 640 * 360 * 3 / 2 = 345600,
  // and not the capacity.
  call.dst_len = 400000;
  std::vector<std::uint8_t> dst;
  int w = 0, h = 0;
  ASSERT_EQ(call(dst, w, h), 345600);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  // A header over dst without a copy. The next call refills dst, so neither y nor chroma may be
  // read after it.
  const cv::Mat y(360, 640, CV_8UC1, dst.data());
  // Both rectangles stay 20 columns away from the seam at column 320, so that blending there does
  // not affect the means.
  EXPECT_LT(cv::mean(y(cv::Rect(0, 0, 300, 360)))[0], 60);
  EXPECT_GT(cv::mean(y(cv::Rect(340, 0, 300, 360)))[0], 180);
  // Grey: both chroma planes sit at 128.
  const cv::Mat chroma(1, 2 * 320 * 180, CV_8UC1, dst.data() + 640 * 360);
  double lo = 0, hi = 0;
  cv::minMaxLoc(chroma, &lo, &hi);
  EXPECT_GE(lo, 126);
  EXPECT_LE(hi, 130);

  call.size = 161;
  EXPECT_EQ(call(dst, w, h), -1);
}

// Checks that the picture and the geometry stored inside it agree: the view is scored with the
// matrix read from the file, not with one computed here.
TEST_F(Previews, JpegBoardViewCarriesItsGeometry) {
  const Boards& boards = distorted_boards();
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const Lens lens(boards.cameras[static_cast<std::size_t>(c)]);
    const int number = publish_for_export(c, boards.frames[static_cast<std::size_t>(c)]);
    std::vector<std::uint8_t> dst(2 << 20);
    const int bytes = runtime::capture_jpeg_lens(static_cast<unsigned>(c), number, kWidth, kHeight,
                                                 capture::received_time(c, number), lens.h.data(),
                                                 lens.k.data(), lens.d.data(), 225.5, dst.data(), dst.size());
    ASSERT_GT(bytes, 0);
    // Cut to the bytes written, so that the segment reader and the decoder see just the JPEG and
    // not the rest of the buffer.
    dst.resize(static_cast<std::size_t>(bytes));
    orv::testing::keep_bytes("capture_jpeg_lens_cam" + std::to_string(c + 1) + ".jpg", dst);

    const auto segment = orv::testing::read_view_segment(dst);
    ASSERT_TRUE(segment.has_value());
    EXPECT_NE(segment->payload.find(R"("radiusMm":225.500000,)"), std::string::npos) << segment->payload;
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The
    // radius appears in two notations, 225.500000 here and 225.5 within the geometry, and both are
    // fixed by the checks.
    EXPECT_EQ(segment->payload.rfind(R"(ORVN:{"v":1,"radiusMm":225.500000,"doubleRadiusMm":170,"geometry":{"version":1,)", 0), 0u);
    const json& g = segment->doc["geometry"];
    EXPECT_EQ(g["width"], 960);
    EXPECT_EQ(g["height"], 960);
    EXPECT_EQ(g["revision"], "warped-960-225.5");
    EXPECT_EQ(g["extentRadiusMm"], 225.5);
    EXPECT_EQ(g["axes"], "BULL_ORIGIN_X_RIGHT_Y_UP_MM");

    const cv::Mat view = cv::imdecode(dst, cv::IMREAD_COLOR);
    ASSERT_EQ(view.size(), cv::Size(960, 960));
    const orv::testing::ViewScore score = orv::testing::score_view(
        view, segment->board_to_view, boards.cameras[static_cast<std::size_t>(c)],
        boards.frames[static_cast<std::size_t>(c)]);
    EXPECT_GT(score.bull_redness, 60);
    EXPECT_EQ(score.double_fields, 20);
    EXPECT_GE(score.bright_crossings, 36);
    EXPECT_LT(score.texture_diff, 12) << score.mirrored_diff;
    EXPECT_GT(score.mirrored_diff, 2 * score.texture_diff);
  }
}

// Fixes the text character by character. The scale is half the view over the radius, 480 / 225.5 =
// 2.1286..., with a minus sign for y because picture rows run downwards.
TEST_F(Previews, GeometrySegmentText) {
  const std::string segment = runtime::board_view_geometry_segment(960, 225.5);
  const std::string payload =
      R"(ORVN:{"v":1,"radiusMm":225.500000,"doubleRadiusMm":170,"geometry":{"version":1,)"
      R"("view":"warped","width":960,"height":960,"extentRadiusMm":225.5,"outerRadiusMm":225,)"
      R"("outerRadiusSource":"NOMINAL","doubleRadiusMm":170,"axes":"BULL_ORIGIN_X_RIGHT_Y_UP_MM",)"
      R"("pixelCoordinates":"PIXEL_INDEX_CENTERS","boardToImage":[2.1286031042128601,0,480,0,)"
      R"(-2.1286031042128601,480,0,0,1],"revision":"warped-960-225.5"}})";
  ASSERT_EQ(segment.size(), payload.size() + 4);
  // The casts matter where char is signed: 0xFF would otherwise compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(segment[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(segment[1]), 0xEF);
  // A JPEG segment states its length high byte first and counts the two length bytes but not the
  // marker. So the field is the payload plus 2, while the whole segment is the payload plus 4.
  EXPECT_EQ((static_cast<unsigned char>(segment[2]) << 8) | static_cast<unsigned char>(segment[3]),
            static_cast<int>(payload.size() + 2));
  EXPECT_EQ(segment.substr(4), payload);
}

TEST_F(Previews, JpegWithoutBoardToImageIsTheDownscaledFrame) {
  const int number = publish_for_export(2, plain_boards().frames[2]);
  std::vector<std::uint8_t> dst(2 << 20);
  const int bytes = runtime::capture_jpeg_lens(2, number, kWidth, kHeight, capture::received_time(2, number),
                                               nullptr, nullptr, nullptr, 300.0, dst.data(), dst.size());
  ASSERT_GT(bytes, 0);
  dst.resize(static_cast<std::size_t>(bytes));
  EXPECT_FALSE(orv::testing::read_view_segment(dst).has_value());
  // Bytes 0 and 1 are the JPEG start marker, so byte 3 names the type of the first segment. 0xEF
  // there would be the geometry segment.
  EXPECT_NE(dst[3], 0xEF);
  const cv::Mat view = cv::imdecode(dst, cv::IMREAD_COLOR);
  ASSERT_EQ(view.size(), cv::Size(960, 540));
  cv::Mat expected;
  cv::resize(plain_boards().frames[2], expected, view.size(), 0, 0, cv::INTER_AREA);
  // The L1 norm adds up all pixels and channels; divided by their number it is the mean error per
  // value. JPEG is lossy, so up to 3 levels are allowed.
  EXPECT_LT(cv::norm(view, expected, cv::NORM_L1) / static_cast<double>(view.total() * 3), 3.0);

  std::vector<std::uint8_t> small(100);
  // A new frame is published so that the short buffer is the sole reason for the refusal.
  const int fresh = publish_for_export(2, plain_boards().frames[2]);
  EXPECT_EQ(runtime::capture_jpeg_lens(2, fresh, kWidth, kHeight, capture::received_time(2, fresh), nullptr,
                                       nullptr, nullptr, 300.0, small.data(), small.size()),
            -4);
}

// Building the maps is counted and not timed: the test asks how often the counter grows while the
// radius, the thread and the matrix change.
TEST_F(Previews, LensMapsAreKeptPerThreadAndCamera) {
  const cv::Mat frame = pattern_frame();
  const Lens lens(sim::default_cameras(kWidth, kHeight, true, 4)[0]);
  auto view = [&](double radius, const std::vector<double>& h) {
    return runtime::warp_board_view(frame, 0, h.data(), lens.k.data(), lens.d.data(), 320, radius);
  };
  // Tests that ran earlier in this process may have built maps already, so only differences from
  // this value are compared.
  const std::uint64_t before = runtime::board_view_map_builds();
  const cv::Mat first = view(225.0, lens.h);
  view(225.0, lens.h);
  EXPECT_EQ(runtime::board_view_map_builds() - before, 1u);

  // Another thread with another radius for the same camera builds its own maps only.
  std::uint64_t other_builds = 0;
  cv::Mat other_view;
  std::thread other([&] {
    const std::uint64_t start = runtime::board_view_map_builds();
    other_view = view(300.0, lens.h);
    view(300.0, lens.h);
    other_builds = runtime::board_view_map_builds() - start;
  });
  // The join must come before other_builds and other_view are read, as the thread writes both
  // without a lock.
  other.join();
  EXPECT_EQ(other_builds, 1u);
  const cv::Mat again = view(225.0, lens.h);
  // Still 1 although the other thread has built maps too, so the counter is kept per thread. It
  // also shows that a radius of 300 over there did not displace the maps for 225 here.
  EXPECT_EQ(runtime::board_view_map_builds() - before, 1u);
  EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(first, other_view, cv::NORM_L1), 0);

  // Any change of the key rebuilds: one element of board_to_image.
  std::vector<double> moved = lens.h;
  // A change this small hardly moves a pixel, so a rebuild shows that the matrix is compared
  // exactly and not within a tolerance.
  moved[2] += 1e-9;
  view(225.0, moved);
  EXPECT_EQ(runtime::board_view_map_builds() - before, 2u);
}

// ------------------------------------------------------------------------------------------
// A caller's own picture

struct QuarterPicture {
  cv::Mat rgb;  // the camera frame reduced by 4, R, G, B
  explicit QuarterPicture(const cv::Mat& frame) {
    cv::Mat quarter;
    // INTER_AREA with a factor of 4 averages blocks of 4 x 4 pixels, which gives 320 x 180 from
    // the simulated frames.
    cv::resize(frame, quarter, cv::Size(frame.cols / 4, frame.rows / 4), 0, 0, cv::INTER_AREA);
    cv::cvtColor(quarter, rgb, cv::COLOR_BGR2RGB);
  }
};

// No row stride is passed on, so rgb must be continuous. After a success dst is cut to the JPEG;
// after a failure it keeps its len zero bytes.
int image_jpeg(const cv::Mat& rgb, const double* h, const double* k, const double* d,
               std::vector<std::uint8_t>& dst, std::size_t len = 1 << 20) {
  dst.assign(len, 0);
  const int n = runtime::image_jpeg_lens(rgb.data, rgb.cols, rgb.rows, h, k, d, dst.data(), dst.size());
  if (n > 0) dst.resize(static_cast<std::size_t>(n));
  return n;
}

TEST(ImageJpeg, Codes) {
  const cv::Mat rgb(180, 320, CV_8UC3, cv::Scalar(200, 50, 10));
  const std::vector<double> h = row_major(sim::board_to_image(plain_boards().cameras[0]));
  std::vector<double> nan_h = h, singular(9, 0.0), nan_k = row_major(plain_boards().cameras[0].K);
  nan_h[4] = std::nan("");
  nan_k[0] = std::nan("");
  const std::vector<double> d(5, 0.0);
  std::vector<std::uint8_t> dst(1 << 20);
  EXPECT_EQ(runtime::image_jpeg_lens(nullptr, 320, 180, nullptr, nullptr, nullptr, dst.data(), dst.size()), -1);
  EXPECT_EQ(runtime::image_jpeg_lens(rgb.data, 320, 180, nullptr, nullptr, nullptr, nullptr, dst.size()), -1);
  // A code of 0 stands for "some positive size" here, since the length of a JPEG is not known
  // beforehand.
  struct Size {
    int w, h, code;
  };
  for (const Size& s : {Size{0, 10, -1}, Size{1025, 10, -1}, Size{10, 769, -1}, Size{10, 0, -1},
                        Size{1024, 180, 0}, Size{320, 180, 0}}) {
    // At least one pixel each way, so that the data pointer is not null and the -1 can come only
    // from the stated size.
    const cv::Mat big(std::max(s.h, 1), std::max(s.w, 1), CV_8UC3, cv::Scalar::all(9));
    const int n = runtime::image_jpeg_lens(big.data, s.w, s.h, nullptr, nullptr, nullptr, dst.data(), dst.size());
    if (s.code == 0) {
      EXPECT_GT(n, 0) << s.w << "x" << s.h;
    } else {
      EXPECT_EQ(n, s.code) << s.w << "x" << s.h;
    }
  }
  std::vector<std::uint8_t> out;
  // A matrix that cannot be used is returned as -2 by this export, where the I420 call above
  // throws.
  EXPECT_EQ(image_jpeg(rgb, singular.data(), nullptr, nullptr, out), -2);
  EXPECT_EQ(image_jpeg(rgb, nan_h.data(), nullptr, nullptr, out), -2);
  EXPECT_EQ(image_jpeg(rgb, h.data(), nan_k.data(), d.data(), out), -2);
  EXPECT_EQ(image_jpeg(rgb, nullptr, nullptr, nullptr, out, 100), -4);

  // Without board_to_image the picture itself, its colours kept.
  ASSERT_GT(image_jpeg(rgb, nullptr, nullptr, nullptr, out), 0);
  EXPECT_FALSE(orv::testing::read_view_segment(out).has_value());
  const cv::Mat decoded = cv::imdecode(out, cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.size(), cv::Size(320, 180));
  const cv::Scalar mean = cv::mean(decoded);  // B, G, R
  // OpenCV decodes to BGR, so red is at index 2. With the channels swapped it would be 10 and not
  // 200, far beyond the tolerance for JPEG loss.
  EXPECT_NEAR(mean[2], 200, 4);
  EXPECT_NEAR(mean[1], 50, 4);
  EXPECT_NEAR(mean[0], 10, 4);
}

TEST(ImageJpeg, QuarterPictureBecomesABoardView) {
  for (bool distortion : {false, true}) {
    SCOPED_TRACE(distortion);
    const Boards& boards = distortion ? distorted_boards() : plain_boards();
    const sim::SimCamera& cam = boards.cameras[1];
    const QuarterPicture picture(boards.frames[1]);
    // The matrices belong to the 1280 x 720 camera frame and are passed unchanged with the 320 x
    // 180 picture, so adapting them to the smaller size is left to the export.
    const Lens lens(cam);
    std::vector<std::uint8_t> out;
    ASSERT_GT(image_jpeg(picture.rgb, lens.h.data(), lens.k.data(), lens.d.data(), out), 0);
    EXPECT_FALSE(orv::testing::read_view_segment(out).has_value());
    const cv::Mat view = cv::imdecode(out, cv::IMREAD_COLOR);
    ASSERT_EQ(view.size(), cv::Size(480, 480));
    orv::testing::keep_picture(std::string("image_jpeg_lens_") + (distortion ? "distorted" : "plain") + ".png", view);
    // (u - 240) / 1.2 mm with y down the view: in the model frame (y up) that is this matrix.
    const cv::Matx33d board_to_view(1.2, 0, 240, 0, -1.2, 240, 0, 0, 1);
    // Compared with the camera frame as sharp as the quarter picture is.
    cv::Mat quarter_sharp;
    cv::cvtColor(picture.rgb, quarter_sharp, cv::COLOR_RGB2BGR);
    // Brought back to the size of the camera frame, because the lens and matrix of cam refer to
    // pixels of that size.
    cv::resize(quarter_sharp, quarter_sharp, boards.frames[1].size(), 0, 0, cv::INTER_LINEAR);
    const orv::testing::ViewScore score = orv::testing::score_view(view, board_to_view, cam, quarter_sharp);
    EXPECT_GT(score.bull_redness, 40);
    EXPECT_LT(score.texture_diff, 12) << score.mirrored_diff;
    EXPECT_GT(score.numbers_mirrored_diff, 1.5 * score.numbers_diff) << score.numbers_diff;

    // K without dist: warped without undistorting.
    std::vector<std::uint8_t> k_only, none;
    ASSERT_GT(image_jpeg(picture.rgb, lens.h.data(), lens.k.data(), nullptr, k_only), 0);
    ASSERT_GT(image_jpeg(picture.rgb, lens.h.data(), nullptr, nullptr, none), 0);
    // Equal files, not just similar pictures: k without d has no effect at all. This differs from
    // the I420 call, which refuses such an incomplete lens.
    EXPECT_EQ(k_only, none);
    if (distortion) {
      // Asked only for the distorted camera: there, leaving out d must change the picture, which
      // shows that d was used in the first call.
      EXPECT_NE(k_only, out);
    }
  }
}

}  // namespace
