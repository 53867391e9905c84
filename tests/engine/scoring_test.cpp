/*
 * Checks the dartboard scoring functions against expectations written out independently here,
 * covering ring edges, radial wires, named points, the result document and non-finite input.
 * Fixtures supply points in millimetres, either as literal coordinates or through the polar
 * helpers, with the origin at the bull and y growing downwards. The ring and wire tests pass each
 * point with its expected area and number to one shared check, which scores it through both the
 * JSON document and the segment id. The remaining tests compare against literal values, so they
 * don't depend on the expectation helpers.
 */
#include "classic/scoring.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

using orv::classic::score_board_point;
using orv::classic::segment_id_of;

// The board as a player reads it: clockwise from the top.
constexpr std::array<int, 20> kClockwise = {20, 1,  18, 4, 13, 6,  10, 15, 2,  17,
                                            3,  19, 7,  16, 8, 11, 14, 9,  12, 5};
constexpr double kPi = 3.141592653589793;

// A board point at `radius` mm and `degrees` clockwise from the 20 (y grows toward the 3).
struct BoardPoint {
  double x;
  double y;
};
// Sine and cosine round, so the result can miss an axis or ring radius by a few ulps: at(100, 90)
// has a y near -6e-15, not 0. Use it only for points clear of an edge, or as a starting guess.
BoardPoint at(double radius, double degrees) {
  const double a = degrees * kPi / 180.0;
  return {radius * std::sin(a), -radius * std::cos(a)};
}

// The scoring angle as the scoring defines it; only used to check that a fixture point lies
// exactly on a wire.
double scoring_angle(BoardPoint p) {
  // Passing x first and -y second makes 0 point up and angles grow clockwise. atan2 gives -180 to
  // 180, so adding 360 before fmod moves the left half up: (-100, 0) gives -90, then 270.
  return std::fmod(std::atan2(p.x, -p.y) * 180.0 / kPi + 360.0, 360.0);
}

// A point at `radius` whose scoring angle is exactly 9 + 18 k (the wire after segment k):
// the nearest representable x around the computed one that hits the wire.
BoardPoint on_wire(int k, double radius) {
  const double wire = 9.0 + 18.0 * k;
  const BoardPoint start = at(radius, wire);
  // Tries the computed point first, then one ulp of x further out each round, on both sides. Each
  // attempt restarts from the original point, so the first exact hit is also the nearest in steps.
  for (int reach = 0; reach < 100; ++reach) {
    for (const double toward : {std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()}) {
      BoardPoint p = start;
      for (int i = 0; i < reach; ++i) p.x = std::nextafter(p.x, toward);
      if (scoring_angle(p) == wire) return p;
    }
  }
  // No exact hit was found; the caller must compare the angle itself, as the wire test does.
  return start;
}

// The two single areas share a label and a score but have different segment ids, so they must stay
// separate here.
enum class Area { Bull, OuterBull, InnerSingle, Triple, OuterSingle, Double, Miss };

std::string expected_label(Area area, int n) {
  switch (area) {
    case Area::Bull: return "BULL";
    case Area::OuterBull: return "25";
    case Area::InnerSingle:
    case Area::OuterSingle: return fmt::format("S{}", n);
    case Area::Triple: return fmt::format("T{}", n);
    case Area::Double: return fmt::format("D{}", n);
    case Area::Miss: return "MISS";
  }
  return {};
}

int expected_points(Area area, int n) {
  switch (area) {
    case Area::Bull: return 50;
    case Area::OuterBull: return 25;
    case Area::InnerSingle:
    case Area::OuterSingle: return n;
    case Area::Triple: return 3 * n;
    case Area::Double: return 2 * n;
    case Area::Miss: return 0;
  }
  // Reached only by a value outside the enumerators; -1 can't be mistaken for a real score,
  // whereas 0 would look like a miss.
  return -1;
}

// Unlike the label, the id keeps the number on a miss (M20) and tells inner from outer singles
// (SI20, SO20). The number is ignored for both bulls.
std::string expected_segment_id(Area area, int n) {
  switch (area) {
    case Area::Bull: return "D25";
    case Area::OuterBull: return "S25";
    case Area::InnerSingle: return fmt::format("SI{}", n);
    case Area::Triple: return fmt::format("T{}", n);
    case Area::OuterSingle: return fmt::format("SO{}", n);
    case Area::Double: return fmt::format("D{}", n);
    case Area::Miss: return fmt::format("M{}", n);
  }
  return {};
}

// Uses non-fatal checks, so one wrong point still reports its other mismatches and the loops carry
// on; the text in `where` identifies the fixture.
void expect_field(BoardPoint p, Area area, int n, const std::string& where) {
  const nlohmann::json doc = score_board_point(p.x, p.y);
  EXPECT_EQ(doc.at("nominal_field"), expected_label(area, n)) << where;
  EXPECT_EQ(doc.at("suggested_points"), expected_points(area, n)) << where;
  EXPECT_EQ(segment_id_of(p.x, p.y), expected_segment_id(area, n)) << where;
}

TEST(Scoring, SegmentOrderIsTheBoardClockwiseFromTheTop) {
  for (std::size_t i = 0; i < kClockwise.size(); ++i) {
    EXPECT_EQ(orv::classic::SEGMENT_ORDER[i], kClockwise[i]) << i;
  }
}

// Each ring radius exactly, just inside and just outside, along the four axes where the
// radius is exact in floating point.
TEST(Scoring, RingRadiiBothSides) {
  struct Ring {
    double radius;
    Area on_and_inside;
    Area outside;
  };
  const Ring rings[] = {
      {7.0, Area::Bull, Area::OuterBull},         {17.0, Area::OuterBull, Area::InnerSingle},
      {97.0, Area::InnerSingle, Area::Triple},    {107.0, Area::Triple, Area::OuterSingle},
      {160.0, Area::OuterSingle, Area::Double},   {170.0, Area::Double, Area::Miss},
  };
  struct Axis {
    double dx;
    double dy;
    int segment;
  };
  const Axis axes[] = {{0, -1, 20}, {1, 0, 6}, {0, 1, 3}, {-1, 0, 11}};
  // Far larger than the spacing of doubles near 170 (about 3e-14), so adding or subtracting it
  // really does move the point off the edge.
  constexpr double kStep = 1e-9;
  for (const Axis& axis : axes) {
    for (const Ring& ring : rings) {
      const struct {
        double r;
        Area area;
        const char* side;
      } cases[] = {{ring.radius - kStep, ring.on_and_inside, "inside"},
                   {ring.radius, ring.on_and_inside, "on"},
                   {ring.radius + kStep, ring.outside, "outside"}};
      for (const auto& c : cases) {
        // Multiplying by 0, 1 or -1 doesn't round, which keeps the "on" case exactly on the ring.
        const BoardPoint p{axis.dx * c.r, axis.dy * c.r};
        expect_field(p, c.area, axis.segment,
                     fmt::format("segment {} radius {} {}", axis.segment, ring.radius, c.side));
      }
    }
  }
}

// Every radial wire in every ring: a point on the wire goes to the clockwise neighbour, a point
// a hundredth of a degree to either side to its own segment.
TEST(Scoring, RadialWiresBothSidesAndOnTheWire) {
  const struct {
    double radius;
    Area area;
  } rings[] = {{50.0, Area::InnerSingle},
               {102.0, Area::Triple},
               {130.0, Area::OuterSingle},
               {165.0, Area::Double},
               {200.0, Area::Miss}};
  for (int k = 0; k < 20; ++k) {
    const int before = kClockwise[static_cast<std::size_t>(k)];
    // The modulo closes the circle: for k = 19 the wire is at 351 degrees, between 5 and 20.
    const int after = kClockwise[static_cast<std::size_t>((k + 1) % 20)];
    const double wire = 9.0 + 18.0 * k;
    for (const auto& ring : rings) {
      const std::string where = fmt::format("wire {}/{} r {}", before, after, ring.radius);
      const BoardPoint on = on_wire(k, ring.radius);
      // Stops the test if the search failed, since an off-wire point would prove nothing about the
      // tie rule.
      ASSERT_EQ(scoring_angle(on), wire) << where << ": fixture not on the wire";
      expect_field(on, ring.area, after, where + " on");
      expect_field(at(ring.radius, wire - 0.01), ring.area, before, where + " anticlockwise");
      expect_field(at(ring.radius, wire + 0.01), ring.area, after, where + " clockwise");
    }
  }
}

// Two rows sit at angular edges. 350.9 degrees is just short of the wire at 351, so it still
// belongs to 5. The point (120, -120) lies at 45 = 9 + 18 * 2, the wire between 18 and 4, and goes
// to the clockwise neighbour 4.
TEST(Scoring, NamedPoints) {
  const struct {
    double x;
    double y;
    const char* label;
    int points;
    const char* segment_id;
  } cases[] = {
      {0, 0, "BULL", 50, "D25"},
      {0, -7, "BULL", 50, "D25"},
      {0, -17, "25", 25, "S25"},
      {0, -97, "S20", 20, "SI20"},
      {0, -100, "T20", 60, "T20"},
      {0, -107, "T20", 60, "T20"},
      {0, -120, "S20", 20, "SO20"},
      {0, -160, "S20", 20, "SO20"},
      {0, -170, "D20", 40, "D20"},
      {0, -170.0001, "MISS", 0, "M20"},
      {100, 0, "T6", 18, "T6"},
      {0, 100, "T3", 9, "T3"},
      {-100, 0, "T11", 33, "T11"},
      {at(130, 350.9).x, at(130, 350.9).y, "S5", 5, "SO5"},
      {-1e-6, -50, "S20", 20, "SI20"},  // just anticlockwise of the top: wraps to index 0
      {120, -120, "D4", 8, "D4"},          // 45 degrees, radius 169.7
  };
  for (const auto& c : cases) {
    const std::string where = fmt::format("({}, {})", c.x, c.y);
    const nlohmann::json doc = score_board_point(c.x, c.y);
    EXPECT_EQ(doc.at("label"), c.label) << where;
    EXPECT_EQ(doc.at("suggested_points"), c.points) << where;
    EXPECT_EQ(segment_id_of(c.x, c.y), c.segment_id) << where;
  }
}

TEST(Scoring, AnglesAndRadiusAreClockwiseFromTheTwenty) {
  const struct {
    double x;
    double y;
    double angle;
    double radius;
  } cases[] = {
      {0, 0, 180.0, 0.0},  // atan2(+0, -0) is pi
      {0, -100, 0.0, 100.0},
      {100, 0, 90.0, 100.0},
      {0, 100, 180.0, 100.0},
      {-100, 0, 270.0, 100.0},
      {-30, -40, 360.0 - 36.86989764584402, 50.0},
  };
  // The tolerance absorbs trigonometric rounding. In the last row, (-30, -40) is a 3-4-5 triangle
  // of radius 50, lying 36.87 degrees anticlockwise of the top, hence about 323.13.
  for (const auto& c : cases) {
    const nlohmann::json doc = score_board_point(c.x, c.y);
    EXPECT_NEAR(doc.at("angle_degrees").get<double>(), c.angle, 1e-9) << fmt::format("({}, {})", c.x, c.y);
    EXPECT_NEAR(doc.at("radius_nominal_mm").get<double>(), c.radius, 1e-9) << fmt::format("({}, {})", c.x, c.y);
  }
}

TEST(Scoring, DocumentHasExactlyTheEightKeysWithOneLabel) {
  const BoardPoint points[] = {{0, 0}, {0, -12}, {0, -100}, {40, 130}, {-165, 5}, {300, 300}};
  for (const BoardPoint& p : points) {
    const nlohmann::json doc = score_board_point(p.x, p.y);
    ASSERT_TRUE(doc.is_object());
    // The size check together with the eight distinct keys read below rules out extra keys; a
    // missing one makes at() throw.
    EXPECT_EQ(doc.size(), 8u);
    const std::string label = doc.at("label");
    EXPECT_EQ(doc.at("nominal_field"), label);
    EXPECT_EQ(doc.at("selected_field"), label);
    EXPECT_EQ(doc.at("candidates"), nlohmann::json::array({label}));
    EXPECT_TRUE(doc.at("suggested_points").is_number_integer());
    // Whole values must stay floating point too: the first point has radius 0, which has to be
    // stored as 0.0 and not as an integer.
    EXPECT_TRUE(doc.at("radius_nominal_mm").is_number_float());
    EXPECT_TRUE(doc.at("angle_degrees").is_number_float());
    EXPECT_EQ(doc.at("profile"), "LEGACY_ENGINE_EXACT_BOUNDARIES");
  }
}

// A NaN point has no direction: the segment index must not come from converting NaN to int.
TEST(Scoring, NonFinitePointsAreMisses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    double y;
    const char* segment_id;
  } cases[] = {
      {nan, 0, "M"}, {0, nan, "M"}, {nan, nan, "M"}, {inf, nan, "M"},
      {inf, 0, "M6"}, {0, -inf, "M20"}, {-inf, inf, "M16"},
  };
  // Infinite coordinates still have a direction, so their miss keeps a number: (-inf, inf) gives
  // atan2 -135, which becomes 225 degrees and falls to 16. With a NaN coordinate the id is a bare
  // "M", even when the other one is infinite.
  for (const auto& c : cases) {
    const nlohmann::json doc = score_board_point(c.x, c.y);
    EXPECT_EQ(doc.at("label"), "MISS") << fmt::format("({}, {})", c.x, c.y);
    EXPECT_EQ(doc.at("suggested_points"), 0) << fmt::format("({}, {})", c.x, c.y);
    EXPECT_EQ(segment_id_of(c.x, c.y), c.segment_id) << fmt::format("({}, {})", c.x, c.y);
  }
}

}  // namespace
