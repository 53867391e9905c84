// Board orientation by colour and numbers, on rendered boards: the colour parity of the treble
// and double fields chooses between a camera and the camera turned by one segment; number labels
// vote for even turns; the 20 is sure only with a clear vote and a clear colour pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "boardsim.h"
#include "calibration/board_orientation.h"

namespace {

namespace cal = orv::calibration;
namespace bs = orv::boardsim;

struct View {
  bs::SimCamera sim;
  cal::CameraGeometry camera;
  cv::Mat hsv;
};

const View& view() {
  static const View v = [] {
    View out;
    out.sim = bs::default_cameras(1280, 720, true, 6)[0];
    out.camera = cal::initial_camera(1280, 720, 1.0);
    out.camera.K = cv::Mat(out.sim.K).clone();
    out.camera.dist = cv::Mat(out.sim.dist).reshape(1, 1).clone();
    out.camera.rvec = cv::Mat(out.sim.rvec).clone();
    out.camera.tvec = cv::Mat(out.sim.tvec).clone();
    cv::cvtColor(bs::render_view(out.sim, bs::Scene{}, bs::RenderOptions{}), out.hsv, cv::COLOR_BGR2HSV);
    return out;
  }();
  return v;
}

cal::CameraGeometry turned(int k) {
  cal::CameraGeometry c = view().camera.clone();
  cal::rotate_by_segments(c, k);
  return c;
}

// Largest angle between the rotations of two cameras, radians.
double rotation_gap(const cal::CameraGeometry& a, const cal::CameraGeometry& b) {
  cv::Matx33d Ra, Rb;
  cv::Rodrigues(a.rvec, Ra);
  cv::Rodrigues(b.rvec, Rb);
  cv::Mat r;
  cv::Rodrigues(cv::Mat(Ra.t() * Rb), r);
  return cv::norm(r);
}

// A number label of class 2 + `number` drawn at board position `at` (segments clockwise from the
// top), `radius` mm from the bull.
void add_label(cal::Keypoints& k, int at, int number, float score, double radius = 196.0) {
  const double a = (90.0 - 18.0 * at) * CV_PI / 180.0;
  k.add(bs::project(view().sim, {radius * std::cos(a), radius * std::sin(a), 0}),
        cal::kFirstNumberClass + number, score);
}

TEST(BoardOrientation, TurningBySegmentsMovesTheBoardUnderTheCamera) {
  for (int k : {1, 2, 7, 19}) {
    EXPECT_LT(rotation_gap(turned(k + (20 - k)), view().camera), 1e-9) << k;
    cal::CameraGeometry back = turned(k);
    cal::rotate_by_segments(back, 20 - k);
    EXPECT_LT(rotation_gap(back, view().camera), 1e-9) << k;
    // What was k segments clockwise from the top is the top now.
    const double a = (90.0 - 18.0 * k) * CV_PI / 180.0;
    const cv::Point2d before = cal::project_board_points(view().camera, {{100 * std::cos(a), 100 * std::sin(a), 0}})[0];
    const cv::Point2d after = cal::project_board_points(turned(k), {{0, 100, 0}})[0];
    EXPECT_LT(cv::norm(before - after), 1e-6) << k;
  }
}

TEST(BoardOrientation, ColourParityOfTheFields) {
  EXPECT_GT(cal::colour_parity_score(view().camera, view().hsv), 0.95);
  EXPECT_LT(cal::colour_parity_score(turned(1), view().hsv), 0.05);
  EXPECT_GT(cal::colour_parity_score(turned(2), view().hsv), 0.95);  // even turns keep the colours
  cv::Mat grey_hsv;
  cv::cvtColor(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128)), grey_hsv, cv::COLOR_BGR2HSV);
  EXPECT_EQ(cal::colour_parity_score(view().camera, grey_hsv), 0.0);
}

TEST(BoardOrientation, ColoursFixTheParityAndNumbersTheEvenTurn) {
  cal::Keypoints numbers;
  for (int s = 0; s < 20; ++s) add_label(numbers, s, s, 0.7f);
  struct Case {
    const char* what;
    int start_turn;
    bool with_numbers;
    int expected_turn;  // of the result against the true camera
    bool sure;
  };
  const Case cases[] = {
      {"right already", 0, true, 0, true},
      {"one segment off", 1, true, 0, true},
      {"six off", 6, true, 0, true},
      {"seven off", 7, true, 0, true},
      {"no numbers: colour only", 7, false, 8, false},
      {"no numbers, even", 4, false, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cal::BoardOrientation o =
        cal::orient_camera(turned(c.start_turn), view().hsv, c.with_numbers ? numbers : cal::Keypoints{});
    EXPECT_LT(rotation_gap(o.camera, turned(c.expected_turn)), 1e-6);
    EXPECT_EQ(o.zwanzig_sicher, c.sure);
    EXPECT_GT(o.farbe, 0.95);
  }
  // A grey picture: no colour, so never sure, however clear the numbers.
  cv::Mat grey_hsv;
  cv::cvtColor(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128)), grey_hsv, cv::COLOR_BGR2HSV);
  const cal::BoardOrientation grey = cal::orient_camera(view().camera, grey_hsv, numbers);
  EXPECT_EQ(grey.farbe, 0.0);
  EXPECT_FALSE(grey.zwanzig_sicher);
}

TEST(BoardOrientation, NumberVotesAndTheirMargins) {
  struct Label {
    int at, number;
    float score;
    double radius;
  };
  struct Case {
    const char* what;
    std::vector<Label> labels;
    int turn;  // expected turn of the result
    bool sure;
  };
  const std::vector<Case> cases = {
      {"one label at 0.08 does not vote", {{2, 0, 0.08f, 196}}, 0, false},
      {"best exactly 0.5 is not sure", {{2, 0, 0.5f, 196}}, 2, false},
      {"0.9 against 0.5 passes the margin", {{2, 0, 0.9f, 196}, {4, 0, 0.5f, 196}}, 2, true},
      {"0.9 against 0.7 fails it", {{2, 0, 0.9f, 196}, {4, 0, 0.7f, 196}}, 2, false},
      {"odd votes never compete", {{3, 0, 0.9f, 196}}, 0, false},
      {"a tie keeps the lower turn", {{4, 0, 0.6f, 196}, {2, 0, 0.6f, 196}}, 2, false},
      // The number ring runs from 172 to 240 mm (both included; the picture's round trip is
      // good to far less than 0.01 mm).
      {"just inside 172 mm", {{2, 0, 0.9f, 172.01}}, 2, true},
      {"just inside 240 mm", {{2, 0, 0.9f, 239.99}}, 2, true},
      {"just outside 172 mm", {{2, 0, 0.9f, 171.99}}, 0, false},
      {"just outside 240 mm", {{2, 0, 0.9f, 240.01}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cal::Keypoints k;
    for (const Label& l : c.labels) add_label(k, l.at, l.number, l.score, l.radius);
    const cal::BoardOrientation o = cal::orient_camera(view().camera, view().hsv, k);
    EXPECT_LT(rotation_gap(o.camera, turned(c.turn)), 1e-6);
    EXPECT_EQ(o.zwanzig_sicher, c.sure);
  }
}

}  // namespace
