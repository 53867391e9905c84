#include "boardsim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

namespace bs = orv::boardsim;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The board as the test knows it: segment order clockwise from the top, homography frame.
constexpr int kOrder[20] = {20, 1, 18, 4, 13, 6, 10, 15, 2, 17, 3, 19, 7, 16, 8, 11, 14, 9, 12, 5};

cv::Point2d board_point(double r, double clockwise_deg) {
  return {r * std::sin(clockwise_deg * kDeg), -r * std::cos(clockwise_deg * kDeg)};
}

cv::Point3d model_point(cv::Point2d homography) { return {homography.x, -homography.y, 0.0}; }

// OpenCV's own projection of model-frame points: the reference for everything below.
std::vector<cv::Point2d> cv_project(const bs::SimCamera& cam, const std::vector<cv::Point3d>& pts,
                                    bool with_distortion = true) {
  std::vector<cv::Point2d> out;
  const cv::Mat dist = with_distortion ? cv::Mat(cam.dist) : cv::Mat::zeros(1, 5, CV_64F);
  cv::projectPoints(pts, cv::Mat(cam.rvec), cv::Mat(cam.tvec), cv::Mat(cam.K), dist, out);
  return out;
}

cv::Point2d cv_project(const bs::SimCamera& cam, const cv::Point3d& p) {
  return cv_project(cam, std::vector<cv::Point3d>{p})[0];
}

bs::RenderOptions clean() { return bs::RenderOptions{}; }

std::vector<uchar> png(const cv::Mat& image) {
  std::vector<uchar> bytes;
  cv::imencode(".png", image, bytes);
  return bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TempDir {
  fs::path path;
  TempDir() {
    static int count = 0;
    path = fs::temp_directory_path() /
           ("boardsim-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(++count));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// ---------------------------------------------------------------------------------------------

TEST(BoardsimExpectedField, FollowsTheBoardLayout) {
  struct Case {
    cv::Point2d p;
    const char* field;
  };
  const Case cases[] = {
      {{0, 0}, "BULL"},
      {{0, -7}, "BULL"},
      {{0, -7.01}, "25"},
      {{17, 0}, "25"},
      {{0, -17.01}, "S20"},
      {{0, -97}, "S20"},
      {{0, -97.01}, "T20"},
      {{0, -107}, "T20"},
      {{0, -107.01}, "S20"},
      {{0, 160}, "S3"},
      {{0, 160.01}, "D3"},
      {{0, 170}, "D3"},
      {{0, 170.01}, "MISS"},
      {{100, 0}, "T6"},
      {{-100, 0}, "T11"},
      {{0, 100}, "T3"},
      {board_point(50, 8.9), "S20"},
      {board_point(50, 9.1), "S1"},
      {board_point(50, -8.9), "S20"},
      {board_point(50, -9.1), "S5"},
      {board_point(165, 18 * 7), "D15"},
      {board_point(140, 18 * 13 + 5), "S16"},
      {board_point(300, 0), "MISS"},
      // Either side of the 20/1 wire just inside the double's outer wire.
      {board_point(169.9, 9.01), "D1"},
      {board_point(169.9, 8.99), "D20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bs::expected_field(c.p), c.field) << "at (" << c.p.x << ", " << c.p.y << ")";
  }
}

// The renderer, OpenCV's projection, the homography and the written model all describe the same
// cameras; the cameras sit as a real three-camera ring would.
TEST(BoardsimCameras, ProjectionHomographyAndModelAgreeWithOpenCv) {
  struct Case {
    bool distortion;
    unsigned seed;
  };
  const Case cases[] = {{false, 1}, {true, 1}, {false, 9}, {true, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE("distortion " + std::to_string(c.distortion) + " seed " + std::to_string(c.seed));
    const auto cams = bs::default_cameras(1280, 720, c.distortion, c.seed);
    bs::Sequence seq;
    seq.cameras = cams;
    seq.frames.resize(1);
    const json truth = bs::ground_truth(seq, 30.0);
    std::vector<double> azimuths;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("camera " + std::to_string(i + 1));
      const bs::SimCamera& cam = cams[static_cast<std::size_t>(i)];
      EXPECT_EQ(cam.dist[0] < 0.0, c.distortion);

      // Board points and points up to a dart's length in front of the board.
      std::vector<cv::Point3d> pts;
      for (double x = -220; x <= 220; x += 55) {
        for (double y = -220; y <= 220; y += 55) {
          for (double z : {0.0, 40.0, 150.0}) pts.emplace_back(x, y, z);
        }
      }
      const auto ref = cv_project(cam, pts);
      double worst = 0.0;
      for (std::size_t k = 0; k < pts.size(); ++k) {
        worst = std::max(worst, cv::norm(bs::project(cam, pts[k]) - ref[k]));
      }
      EXPECT_LT(worst, 1e-6);

      // Homography frame -> undistorted pixels.
      const cv::Matx33d H = bs::board_to_image(cam);
      EXPECT_DOUBLE_EQ(H(2, 2), 1.0);
      double worst_h = 0.0;
      for (const cv::Point3d& p : pts) {
        if (p.z != 0.0) continue;
        const cv::Vec3d q = H * cv::Vec3d(p.x, -p.y, 1.0);
        const cv::Point2d expected = cv_project(cam, std::vector<cv::Point3d>{p}, false)[0];
        worst_h = std::max(worst_h, cv::norm(cv::Point2d(q[0] / q[2], q[1] / q[2]) - expected));
      }
      EXPECT_LT(worst_h, 1e-6);

      // The written camera: homography, model in the library's form, crossings and bull.
      const json& jc = truth["cameras"][static_cast<std::size_t>(i)];
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(jc["homography"][r][k].get<double>(), H(r, k));
      }
      const json& model = jc["model"];
      std::vector<std::string> keys;
      for (const auto& item : model.items()) keys.push_back(item.key());
      const std::vector<std::string> expected_keys = {
          "K", "ampel", "breite", "dist", "farbe", "grund", "hoehe", "kreuzungen_erkannt",
          "kreuzungen_passend", "ms_gesamt", "ms_modell", "ok", "rms_px", "rvec", "tvec",
          "zwanzig_sicher"};
      EXPECT_EQ(keys, expected_keys);
      EXPECT_EQ(model["ok"], true);
      EXPECT_EQ(model["ampel"], "gruen");
      EXPECT_EQ(model["zwanzig_sicher"], true);
      EXPECT_EQ(model["grund"], "");
      EXPECT_EQ(model["breite"], 1280);
      EXPECT_EQ(model["hoehe"], 720);
      for (const char* zero : {"kreuzungen_erkannt", "kreuzungen_passend", "rms_px", "farbe",
                               "ms_modell", "ms_gesamt"}) {
        EXPECT_EQ(model[zero].dump(), "0") << zero;
      }
      ASSERT_EQ(model["K"].size(), 9u);
      ASSERT_EQ(model["dist"].size(), 5u);
      for (int k = 0; k < 9; ++k) EXPECT_EQ(model["K"][k].get<double>(), cam.K(k / 3, k % 3));
      for (int k = 0; k < 5; ++k) EXPECT_EQ(model["dist"][k].get<double>(), cam.dist[k]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(model["rvec"][k].get<double>(), cam.rvec[k]);
        EXPECT_EQ(model["tvec"][k].get<double>(), cam.tvec[k]);
      }
      std::vector<cv::Point3d> crossings;
      for (double r : {15.9, 99.0, 107.0, 162.0, 170.0}) {
        for (int w = 0; w < 20; ++w) {
          const double a = (81.0 - 18.0 * w) * kDeg;
          crossings.emplace_back(r * std::cos(a), r * std::sin(a), 0.0);
        }
      }
      const auto ref_crossings = cv_project(cam, crossings);
      ASSERT_EQ(jc["crossings"].size(), 100u);
      for (std::size_t k = 0; k < 100; ++k) {
        const cv::Point2d got(jc["crossings"][k][0].get<double>(), jc["crossings"][k][1].get<double>());
        EXPECT_LT(cv::norm(got - ref_crossings[k]), 1e-6) << "crossing " << k;
      }
      const cv::Point2d bull(jc["bull"][0].get<double>(), jc["bull"][1].get<double>());
      EXPECT_LT(cv::norm(bull - cv_project(cam, cv::Point3d(0, 0, 0))), 1e-6);

      // A real set-up: 30-55 degrees above the board, image-down towards the wall, the double
      // ring 300-600 px high and the whole board inside the picture.
      cv::Matx33d R;
      cv::Rodrigues(cv::Mat(cam.rvec), R);
      const cv::Vec3d axis(R(2, 0), R(2, 1), R(2, 2));  // optical axis in the model frame
      const double elevation = std::asin(-axis[2]) / kDeg;
      EXPECT_GE(elevation, 30.0);
      EXPECT_LE(elevation, 55.0);
      const cv::Vec3d centre = -(R.t() * cam.tvec);
      azimuths.push_back(std::atan2(centre[1], centre[0]) / kDeg);
      const cv::Point2d down = cv_project(cam, cv::Point3d(0, 0, 0));
      const cv::Point2d up = cv_project(cam, cv::Point3d(0, 0, 100));
      EXPECT_GT(down.y - up.y, 50.0) << "a dart must point up";
      EXPECT_LT(std::abs(up.x - down.x), 0.25 * (down.y - up.y));
      double top = 1e9, bottom = -1e9, left = 1e9, right = -1e9;
      std::vector<cv::Point3d> rim;
      for (int k = 0; k < 72; ++k) rim.emplace_back(170 * std::cos(k * 5 * kDeg), 170 * std::sin(k * 5 * kDeg), 0);
      for (const cv::Point2d& p : cv_project(cam, rim)) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
      }
      EXPECT_GE(bottom - top, 300.0);
      EXPECT_LE(bottom - top, 600.0);
      rim.clear();
      for (int k = 0; k < 72; ++k) rim.emplace_back(225 * std::cos(k * 5 * kDeg), 225 * std::sin(k * 5 * kDeg), 0);
      top = 1e9, bottom = -1e9;
      for (const cv::Point2d& p : cv_project(cam, rim)) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        left = std::min(left, p.x);
        right = std::max(right, p.x);
      }
      EXPECT_GT(top, 0.0);
      EXPECT_LT(bottom, 719.0);
      EXPECT_GT(left, 0.0);
      EXPECT_LT(right, 1279.0);
    }
    for (int i = 0; i < 3; ++i) {
      const double gap = std::fmod(azimuths[(i + 1) % 3] - azimuths[i] + 720.0, 360.0);
      EXPECT_GT(gap, 100.0);
      EXPECT_LT(gap, 140.0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Wires measured in the rendered picture

cv::Vec3d sample(const cv::Mat& image, cv::Point2d p) {
  const int x = static_cast<int>(std::floor(p.x)), y = static_cast<int>(std::floor(p.y));
  const double ax = p.x - x, ay = p.y - y;
  auto at = [&](int yy, int xx) {
    const cv::Vec3b c =
        image.at<cv::Vec3b>(std::clamp(yy, 0, image.rows - 1), std::clamp(xx, 0, image.cols - 1));
    return cv::Vec3d(c[0], c[1], c[2]);
  };
  const cv::Vec3d top = at(y, x) + ax * (at(y, x + 1) - at(y, x));
  const cv::Vec3d bottom = at(y + 1, x) + ax * (at(y + 1, x + 1) - at(y + 1, x));
  return top + ay * (bottom - top);
}

// Where the wire crosses the line p + k * along (|k| <= reach px): its distance from p along
// `normal`; NaN when no wire stands out. Each edge of the wire is where the colour is halfway
// between the field beside it and the wire's centre (antialiasing mixes colours linearly), so the
// midpoint of the edges is not pulled towards the brighter field while the wire is a few pixels
// wide.
double wire_offset(const cv::Mat& image, cv::Point2d p, cv::Point2d along, cv::Point2d normal,
                   double reach) {
  const double step = reach / 32.0;
  std::vector<cv::Vec3d> c;
  for (int i = 0; i <= 64; ++i) c.push_back(sample(image, p + (-reach + step * i) * along));
  const int n = static_cast<int>(c.size());
  const cv::Vec3d left = (c[0] + c[1] + c[2]) / 3.0, right = (c[n - 1] + c[n - 2] + c[n - 3]) / 3.0;
  // The wire's middle: the colour furthest from every mixture of the two fields.
  const cv::Vec3d lr = right - left;
  int centre = 0;
  double contrast = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = std::clamp((c[i] - left).dot(lr) / std::max(1e-9, lr.dot(lr)), 0.0, 1.0);
    const double d = cv::norm(c[i] - (left + t * lr));
    if (d > contrast) {
      contrast = d;
      centre = i;
    }
  }
  if (contrast < 15.0) return std::nan("");
  auto edge = [&](const cv::Vec3d& field, int dir) {
    const cv::Vec3d span = c[centre] - field;
    double previous = 1.0;
    for (int i = centre + dir; i >= 0 && i < n; i += dir) {
      const double m = (c[i] - field).dot(span) / span.dot(span);
      if (m < 0.5) return (i - dir) + dir * (previous - 0.5) / (previous - m);
      previous = m;
    }
    return std::nan("");
  };
  const double a = edge(left, -1), b = edge(right, 1);
  return (-reach + step * 0.5 * (a + b)) * along.dot(normal);
}

cv::Point2d unit(cv::Point2d d) { return d * (1.0 / cv::norm(d)); }

using Curve = std::function<cv::Point3d(double)>;

// A wire along a board curve: the measured offset of the rendered wire from OpenCV's projection
// of the curve at parameter 0, by a least-squares polynomial over offsets sampled along it.
// Profiles run along `across`, the other family of wires (radially across a ring wire, around
// across a radial one), so that they never meet a second wire.
struct WireFit {
  double offset = std::nan("");  // px along `normal`
  cv::Point2d normal;
};

WireFit fit_wire(const bs::SimCamera& cam, const cv::Mat& image, double reach,
                 const std::vector<double>& params, int terms, const Curve& curve,
                 const Curve& across) {
  auto direction = [&](cv::Point3d at, cv::Point3d d) {
    return unit(cv_project(cam, at + 0.05 * d) - cv_project(cam, at - 0.05 * d));
  };
  auto normal_at = [&](double s) {
    const cv::Point2d t = unit(cv_project(cam, curve(s + 0.05)) - cv_project(cam, curve(s - 0.05)));
    return cv::Point2d(-t.y, t.x);
  };
  WireFit fit;
  cv::Mat A(static_cast<int>(params.size()), terms, CV_64F);
  cv::Mat b(static_cast<int>(params.size()), 1, CV_64F);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const cv::Point3d at = curve(params[i]);
    const double off = wire_offset(image, cv_project(cam, at), direction(at, across(params[i])),
                                   normal_at(params[i]), reach);
    if (std::isnan(off)) return fit;
    for (int j = 0; j < terms; ++j) A.at<double>(static_cast<int>(i), j) = std::pow(params[i], j);
    b.at<double>(static_cast<int>(i)) = off;
  }
  cv::Mat coef;
  cv::solve(A, b, coef, cv::DECOMP_SVD);
  fit.offset = coef.at<double>(0);
  fit.normal = normal_at(0.0);
  return fit;
}

// The same camera with `scale` times the pixels, cut to the window of that picture whose top-left
// pixel is `origin`: base pixel p is window pixel (p + 0.5) * scale - 0.5 - origin.
bs::SimCamera magnified(const bs::SimCamera& cam, int scale, cv::Point origin, cv::Size size) {
  bs::SimCamera out = cam;
  out.K(0, 0) *= scale;
  out.K(1, 1) *= scale;
  out.K(0, 2) = (cam.K(0, 2) + 0.5) * scale - 0.5 - origin.x;
  out.K(1, 2) = (cam.K(1, 2) + 0.5) * scale - 0.5 - origin.y;
  out.width = size.width;
  out.height = size.height;
  return out;
}

// The written crossings lie on the rendered wires. At the working resolution most wires are only
// 1-2 px wide, so the measurement is coarse there; the same cameras with 4x the pixels, rendered
// in a window around each crossing, measure to a few hundredths of a (base) pixel. The wires sit
// where a real board has them (treble 99/107, double 162/170 mm): every crossing is measured as
// the meeting of a radial and a ring wire.
TEST(BoardsimWires, CrossingModelLandsOnTheRenderedWires) {
  struct Case {
    bool distortion;
    int scale;
    double max_rms, max_error;  // base px
  };
  // The single worst crossing at 4x is held to a quarter pixel: where a ring wire runs between
  // cream and green fields, whose colours lie close to the wire's, the half-way edges of this
  // measurement lean by up to 0.2 px (a fronto-parallel render puts those wires within 0.08 mm
  // of their radius).
  const Case cases[] = {{false, 1, 0.2, 0.5}, {true, 1, 0.2, 0.5},
                        {false, 4, 0.05, 0.25}, {true, 4, 0.05, 0.25}};
  struct Ring {
    int index;
    double radius;
    std::vector<double> radial;  // distances from the crossing where the radial wire is sampled
  };
  const std::vector<double> both_sides = {-5.5, -4.5, -3.5, -2.5, -2, 2, 2.5, 3.5, 4.5, 5.5};
  const Ring rings[] = {
      {1, 99.0, both_sides},
      {2, 107.0, both_sides},
      {3, 162.0, both_sides},
      {4, 170.0, {-7, -6, -5, -4, -3, -2}},
  };
  const std::vector<double> arc = {-5, -4.5, -4, -3.5, -3, -2.5, 2.5, 3, 3.5, 4, 4.5, 5};
  for (const Case& k : cases) {
    const auto cams = bs::default_cameras(1280, 720, k.distortion, 4);
    bs::Sequence seq;
    seq.cameras = cams;
    seq.frames.resize(1);
    const json truth = bs::ground_truth(seq, 30.0);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE("camera " + std::to_string(c + 1) + " distortion " +
                   std::to_string(k.distortion) + " scale " + std::to_string(k.scale));
      const bs::SimCamera& base = cams[static_cast<std::size_t>(c)];
      const json& written = truth["cameras"][static_cast<std::size_t>(c)]["crossings"];
      const cv::Mat full = k.scale == 1 ? bs::render_view(base, bs::Scene{}, clean()) : cv::Mat();
      std::vector<double> crossing_errors;
      int failed = 0;
      for (const Ring& ring : rings) {
        for (int wire = 0; wire < 20; ++wire) {
          const double a = (81.0 - 18.0 * wire) * kDeg;
          const cv::Point3d out(std::cos(a), std::sin(a), 0), side(-std::sin(a), std::cos(a), 0);
          const cv::Point3d at = ring.radius * out;
          // Clearly visible: both wires at least a pixel wide in the working picture.
          auto width_px = [&](cv::Point3d d) {
            return cv::norm(cv_project(base, at + 0.5 * d) - cv_project(base, at - 0.5 * d));
          };
          if (width_px(side) < 1.0 || width_px(out) < 1.0) continue;

          bs::SimCamera cam = base;
          cv::Mat image = full;
          cv::Point origin(0, 0);
          if (k.scale > 1) {
            const cv::Point2d centre = (cv_project(base, at) + cv::Point2d(0.5, 0.5)) * k.scale;
            origin = cv::Point(static_cast<int>(centre.x) - 64, static_cast<int>(centre.y) - 64);
            cam = magnified(base, k.scale, origin, {128, 128});
            image = bs::render_view(cam, bs::Scene{}, clean());
          }
          const double reach = 4.0 * k.scale;
          const Curve radial = [&](double s) { return at + s * out; };
          const Curve around = [&](double) { return side; };
          const WireFit rf = fit_wire(cam, image, reach, ring.radial, 2, radial, around);
          const cv::Point2d written_px(written[ring.index * 20 + wire][0].get<double>(),
                                       written[ring.index * 20 + wire][1].get<double>());
          // The written crossing in the measured picture's pixels.
          const cv::Point2d target = (written_px + cv::Point2d(0.5, 0.5)) * k.scale -
                                     cv::Point2d(0.5 + origin.x, 0.5 + origin.y);
          const cv::Point2d nominal = cv_project(cam, at);
          if (std::isnan(rf.offset)) {
            ADD_FAILURE() << "no radial wire at ring " << ring.index << " wire " << wire;
            ++failed;
            continue;
          }
          const Curve circle = [&](double s) {  // s in mm of arc
            const double b = a + s / ring.radius;
            return cv::Point3d(ring.radius * std::cos(b), ring.radius * std::sin(b), 0);
          };
          const Curve outwards = [&](double s) {
            const double b = a + s / ring.radius;
            return cv::Point3d(std::cos(b), std::sin(b), 0);
          };
          // The next ring wire is 8 mm away (treble and double are 8 mm wide): profiles across
          // the ring wire stop well before it, however steep the view.
          const double ring_reach =
              std::min(reach, 0.4 * cv::norm(cv_project(cam, at + 8.0 * out) - cv_project(cam, at)));
          const WireFit af = fit_wire(cam, image, ring_reach, arc, 3, circle, outwards);
          if (std::isnan(af.offset)) {
            ADD_FAILURE() << "no ring wire at ring " << ring.index << " wire " << wire;
            ++failed;
            continue;
          }
          // The measured crossing: the nominal one moved by d with d.n_radial = the radial wire's
          // offset and d.n_ring = the ring wire's offset.
          const cv::Matx22d M(rf.normal.x, rf.normal.y, af.normal.x, af.normal.y);
          const cv::Vec2d d = M.inv() * cv::Vec2d(rf.offset, af.offset);
          crossing_errors.push_back(cv::norm(nominal + cv::Point2d(d[0], d[1]) - target) / k.scale);
        }
      }
      EXPECT_EQ(failed, 0);
      ASSERT_GE(crossing_errors.size(), 24u);
      double sum = 0.0;
      for (double e : crossing_errors) sum += e * e;
      const double rms = std::sqrt(sum / static_cast<double>(crossing_errors.size()));
      const double worst = *std::max_element(crossing_errors.begin(), crossing_errors.end());
      std::printf("camera %d distortion %d scale %d: %zu crossings rms %.3f px, worst %.3f px\n",
                  c + 1, k.distortion, k.scale, crossing_errors.size(), rms, worst);
      EXPECT_LT(rms, k.max_rms);
      EXPECT_LT(worst, k.max_error);
    }
  }
}

// Each field is drawn in its colour: the 20 at the top, singles black and cream, trebles and
// doubles red on even positions, red bull, green outer bull.
TEST(BoardsimBoard, FieldsHaveTheirColours) {
  struct Colour {
    const char* name;
    cv::Vec3d bgr;
  };
  const Colour palette[] = {{"red", {40, 35, 195}},
                            {"green", {65, 130, 25}},
                            {"black", {30, 30, 30}},
                            {"cream", {160, 205, 225}}};
  struct Ring {
    double radius;
    const char* prefix;
    const char* even;
    const char* odd;
  };
  const Ring rings[] = {{60, "S", "black", "cream"},
                        {102, "T", "red", "green"},
                        {135, "S", "black", "cream"},
                        {165, "D", "red", "green"}};
  const auto cams = bs::default_cameras(1280, 720, true, 2);
  for (int c = 0; c < 3; ++c) {
    const cv::Mat image = bs::render_view(cams[static_cast<std::size_t>(c)], bs::Scene{}, clean());
    auto colour_at = [&](cv::Point2d board) {
      const cv::Point2d px = cv_project(cams[static_cast<std::size_t>(c)], model_point(board));
      cv::Vec3d mean(0, 0, 0);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const cv::Vec3b v = image.at<cv::Vec3b>(static_cast<int>(std::lround(px.y)) + dy,
                                                  static_cast<int>(std::lround(px.x)) + dx);
          mean += cv::Vec3d(v[0], v[1], v[2]) / 9.0;
        }
      }
      // Vignetting dims the edges: compare chromaticity-weighted distances after normalising.
      const char* best = "";
      double best_d = 1e18;
      for (const Colour& p : palette) {
        const double scale = std::max(1.0, (mean[0] + mean[1] + mean[2])) /
                             std::max(1.0, (p.bgr[0] + p.bgr[1] + p.bgr[2]));
        const double d = cv::norm(mean - p.bgr * std::clamp(scale, 0.7, 1.1));
        if (d < best_d) {
          best_d = d;
          best = p.name;
        }
      }
      return std::string(best);
    };
    for (int k = 0; k < 20; ++k) {
      for (const Ring& ring : rings) {
        const cv::Point2d p = board_point(ring.radius, 18.0 * k);
        EXPECT_EQ(bs::expected_field(p), ring.prefix + std::to_string(kOrder[k]));
        EXPECT_EQ(colour_at(p), k % 2 == 0 ? ring.even : ring.odd)
            << "camera " << c + 1 << " " << ring.prefix << kOrder[k];
      }
    }
    EXPECT_EQ(colour_at({0, 0}), "red") << "camera " << c + 1;
    EXPECT_EQ(colour_at(board_point(12, 40)), "green") << "camera " << c + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Darts

TEST(BoardsimDarts, LowestPixelIsTheTip) {
  struct Case {
    cv::Point2d tip;
    double tilt, azimuth, roll;
  };
  const Case cases[] = {
      {{0, -103}, 0, 90, 0},       {{60, 40}, 15, 90, 30},     {{-120, -30}, 12, 200, 10},
      {{30, 140}, 15, 320, 45},    {{-40, 70}, 8, 30, 70},     {{150, -60}, 15, 150, 20},
  };
  // At half size the dart's point is about a pixel wide.
  struct View {
    cv::Size size;
    bool distortion;
  };
  const View views[] = {{{1280, 720}, false}, {{1280, 720}, true}, {{640, 352}, true}};
  for (const View& view : views) {
    const auto cams = bs::default_cameras(view.size.width, view.size.height, view.distortion, 6);
    for (int c = 0; c < 3; ++c) {
      const bs::SimCamera& cam = cams[static_cast<std::size_t>(c)];
      const cv::Mat empty = bs::render_view(cam, bs::Scene{}, clean());
      for (const Case& k : cases) {
        SCOPED_TRACE("camera " + std::to_string(c + 1) + " width " + std::to_string(view.size.width) +
                     " distortion " + std::to_string(view.distortion) + " tip (" +
                     std::to_string(k.tip.x) + ", " + std::to_string(k.tip.y) + ")");
        bs::Scene scene;
        scene.darts.push_back({k.tip, k.tilt, k.azimuth, k.roll, 0.0, 0});
        const cv::Mat image = bs::render_view(cam, scene, clean());
        cv::Mat diff;
        cv::absdiff(image, empty, diff);
        cv::Mat mask;
        cv::cvtColor(diff, mask, cv::COLOR_BGR2GRAY);
        cv::threshold(mask, mask, 0, 255, cv::THRESH_BINARY);
        std::vector<cv::Point> pixels;
        cv::findNonZero(mask, pixels);
        ASSERT_GT(pixels.size(), view.size.area() / 1000u) << "the dart must be visible";
        int lowest = -1;
        for (const cv::Point& p : pixels) lowest = std::max(lowest, p.y);
        double u = 0.0;
        int n = 0;
        for (const cv::Point& p : pixels) {
          if (p.y != lowest) continue;
          u += p.x;
          ++n;
        }
        const cv::Point2d found(u / n, lowest);
        const cv::Point2d tip = cv_project(cam, model_point(k.tip));
        EXPECT_LT(cv::norm(found - tip), 2.0) << "lowest pixel " << found << " tip " << tip;
        EXPECT_TRUE(bs::tip_visible(cam, scene, 0));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Determinism, files and videos

TEST(BoardsimOutput, SameSeedSameBytesOtherSeedOtherNoise) {
  const bs::Sequence a = bs::make_sequence(bs::SequenceKind::Round, 11, {640, 352, true, false});
  const bs::Sequence b = bs::make_sequence(bs::SequenceKind::Round, 11, {640, 352, true, false});
  const bs::Sequence other = bs::make_sequence(bs::SequenceKind::Round, 12, {640, 352, true, false});
  ASSERT_EQ(a.frames.size(), b.frames.size());
  const int frame = a.darts.at(2).lands + 1;  // three darts in the board
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(png(bs::render_frame(a, frame, c)), png(bs::render_frame(b, frame, c)));
    EXPECT_NE(png(bs::render_frame(a, frame, c)), png(bs::render_frame(other, frame, c)));
  }
  // The same scene with another seed: noise everywhere, but only noise.
  const bs::SimCamera& cam = a.cameras[0];
  bs::RenderOptions noisy{true, 2.0, 0.0, 0, 1};
  const cv::Mat first = bs::render_view(cam, a.frames[static_cast<std::size_t>(frame)], noisy);
  noisy.seed = 2;
  const cv::Mat second = bs::render_view(cam, a.frames[static_cast<std::size_t>(frame)], noisy);
  cv::Mat diff;
  cv::absdiff(first, second, diff);
  const double changed = cv::countNonZero(diff.reshape(1)) / static_cast<double>(diff.total() * 3);
  EXPECT_GT(changed, 0.5);
  EXPECT_LT(cv::mean(diff.reshape(1))[0], 4.0);
  const cv::Mat plain = bs::render_view(cam, a.frames[static_cast<std::size_t>(frame)], clean());
  cv::Scalar mean, stddev;
  cv::Mat signed_noise;
  cv::subtract(first, plain, signed_noise, cv::noArray(), CV_16S);
  cv::meanStdDev(signed_noise.reshape(1), mean, stddev);
  EXPECT_NEAR(stddev[0], 2.0, 0.3);
  EXPECT_NEAR(mean[0], 0.0, 0.3);
}

TEST(BoardsimOutput, WritesVideosAndGroundTruthDeterministically) {
  TempDir one, two;
  const bs::Sequence seq = bs::make_sequence(bs::SequenceKind::Bouncer, 5, {320, 176, false, false});
  ASSERT_EQ(bs::write_sequence((one.path / "out").string(), seq, {25.0, true}), "");
  ASSERT_EQ(bs::write_sequence((two.path / "out").string(), seq, {25.0, false}), "");
  for (const char* name : {"cam1.avi", "cam2.avi", "cam3.avi"}) {
    const std::string bytes = read_file(one.path / "out" / name);
    EXPECT_GT(bytes.size(), 10000u) << name;
    EXPECT_EQ(bytes, read_file(two.path / "out" / name)) << name;
  }
  // Nothing but the promised files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(two.path / "out")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cam1.avi", "cam2.avi", "cam3.avi", "ground_truth.json"}));

  const json truth = json::parse(read_file(one.path / "out" / "ground_truth.json"));
  EXPECT_EQ(truth["sequence"], "bouncer");
  EXPECT_EQ(truth["frames"].get<std::size_t>(), seq.frames.size());
  EXPECT_EQ(truth["fps"].get<double>(), 25.0);
  EXPECT_EQ(truth["wire_radii_mm"], json({6.35, 15.9, 99.0, 107.0, 162.0, 170.0}));
  ASSERT_EQ(truth["darts"].size(), seq.darts.size());
  for (std::size_t i = 0; i < seq.darts.size(); ++i) {
    const json& d = truth["darts"][i];
    EXPECT_EQ(d["field"], seq.darts[i].field);
    EXPECT_EQ(d["lands"].get<int>(), seq.darts[i].lands);
    EXPECT_EQ(d["tip_mm"][0].get<double>(), seq.darts[i].dart.tip_mm.x);
    if (seq.darts[i].leaves < 0) {
      EXPECT_TRUE(d["leaves"].is_null());
    } else {
      EXPECT_EQ(d["leaves"].get<int>(), seq.darts[i].leaves);
    }
  }

  // The video decodes (through whatever back-end reads AVI here) to the rendered frames.
  for (int c = 0; c < 3; ++c) {
    const fs::path png_path = one.path / "out" / "png" / ("cam" + std::to_string(c + 1) + "_0030.png");
    const cv::Mat still = cv::imread(png_path.string());
    ASSERT_FALSE(still.empty()) << png_path;
    EXPECT_EQ(cv::norm(still, bs::render_frame(seq, 30, c), cv::NORM_INF), 0.0);
    cv::VideoCapture video((one.path / "out" / ("cam" + std::to_string(c + 1) + ".avi")).string());
    ASSERT_TRUE(video.isOpened());
    cv::Mat frame;
    int count = 0;
    double worst = 0.0;
    while (video.read(frame)) {
      ASSERT_EQ(frame.size(), cv::Size(320, 176));
      if (count % 10 == 0) {
        cv::Mat diff;
        cv::absdiff(frame, bs::render_frame(seq, count, c), diff);
        worst = std::max(worst, cv::mean(diff.reshape(1))[0]);
      }
      ++count;
    }
    EXPECT_EQ(count, static_cast<int>(seq.frames.size()));
    EXPECT_LT(worst, 6.0) << "mean difference of a decoded frame";
  }
}

TEST(BoardsimOutput, RefusesWhatItCannotWrite) {
  TempDir dir;
  struct Case {
    int width, height;
    double fps;
  };
  const Case cases[] = {{330, 176, 25.0}, {320, 170, 25.0}, {320, 176, 0.0}, {320, 176, -5.0}};
  for (const Case& c : cases) {
    const bs::Sequence seq =
        bs::make_sequence(bs::SequenceKind::EmptyHand, 1, {c.width, c.height, false, true});
    const fs::path out = dir.path / "refused";
    const std::string error = bs::write_sequence(out.string(), seq, {c.fps, false});
    EXPECT_FALSE(error.empty()) << c.width << "x" << c.height << " at " << c.fps;
    EXPECT_FALSE(fs::exists(out / "cam1.avi"));
    EXPECT_FALSE(fs::exists(out / "ground_truth.json"));
  }
}

// ---------------------------------------------------------------------------------------------
// The room: a light switched on or off and a knocked camera change the frames from their frame on,
// each as what the rendered picture shows, and stand in the events in frame order.
TEST(BoardsimRoom, ChangesTheFramesFromItsFrameOn) {
  bs::Sequence seq = bs::make_sequence(bs::SequenceKind::Visit, 1, {640, 352, false, true});
  const int from = seq.darts[0].lands + 10;
  const bs::Sequence before = seq;
  bs::change_light(seq, from, 1.12);
  const bs::Sequence lit_only = seq;
  bs::move_camera(seq, from + 5, 1, {3, -2});
  for (int f : {from - 1, from, from + 5, static_cast<int>(seq.frames.size()) - 1}) {
    const bs::Scene& scene = seq.frames[static_cast<std::size_t>(f)];
    EXPECT_DOUBLE_EQ(scene.light, f >= from ? 1.12 : 1.0) << "frame " << f;
    EXPECT_EQ(scene.camera_shift[1], f >= from + 5 ? cv::Point(3, -2) : cv::Point(0, 0)) << "frame " << f;
    EXPECT_EQ(scene.camera_shift[0], cv::Point(0, 0));
  }
  EXPECT_TRUE(std::is_sorted(seq.events.begin(), seq.events.end(),
                             [](const bs::Event& a, const bs::Event& b) { return a.frame < b.frame; }));
  const auto event = [&](const std::string& kind) {
    return std::find_if(seq.events.begin(), seq.events.end(), [&](const bs::Event& e) { return e.kind == kind; });
  };
  ASSERT_NE(event("light_changed"), seq.events.end());
  EXPECT_EQ(event("light_changed")->frame, from);
  ASSERT_NE(event("camera_moved"), seq.events.end());
  EXPECT_EQ(event("camera_moved")->camera, 2);
  const nlohmann::json truth = bs::ground_truth(seq, 30.0);
  bool light_told = false, move_told = false;
  for (const nlohmann::json& e : truth["events"]) {
    light_told = light_told || (e["kind"] == "light_changed" && e["light"] == 1.12);
    move_told = move_told || (e["kind"] == "camera_moved" && e["camera"] == 2 && e["camera_shift_px"] == nlohmann::json{3, -2});
  }
  EXPECT_TRUE(light_told && move_told) << truth["events"];

  // The picture: brighter by the light on the board's bright parts, moved by the shift.
  const int f = from + 6;
  const cv::Mat lit = bs::render_frame(seq, f, 0), plain = bs::render_frame(before, f, 0);
  EXPECT_NEAR(cv::mean(lit)[1] / cv::mean(plain)[1], 1.12, 0.03);
  const cv::Mat moved = bs::render_frame(seq, f, 1), unmoved = bs::render_frame(lit_only, f, 1);
  cv::Mat difference;
  const cv::Rect inner(8, 8, moved.cols - 16, moved.rows - 16);
  cv::absdiff(moved(inner + cv::Point(3, -2)), unmoved(inner), difference);
  EXPECT_LT(cv::mean(difference.reshape(1))[0], 1.0) << "the picture moved by the camera's shift";
}

// ---------------------------------------------------------------------------------------------
// Sequences

double wire_distance(cv::Point2d p) {
  const double r = std::hypot(p.x, p.y);
  double d = 1e9;
  for (double ring : {7.0, 17.0, 97.0, 107.0, 160.0, 170.0}) d = std::min(d, std::abs(r - ring));
  if (r >= 17.0 && r <= 170.0) {
    for (int k = 0; k < 20; ++k) {
      const cv::Point2d dir = board_point(1.0, 9.0 + 18.0 * k);
      if (p.dot(dir) > 0) d = std::min(d, std::abs(p.x * dir.y - p.y * dir.x));
    }
  }
  return d;
}

bool has_dart(const bs::Scene& scene, const bs::Dart& dart) {
  for (const bs::Dart& d : scene.darts) {
    if (d.tip_mm == dart.tip_mm && d.tip_height_mm == 0.0) return true;
  }
  return false;
}

TEST(BoardsimSequences, KeepTheirStory) {
  struct Case {
    bs::SequenceKind kind;
    int darts;          // darts thrown
    int remaining;      // in the board at the end
    int hands;          // hand passes
    int bouncers;
    bool near_wires;    // every dart within 1 mm of a wire
    bool hidden;        // one dart's point hidden from exactly one camera
    bool stacked;       // the second dart 12-18 mm above the first
    int rest = 0;       // frames a hand stays still in one pass
  };
  const Case cases[] = {
      {bs::SequenceKind::Round, 3, 0, 1, 0, false, false, false},
      {bs::SequenceKind::Bouncer, 3, 2, 0, 1, false, false, false},
      {bs::SequenceKind::PullOne, 3, 2, 1, 0, false, false, false},
      {bs::SequenceKind::EmptyHand, 1, 1, 1, 0, false, false, false},
      {bs::SequenceKind::NearWire, 6, 3, 1, 0, true, false, false},
      {bs::SequenceKind::Hidden, 3, 3, 0, 0, false, true, false},
      {bs::SequenceKind::Stacked, 3, 3, 0, 0, false, false, true},
      {bs::SequenceKind::RestingHand, 3, 0, 2, 0, false, false, false, 75},
      {bs::SequenceKind::HandOnDarts, 3, 0, 1, 0, false, false, false, 75},
      {bs::SequenceKind::Visit, 3, 0, 1, 0, false, false, false},
  };
  ASSERT_EQ(bs::sequence_names().size(), std::size(cases));
  for (const Case& k : cases) {
    for (unsigned seed : {1u, 2u}) {
      const std::string name = bs::sequence_name(k.kind);
      SCOPED_TRACE(name + " seed " + std::to_string(seed));
      EXPECT_EQ(bs::sequence_kind(name), k.kind);
      const bs::Sequence seq = bs::make_sequence(k.kind, seed, {640, 352, false, true});
      ASSERT_GE(seq.frames.size(), 40u);
      for (int f = 0; f < 10; ++f) {
        EXPECT_TRUE(seq.frames[static_cast<std::size_t>(f)].darts.empty() &&
                    seq.frames[static_cast<std::size_t>(f)].hands.empty())
            << "start-up frame " << f;
      }
      ASSERT_EQ(static_cast<int>(seq.darts.size()), k.darts);
      int bouncers = 0;
      for (const bs::DartTruth& d : seq.darts) {
        EXPECT_EQ(d.field, bs::expected_field(d.dart.tip_mm));
        const int end = d.leaves < 0 ? static_cast<int>(seq.frames.size()) : d.leaves;
        for (int f = 0; f < static_cast<int>(seq.frames.size()); ++f) {
          EXPECT_EQ(has_dart(seq.frames[static_cast<std::size_t>(f)], d.dart), f >= d.lands && f < end)
              << "dart " << d.id << " frame " << f;
        }
        if (d.bouncer) {
          ++bouncers;
          EXPECT_LE(d.leaves - d.lands, 6);
        }
        EXPECT_LE(d.dart.tilt_deg, 15.0);
        if (k.near_wires) {
          EXPECT_LE(wire_distance(d.dart.tip_mm), 1.0) << d.field;
        }
        if (!k.hidden) {
          EXPECT_EQ(d.tip_visible, (std::array<bool, 3>{true, true, true})) << "dart " << d.id;
        }
      }
      EXPECT_EQ(bouncers, k.bouncers);
      EXPECT_EQ(static_cast<int>(seq.frames.back().darts.size()), k.remaining);
      EXPECT_TRUE(seq.frames.back().hands.empty());

      // Hand passes: 10-30 frames each, and matching events.
      std::vector<int> passes;
      int run = 0;
      for (const bs::Scene& s : seq.frames) {
        if (!s.hands.empty()) {
          ++run;
        } else if (run > 0) {
          passes.push_back(run);
          run = 0;
        }
      }
      ASSERT_EQ(static_cast<int>(passes.size()), k.hands);
      for (int p : passes) {
        EXPECT_GE(p, 10);
        EXPECT_LE(p, 30 + k.rest);
      }
      if (k.rest > 0) {
        // The resting pass holds one scene, hand and darts alike, for its rest (frames, one more
        // than the pairs of equal frames in a row).
        int longest = 0, still = 0;
        for (std::size_t f = 1; f < seq.frames.size(); ++f) {
          const bs::Scene& a = seq.frames[f - 1];
          const bs::Scene& b = seq.frames[f];
          const bool same = !b.hands.empty() && a.hands.size() == b.hands.size() &&
                            a.hands[0].palm_mm == b.hands[0].palm_mm && a.darts.size() == b.darts.size();
          still = same ? still + 1 : 0;
          longest = std::max(longest, still);
        }
        EXPECT_GE(longest + 1, k.rest);
      }
      int hand_in = 0, last_frame = 0, hand_out = -1;
      for (const bs::Event& e : seq.events) {
        EXPECT_GE(e.frame, last_frame);
        last_frame = e.frame;
        if (e.kind == "hand_in") ++hand_in;
        if (e.kind == "hand_out") hand_out = e.frame;
        // After a pull the player walks back before throwing again: no dart lands as the hand leaves.
        if (e.kind == "dart" && hand_out >= 0) { EXPECT_GE(e.frame - hand_out, 30) << "dart after the hand"; }
      }
      EXPECT_EQ(hand_in, k.hands);

      if (k.stacked) {
        const cv::Point2d gap = seq.darts[1].dart.tip_mm - seq.darts[0].dart.tip_mm;
        EXPECT_EQ(gap.x, 0.0);
        EXPECT_GE(-gap.y, 12.0);
        EXPECT_LE(-gap.y, 18.0);
      }
      if (k.hidden) {
        // The second dart's point is hidden from one camera and seen by the other two, and the
        // pictures say the same: adding it changes nothing around its tip in that camera only.
        const bs::DartTruth& hidden = seq.darts[1];
        const int blind = static_cast<int>(std::count(hidden.tip_visible.begin(), hidden.tip_visible.end(), false));
        ASSERT_EQ(blind, 1);
        const bs::Scene& with = seq.frames[static_cast<std::size_t>(hidden.lands)];
        bs::Scene without = with;
        without.darts.erase(without.darts.begin() + 1);
        for (int c = 0; c < 3; ++c) {
          const bs::SimCamera& cam = seq.cameras[static_cast<std::size_t>(c)];
          cv::Mat diff;
          cv::absdiff(bs::render_view(cam, with, clean()), bs::render_view(cam, without, clean()), diff);
          const cv::Point2d tip = cv_project(cam, model_point(hidden.dart.tip_mm));
          const cv::Rect around(static_cast<int>(tip.x) - 1, static_cast<int>(tip.y) - 1, 3, 3);
          const double change = cv::norm(diff(around), cv::NORM_INF);
          if (hidden.tip_visible[static_cast<std::size_t>(c)]) {
            EXPECT_GT(change, 10.0) << "camera " << c + 1;
          } else {
            EXPECT_EQ(change, 0.0) << "camera " << c + 1;
          }
        }
      }
      if (k.hands > 0) {
        // Halfway through the first pass the hand shows in every camera.
        std::size_t first = 0;
        while (seq.frames[first].hands.empty()) ++first;
        const bs::Scene& scene = seq.frames[first + static_cast<std::size_t>(passes[0] / 2)];
        bs::Scene bare = scene;
        bare.hands.clear();
        for (int c = 0; c < 3; ++c) {
          const bs::SimCamera& cam = seq.cameras[static_cast<std::size_t>(c)];
          cv::Mat diff, grey;
          cv::absdiff(bs::render_view(cam, scene, clean()), bs::render_view(cam, bare, clean()), diff);
          cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
          const double covered = cv::countNonZero(grey > 20) / static_cast<double>(grey.total());
          EXPECT_GT(covered, 0.01) << "camera " << c + 1;
        }
      }
    }
  }
}

TEST(BoardsimSequences, KeepTheFirstDartsOnly) {
  const bs::Sequence whole = bs::make_sequence(bs::SequenceKind::Round, 3, {640, 352, false, true});
  for (int kept : {1, 2}) {
    SCOPED_TRACE("first " + std::to_string(kept) + " darts");
    bs::Sequence seq = whole;
    bs::keep_first_darts(seq, kept);
    ASSERT_EQ(static_cast<int>(seq.darts.size()), kept);
    ASSERT_EQ(seq.frames.size(), whole.frames.size());
    const int next = whole.darts[static_cast<std::size_t>(kept)].lands;
    for (std::size_t f = 0; f < seq.frames.size(); ++f) {
      const bs::Scene& scene = seq.frames[f];
      const bs::Scene& before = whole.frames[f];
      EXPECT_EQ(scene.hands.size(), before.hands.size()) << "frame " << f;
      std::size_t kept_in = 0;
      for (const bs::DartTruth& d : seq.darts) {
        EXPECT_EQ(has_dart(scene, d.dart), has_dart(before, d.dart)) << "dart " << d.id << " frame " << f;
        kept_in += has_dart(scene, d.dart) ? 1 : 0;
      }
      EXPECT_EQ(scene.darts.size(), kept_in) << "frame " << f;
      if (static_cast<int>(f) < next) {
        EXPECT_EQ(scene.darts.size(), before.darts.size()) << "frame " << f;
      }
    }
    int hands = 0, removed = 0;
    for (const bs::Event& e : seq.events) {
      EXPECT_LE(e.dart, kept) << e.kind;
      hands += e.kind == "hand_in" ? 1 : 0;
      removed += e.kind == "dart_removed" ? 1 : 0;
    }
    EXPECT_EQ(hands, 1);
    EXPECT_EQ(removed, kept);  // the hand still pulls the darts that landed
    EXPECT_TRUE(seq.frames.back().darts.empty());
  }
}

}  // namespace
