/*
 * Checks how three camera votes are reduced to one elected camera, point and field, along with the
 * helpers for line intersection, partner distance and vote-error order. Scenes are written as Cam
 * values, turned into findings JSON and passed to elect_camera; the table test compares the
 * returned record with the row's expectations. Tips and lines are chosen independently, so a row
 * can put a tip in a different field from the intersections of its line. The remaining tests
 * inspect pair records, call the helpers directly or feed malformed JSON and expect a throw.
 */
#include "classic/election.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "classic/scoring.h"

namespace {

using nlohmann::json;
using orv::classic::CameraVote;
using orv::classic::elect_camera;

constexpr double kPi = 3.141592653589793;

// A board point `radius` mm from the bull, `degrees` clockwise from the 20.
cv::Point2d at(double radius, double degrees) {
  // The y axis points down, so the 20 at the top has negative y: at(130, 0) gives (0, -130), and
  // at(130, 90) gives about (130, 0), in the 6.
  const double a = degrees * kPi / 180.0;
  return {radius * std::sin(a), -radius * std::cos(a)};
}

// One camera as a detection would leave it.
struct Cam {
  cv::Point2d tip;
  std::optional<std::array<cv::Point2d, 2>> line;  // has_line, with these line points
  std::optional<double> vote_error;                // key left out when absent
  bool tip_only = false;
  std::optional<std::string> segment;  // segment_id; the tip's segment when absent, "" = none
};

// The three pair intersections A (cameras 1+2), B (1+3), C (2+3) as the corners of a triangle:
// camera 1 sees the line A-B, camera 2 A-C, camera 3 B-C.
struct Triangle {
  cv::Point2d a, b, c;
  // Two cameras' lines share just the corner named after their pair, so intersecting them gives it
  // back: cameras 1 and 2 hold {a, b} and {a, c} and meet in a.
  std::array<cv::Point2d, 2> line(int camera) const {
    if (camera == 0) return {a, b};
    if (camera == 1) return {a, c};
    return {b, c};
  }
};

// Three intersections in the outer single 20 (segment "SO20").
const Triangle kTwenty{{2.0, -130.0}, {-2.0, -130.0}, {2.0, -126.0}};
// A in the 20, B in the 1, C in the 5.
const Triangle kSpread{at(130, 0), at(130, 18), at(130, -18)};

json findings_of(const Cam& cam) {
  json f = {{"point", {cam.tip.x, cam.tip.y}}, {"abstention", !cam.line.has_value()}};
  // An absent segment is derived from the tip, while an explicit "" suppresses the key below, so a
  // case can have a tip but no segment.
  const std::string segment = cam.segment.value_or(orv::classic::segment_id_of(cam.tip.x, cam.tip.y));
  if (!segment.empty()) f["segment_id"] = segment;
  if (cam.vote_error) f["vote_error_mm"] = *cam.vote_error;
  if (cam.tip_only) f["tip_only"] = true;
  if (cam.line) {
    f["line_points"] = {{(*cam.line)[0].x, (*cam.line)[0].y}, {(*cam.line)[1].x, (*cam.line)[1].y}};
  }
  return f;
}

struct Election {
  std::array<json, 3> findings;
  json record;
};

Election elect(const std::array<Cam, 3>& cams) {
  Election e;
  for (int i = 0; i < 3; ++i) e.findings[i] = findings_of(cams[i]);
  // The has_line flag comes from the same optional that sets "abstention" in the findings, so the
  // two agree in the cases built here.
  e.record = elect_camera({{{e.findings[0], cams[0].tip, cams[0].line.has_value()},
                            {e.findings[1], cams[1].tip, cams[1].line.has_value()},
                            {e.findings[2], cams[2].tip, cams[2].line.has_value()}}});
  return e;
}

Cam with_line(const Triangle& t, int camera, cv::Point2d tip, double vote_error) {
  return {tip, t.line(camera), vote_error, false, std::nullopt};
}
Cam no_line(cv::Point2d tip) { return {tip, std::nullopt, 1e9, true, std::nullopt}; }  // tip only
// The vote error of 0.0 is lower than that of the other cameras in the rows using this, yet those
// rows expect another camera or none: a low error alone must not elect a stopped camera. Without
// the "" the point (0, 0) would be given the bull's segment.
Cam stopped() { return {{0.0, 0.0}, std::nullopt, 0.0, false, ""}; }  // no tip, no line

// For UNANIMOUS_CAM and CAM_PLUS_ONE the expected point is a triangle corner; for BEST_CAM it is
// the elected camera's own tip.
struct ElectionCase {
  const char* name;
  std::array<Cam, 3> cams;
  const char* method;
  const char* selected;  // nullptr: none
  std::optional<cv::Point2d> point;
  const char* field;  // nullptr: null
};

// Tips for the kTwenty triangle. Camera 2's tip lies nearer C than A, but its partner camera
// 1's tip lies nearer A than camera 3's tip lies to C: the partner's distance orders the pairs.
const cv::Point2d kTip1{0.0, -130.0}, kTip2{2.0, -127.0}, kTip3{-1.0, -127.0};

// kTip1 is 2 mm from A and B, kTip2 is 3 from A and 1 from C, kTip3 is about 3.16 from B and C. If
// camera 2 is elected, camera 1's 2 at A beats camera 3's 3.16 at C. If camera 3 is elected,
// camera 2's 1 at C beats camera 1's 2 at B.
Cam twenty(int camera, double vote_error) {
  const cv::Point2d tips[3] = {kTip1, kTip2, kTip3};
  return with_line(kTwenty, camera, tips[camera], vote_error);
}

// In the "passes_over" row camera 2 has the lowest error, but its tip at 36 degrees matches
// neither A (20) nor C (5). Camera 1 comes next, and its tip in the 1 matches B, so B is the
// point. In the "no_pair_agrees" row the tips lie in fields without an intersection, so camera 2's
// error of 0.1 wins with its own tip. The parallel lines meet far off the board, so there too a
// tip decides.
const ElectionCase kCases[] = {
    {"unanimous_smallest_vote_error_partner_nearest_pair",
     {twenty(0, 0.5), twenty(1, 0.3), twenty(2, 0.9)}, "UNANIMOUS_CAM", "CAM_2", kTwenty.a, "S20"},
    {"unanimous_equal_vote_errors_keep_camera_order",
     {twenty(0, 0.5), twenty(1, 0.5), twenty(2, 0.5)}, "UNANIMOUS_CAM", "CAM_1", kTwenty.a, "S20"},
    {"unanimous_missing_vote_error_counts_as_zero",
     {twenty(0, 0.5), twenty(1, 0.3), {kTip3, kTwenty.line(2), std::nullopt, false, std::nullopt}},
     "UNANIMOUS_CAM", "CAM_3", kTwenty.c, "S20"},
    {"unanimous_camera_without_segment_never_agrees",
     {twenty(0, 0.5), {kTip2, kTwenty.line(1), 0.3, false, ""}, twenty(2, 0.9)}, "UNANIMOUS_CAM",
     "CAM_1", kTwenty.a, "S20"},
    {"cam_plus_one_passes_over_the_first_camera",
     {with_line(kSpread, 0, at(125, 18), 0.2), with_line(kSpread, 1, at(130, 36), 0.1),
      with_line(kSpread, 2, at(130, 54), 0.3)},
     "CAM_PLUS_ONE", "CAM_1", kSpread.b, "S1"},
    {"cam_plus_one_abstaining_pair_never_agrees",
     {twenty(0, 0.2), twenty(1, 0.1), no_line(at(60, 90))}, "CAM_PLUS_ONE", "CAM_2", kTwenty.a,
     "S20"},
    {"best_cam_no_pair_agrees",
     {with_line(kSpread, 0, at(130, 72), 0.2), with_line(kSpread, 1, at(130, 90), 0.1),
      with_line(kSpread, 2, at(130, 108), 0.3)},
     "BEST_CAM", "CAM_2", at(130, 90), "S6"},
    {"best_cam_only_one_line", {stopped(), no_line(at(60, 0)), twenty(2, 2.0)}, "BEST_CAM",
     "CAM_3", kTip3, "S20"},
    {"best_cam_tip_only_third_camera", {stopped(), stopped(), no_line(at(165, 180))}, "BEST_CAM",
     "CAM_3", at(165, 180), "D3"},
    {"best_cam_tip_only_equal_errors_keep_camera_order",
     {stopped(), no_line({0.0, 0.0}), no_line(at(100, 90))}, "BEST_CAM", "CAM_2",
     cv::Point2d(0.0, 0.0), "BULL"},
    {"failed_no_line_no_tip", {stopped(), stopped(), stopped()}, "FAILED", nullptr, std::nullopt,
     nullptr},
    {"parallel_lines_still_intersect",
     {{{{0.0, -130.0}, std::array<cv::Point2d, 2>{{{-20, -130}, {20, -130}}}, 0.2, false, {}},
       {{0.0, -120.0}, std::array<cv::Point2d, 2>{{{-20, -120}, {20, -120}}}, 0.1, false, {}},
       stopped()}},
     "BEST_CAM", "CAM_2", cv::Point2d(0.0, -120.0), "S20"},
};

class ElectionTable : public ::testing::TestWithParam<ElectionCase> {};

TEST_P(ElectionTable, ElectsByTheFirstMethodThatYieldsACamera) {
  const ElectionCase& c = GetParam();
  const Election e = elect(c.cams);
  const json& r = e.record;

  // nlohmann::json objects iterate in key order, so the expected list is alphabetical, and a
  // missing or additional key fails the test.
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cameras", "field", "intersections",
                                            "legacy_exe_equivalence_measured", "method", "point",
                                            "schema", "selected_camera"}));
  EXPECT_EQ(r["schema"], "orvane-classic-original-election-v1");
  EXPECT_EQ(r["legacy_exe_equivalence_measured"], false);
  EXPECT_EQ(r["cameras"], (json{{"CAM_1", e.findings[0]}, {"CAM_2", e.findings[1]},
                                {"CAM_3", e.findings[2]}}));
  ASSERT_EQ(r["intersections"].size(), 3u);
  const char* pairs[3][2] = {{"CAM_1", "CAM_2"}, {"CAM_1", "CAM_3"}, {"CAM_2", "CAM_3"}};
  for (int k = 0; k < 3; ++k) {
    const json& pair = r["intersections"][k];
    EXPECT_EQ(pair["cameras"], (json{pairs[k][0], pairs[k][1]}));
    const bool computed = !pair["abstention"].get<bool>();
    // Turns the pair index into camera indices: k = 0 gives (0, 1), k = 1 gives (0, 2) and k = 2
    // gives (1, 2), matching `pairs`.
    const int f = k == 2 ? 1 : 0;
    const int s = k == 0 ? 1 : 2;
    EXPECT_EQ(computed, c.cams[f].line.has_value() && c.cams[s].line.has_value()) << k;
    if (computed) {
      // A plain division by a zero determinant would give infinity or NaN, which the parallel row
      // would expose here.
      EXPECT_TRUE(std::isfinite(pair["point"][0].get<double>())) << k;
    }
  }

  EXPECT_EQ(r["method"], c.method);
  EXPECT_EQ(r["selected_camera"], c.selected ? json(c.selected) : json(nullptr));
  if (c.point) {
    ASSERT_TRUE(r["point"].is_array());
    EXPECT_NEAR(r["point"][0].get<double>(), c.point->x, 1e-9);
    EXPECT_NEAR(r["point"][1].get<double>(), c.point->y, 1e-9);
  } else {
    EXPECT_TRUE(r["point"].is_null());
  }
  EXPECT_EQ(r["field"], c.field ? json(c.field) : json(nullptr));
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, so new
// rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, ElectionTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Election, PairRecordsCarryTheIntersectionOrAbstain) {
  const Election e = elect({twenty(0, 0.2), twenty(1, 0.1), no_line(at(60, 90))});
  const json& computed = e.record["intersections"][0];
  EXPECT_EQ(computed["abstention"], false);
  EXPECT_NEAR(computed["point"][0].get<double>(), 2.0, 1e-9);
  EXPECT_NEAR(computed["point"][1].get<double>(), -130.0, 1e-9);
  EXPECT_EQ(computed["field"], "S20");
  EXPECT_EQ(computed["segment_id"], "SO20");
  EXPECT_NEAR(computed["errors_mm"][0].get<double>(), 2.0, 1e-9);  // to camera 1's tip
  EXPECT_NEAR(computed["errors_mm"][1].get<double>(), 3.0, 1e-9);  // to camera 2's tip
  // Both remaining pairs contain camera 3, which has no line. Comparing whole objects also shows
  // that an abstaining record has no "segment_id" key and that both distances are 1e9, although
  // the cameras have tips.
  for (int k : {1, 2}) {
    EXPECT_EQ(e.record["intersections"][k],
              (json{{"cameras", {k == 1 ? "CAM_1" : "CAM_2", "CAM_3"}},
                    {"abstention", true},
                    {"point", nullptr},
                    {"field", nullptr},
                    {"errors_mm", {1e9, 1e9}}}));
  }
}

struct IntersectCase {
  const char* name;
  cv::Point2d p1, p2, p3, p4;
  cv::Point2d expected;
};

class IntersectLines : public ::testing::TestWithParam<IntersectCase> {};

TEST_P(IntersectLines, FollowsTheDeterminantFormula) {
  const IntersectCase& c = GetParam();
  const cv::Point2d p = orv::classic::intersect_lines(c.p1, c.p2, c.p3, c.p4);
  EXPECT_DOUBLE_EQ(p.x, c.expected.x);
  EXPECT_DOUBLE_EQ(p.y, c.expected.y);
}

// In "parallel" the x numerator is -1, and dividing it by 1e-6 gives -1e6. In "same_point_twice"
// the numerators are 0 as well, hence (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, IntersectLines,
    ::testing::Values(IntersectCase{"crossing", {0, 0}, {1, 1}, {0, 1}, {1, 0}, {0.5, 0.5}},
                      IntersectCase{"axes", {-3, 2}, {5, 2}, {4, -1}, {4, 7}, {4, 2}},
                      // zero determinant: divided by 1e-6 instead
                      IntersectCase{"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, {-1e6, 0}},
                      IntersectCase{"same_point_twice", {2, 3}, {2, 3}, {0, 1}, {1, 1}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Election, PartnerErrorIsTheOtherCamerasDistance) {
  const json pair = {{"cameras", {"CAM_1", "CAM_3"}}, {"errors_mm", {1.0, 2.0}}};
  // The second argument is a zero-based camera index, while the record holds names: index 0 is
  // CAM_1, so the answer is CAM_3's 2.0.
  EXPECT_EQ(orv::classic::partner_error(pair, 0), 2.0);
  EXPECT_EQ(orv::classic::partner_error(pair, 2), 1.0);
}

TEST(Election, OrdersCamerasByVoteErrorStably) {
  struct Row {
    std::array<json, 3> findings;
    std::array<int, 3> order;
  };
  // In the third row the missing key counts as 0 and sorts first. In the fourth, the tie at 1.0
  // keeps camera 2 ahead of camera 3.
  const Row rows[] = {
      {{json{{"vote_error_mm", 3.0}}, json{{"vote_error_mm", 1.0}}, json{{"vote_error_mm", 2.0}}},
       {1, 2, 0}},
      {{json{{"vote_error_mm", 1.0}}, json{{"vote_error_mm", 1.0}}, json{{"vote_error_mm", 1.0}}},
       {0, 1, 2}},
      {{json{{"vote_error_mm", 1e9}}, json{{"vote_error_mm", 0.5}}, json::object()}, {2, 1, 0}},
      {{json{{"vote_error_mm", 2.0}}, json{{"vote_error_mm", 1.0}}, json{{"vote_error_mm", 1.0}}},
       {1, 2, 0}},
  };
  for (const Row& row : rows) {
    const std::array<CameraVote, 3> votes = {{{row.findings[0], {}, false},
                                              {row.findings[1], {}, false},
                                              {row.findings[2], {}, false}}};
    EXPECT_EQ(orv::classic::order_cameras_by_vote_error(votes), row.order);
  }
}

TEST(Election, MalformedFindingsRaiseAJsonError) {
  const json good = findings_of(twenty(0, 0.5));
  json bad_vote = good;
  bad_vote["vote_error_mm"] = "small";
  json bad_segment = findings_of(twenty(1, 0.3));
  bad_segment["segment_id"] = 20;
  const json not_an_object;
  const cv::Point2d tip{0.0, 0.0};
  EXPECT_THROW(elect_camera({{{good, tip, true}, {good, tip, true}, {bad_vote, tip, true}}}),
               json::type_error);
  EXPECT_THROW(elect_camera({{{good, tip, true}, {bad_segment, tip, true}, {good, tip, true}}}),
               json::type_error);
  // No camera has a line here, so the null findings must raise the error even when there is no
  // intersection to compute.
  EXPECT_THROW(elect_camera({{{good, tip, false}, {not_an_object, tip, false}, {good, tip, false}}}),
               json::type_error);
}

}  // namespace
