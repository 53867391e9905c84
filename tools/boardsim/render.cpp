// The renderer: a board texture in millimetres, per-camera ray tables and empty-board pictures,
// darts and hands ray-cast against simple solids, then jitter, flicker and sensor noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>

#include "boardsim.h"
#include "detail.h"

namespace orv::boardsim {

using detail::kDeg;
using detail::kPi;

namespace {

// ---------------------------------------------------------------------------------------------
// Board and wall textures (homography frame, built once per process)

constexpr double kTexPerMm = 4.0;
// Reaches 5 mm past kBoardEdgeMm, which leaves room for the blended board edge and for the
// neighbouring texels of a bilinear lookup. kTexSize has to follow a change here.
constexpr double kTexHalfMm = 230.0;
constexpr int kTexSize = 1840;  // 2 * kTexHalfMm * kTexPerMm
constexpr int kWallSize = 1024;  // 1 mm per texel, repeating
constexpr double kBoardEdgeMm = 225.0;
constexpr double kWireHalfMm = 0.5;
// Used by position in field_colour and in the wire drawing: [0] and [1] bound the centre rings,
// [2] and [3] the treble, [4] and [5] the double. The values must ascend.
constexpr std::array<double, 6> kWireRadii = {6.35, 15.9, 99.0, 107.0, 162.0, 170.0};
constexpr double kRadialFromMm = kWireRadii[1];

// BGR
const cv::Vec3f kCream(160, 206, 224);
const cv::Vec3f kBlack(30, 29, 28);
const cv::Vec3f kRed(40, 34, 196);
const cv::Vec3f kGreen(68, 132, 24);
const cv::Vec3f kSurround(24, 23, 23);
const cv::Vec3f kWire(214, 213, 211);
const cv::Vec3f kNumber(232, 234, 236);
const cv::Vec3f kWallBase(150, 166, 180);
const cv::Vec3f kRoom(40, 42, 45);

struct Textures {
  cv::Mat board;  // CV_8UC3, kTexSize x kTexSize
  cv::Mat wall;   // CV_8UC3, kWallSize x kWallSize
};

// The clamp stops just short of the last texel so that x0 + 1 and y0 + 1 exist: with 1840 columns
// fx is at most 1838.999, which reads columns 1838 and 1839.
cv::Vec3f bilinear(const cv::Mat& tex, double fx, double fy) {
  fx = std::clamp(fx, 0.0, tex.cols - 1.001);
  fy = std::clamp(fy, 0.0, tex.rows - 1.001);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const float ax = static_cast<float>(fx - x0), ay = static_cast<float>(fy - y0);
  const cv::Vec3b* r0 = tex.ptr<cv::Vec3b>(y0) + x0;
  const cv::Vec3b* r1 = tex.ptr<cv::Vec3b>(y0 + 1) + x0;
  cv::Vec3f out;
  for (int c = 0; c < 3; ++c) {
    const float top = r0[0][c] + ax * (r0[1][c] - r0[0][c]);
    const float bottom = r1[0][c] + ax * (r1[1][c] - r1[0][c]);
    out[c] = top + ay * (bottom - top);
  }
  return out;
}

// Repeats the texture in both directions. The remainder of a negative number is negative in C++,
// hence the added n: -0.3 floors to -1 and becomes 1023 of 1024, whose right neighbour is 0. One n
// serves both axes, so the texture must be square.
cv::Vec3f wrapped_bilinear(const cv::Mat& tex, double fx, double fy) {
  const double fx0 = std::floor(fx), fy0 = std::floor(fy);
  const float ax = static_cast<float>(fx - fx0), ay = static_cast<float>(fy - fy0);
  const int n = tex.cols;
  const int x0 = ((static_cast<int64_t>(fx0) % n) + n) % n, x1 = (x0 + 1) % n;
  const int y0 = ((static_cast<int64_t>(fy0) % n) + n) % n, y1 = (y0 + 1) % n;
  const cv::Vec3b a = tex.at<cv::Vec3b>(y0, x0), b = tex.at<cv::Vec3b>(y0, x1);
  const cv::Vec3b c = tex.at<cv::Vec3b>(y1, x0), d = tex.at<cv::Vec3b>(y1, x1);
  cv::Vec3f out;
  for (int k = 0; k < 3; ++k) {
    const float top = a[k] + ax * (b[k] - a[k]);
    const float bottom = c[k] + ax * (d[k] - c[k]);
    out[k] = top + ay * (bottom - top);
  }
  return out;
}

// The wall behind the board: painted plaster, dimmer further out, shaded next to the board.
cv::Vec3f wall_colour(const cv::Mat& wall, double x, double y) {
  const double r = std::hypot(x, y);
  // Falls to one half at 900 mm. The next line adds the shading beside the board: half the light
  // at its edge, about 82 % of it 9 mm further out.
  double gain = 1.0 / (1.0 + (r / 900.0) * (r / 900.0));
  if (r > kBoardEdgeMm) gain *= 1.0 - 0.5 * std::exp(-(r - kBoardEdgeMm) / 9.0);
  return wrapped_bilinear(wall, x + 5000.0, y + 5000.0) * static_cast<float>(gain);
}

// Noise that repeats seamlessly every `size` texels: a random grid of `cells` x `cells`, padded by
// its own opposite edges before it is enlarged.
cv::Mat periodic_noise(cv::RNG& rng, int cells, int size, int interpolation) {
  cv::Mat grid(cells, cells, CV_32F);
  rng.fill(grid, cv::RNG::NORMAL, 0.0, 1.0);
  const int pad = 2;
  // The wrapped border gives the interpolation real neighbours across the seam. For 8 cells
  // enlarged to 1024 the step is 128, so the enlarged grid is 1536 wide and the cut from 256 to
  // 1280 holds exactly one period.
  cv::copyMakeBorder(grid, grid, pad, pad, pad, pad, cv::BORDER_WRAP);
  const double step = static_cast<double>(size) / cells;
  cv::Mat big;
  cv::resize(grid, big, cv::Size(), step, step, interpolation);
  const int offset = static_cast<int>(std::lround(pad * step));
  return big(cv::Rect(offset, offset, size, size)).clone();
}

cv::Mat make_wall() {
  // A constant seed, so the plaster is the same in each run. Changing the order of the fills below
  // changes the wall.
  cv::RNG rng(0x3a11u);
  const cv::Mat coarse = periodic_noise(rng, 8, kWallSize, cv::INTER_CUBIC);
  const cv::Mat mid = periodic_noise(rng, 64, kWallSize, cv::INTER_LINEAR);
  cv::Mat fine(kWallSize, kWallSize, CV_32F);
  rng.fill(fine, cv::RNG::NORMAL, 0.0, 1.0);
  // Wrapped before the blur and cut back afterwards; blurring the bare tile would leave a visible
  // seam where the wall repeats.
  cv::copyMakeBorder(fine, fine, 4, 4, 4, 4, cv::BORDER_WRAP);
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 0.8);
  fine = fine(cv::Rect(4, 4, kWallSize, kWallSize)).clone();
  cv::Mat wall(kWallSize, kWallSize, CV_8UC3);
  for (int i = 0; i < kWallSize; ++i) {
    for (int j = 0; j < kWallSize; ++j) {
      const float v = 1.0f + 0.05f * coarse.at<float>(i, j) + 0.025f * mid.at<float>(i, j) +
                      0.03f * fine.at<float>(i, j);
      wall.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uchar>(kWallBase[0] * v),
                                           cv::saturate_cast<uchar>(kWallBase[1] * v),
                                           cv::saturate_cast<uchar>(kWallBase[2] * v));
    }
  }
  return wall;
}

// White numbers, upright, centred on each segment's direction in the number ring.
cv::Mat make_number_mask() {
  cv::Mat mask(kTexSize, kTexSize, CV_8U, cv::Scalar(0));
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  const int thickness = static_cast<int>(std::lround(2.1 * kTexPerMm));
  int base = 0;
  const cv::Size unit = cv::getTextSize("0", font, 1.0, thickness, &base);
  // Measures a digit at scale 1 and scales it to 15 mm, which is 60 texels.
  const double scale = 15.0 * kTexPerMm / unit.height;
  for (int s = 0; s < 20; ++s) {
    const std::string text = std::to_string(kSegments[s]);
    const cv::Size size = cv::getTextSize(text, font, scale, thickness, &base);
    const double a = 18.0 * s * kDeg, r = detail::kNumberRadiusMm;
    const double cx = (r * std::sin(a) + kTexHalfMm) * kTexPerMm;
    const double cy = (-r * std::cos(a) + kTexHalfMm) * kTexPerMm;
    // putText takes the lower left corner of the text, so half the width is subtracted and half
    // the height added to centre it.
    const cv::Point origin(static_cast<int>(std::lround(cx - size.width * 0.5)),
                           static_cast<int>(std::lround(cy + size.height * 0.5)));
    cv::putText(mask, text, origin, font, scale, cv::Scalar(255), thickness, cv::LINE_AA);
  }
  return mask;
}

// Expects the radius in millimetres and a segment index clockwise from the top. Even segments are
// black with red rings, odd ones cream with green rings. The tests rely on order: by the time the
// r <= kWireRadii[5] test is reached, only the treble and double rings are left inside it.
cv::Vec3f field_colour(double r, int segment) {
  const bool even = segment % 2 == 0;
  if (r <= kWireRadii[0]) return kRed;
  if (r <= kWireRadii[1]) return kGreen;
  if (r <= kWireRadii[2] || (r > kWireRadii[3] && r <= kWireRadii[4])) return even ? kBlack : kCream;
  if (r <= kWireRadii[5]) return even ? kRed : kGreen;
  return kSurround;
}

Textures make_textures() {
  Textures t;
  t.wall = make_wall();
  const cv::Mat numbers = make_number_mask();
  // Sisal grain: fine noise stretched a little along the radius is not worth its cost; plain
  // blurred noise reads as fibre at camera resolution.
  cv::Mat grain(kTexSize / 2, kTexSize / 2, CV_32F);
  cv::RNG rng(0x515a1u);
  rng.fill(grain, cv::RNG::NORMAL, 0.0, 1.0);
  cv::resize(grain, grain, cv::Size(kTexSize, kTexSize), 0, 0, cv::INTER_LINEAR);
  t.board.create(kTexSize, kTexSize, CV_8UC3);
  // The random grain, the number mask and the wall are finished before this loop, so rows depend
  // on no other row and the result does not depend on how they are shared among threads.
  cv::parallel_for_(cv::Range(0, kTexSize), [&](const cv::Range& rows) {
    for (int i = rows.start; i < rows.end; ++i) {
      cv::Vec3b* out = t.board.ptr<cv::Vec3b>(i);
      // Millimetres at the texel's centre, y down: row 0 is -229.875 and row 920 is 0.125.
      // board_colour reverses this mapping with its -0.5, so the two must change together.
      const double y = (i + 0.5) / kTexPerMm - kTexHalfMm;
      for (int j = 0; j < kTexSize; ++j) {
        const double x = (j + 0.5) / kTexPerMm - kTexHalfMm;
        const double r = std::hypot(x, y);
        cv::Vec3f colour = wall_colour(t.wall, x, y);
        // One millimetre past the edge, so that the blend at kBoardEdgeMm is computed on both
        // sides of it.
        if (r < kBoardEdgeMm + 1.0) {
          double alpha = std::atan2(x, -y) / kDeg;
          alpha = std::fmod(alpha + 360.0, 360.0);
          // The same segment rule as expected_field, so the colours and the named fields share
          // their radial boundaries.
          const int segment = static_cast<int>(std::floor((alpha + 9.0) / 18.0)) % 20;
          cv::Vec3f board = field_colour(r, segment);
          board *= 1.0f + (r <= 170.0 ? 0.07f : 0.04f) * grain.at<float>(i, j);
          if (r > 170.0) {
            const float n = numbers.at<uchar>(i, j) / 255.0f;
            board += (kNumber - board) * n;
          }
          // Wires: the nearest ring or radial wire, one flat colour so that its middle is where
          // its edges say.
          double d = 1e9;
          for (double ring : kWireRadii) d = std::min(d, std::abs(r - ring));
          if (r >= kRadialFromMm && r <= kWireRadii[5]) {
            // Radial wires lie at 9 + 18k degrees. Delta is the signed angle to the nearest: alpha
            // = 20 gives beta = 11 and delta = -7. Multiplying the sine by r makes it a distance
            // in millimetres, about 12.2 at r = 100.
            const double beta = alpha - 9.0;
            const double delta = beta - 18.0 * std::round(beta / 18.0);
            d = std::min(d, r * std::abs(std::sin(delta * kDeg)));
          }
          // Coverage ramps over one texel around the wire's edge: a distance of 0.375 mm gives 1,
          // 0.5 mm gives one half and 0.625 mm gives 0. The board's outer edge below uses the same
          // ramp.
          const double cover = std::clamp((kWireHalfMm - d) * kTexPerMm + 0.5, 0.0, 1.0);
          if (cover > 0.0) {
            board += (kWire - board) * static_cast<float>(cover);
          }
          const double inside = std::clamp((kBoardEdgeMm - r) * kTexPerMm + 0.5, 0.0, 1.0);
          colour += (board - colour) * static_cast<float>(inside);
        }
        out[j] = cv::Vec3b(cv::saturate_cast<uchar>(colour[0]), cv::saturate_cast<uchar>(colour[1]),
                           cv::saturate_cast<uchar>(colour[2]));
      }
    }
  });
  return t;
}

// Built outside the lock: building runs a parallel loop, and a thread waiting on a lock (or on a
// function-local static) inside someone else's parallel loop can deadlock it. Two threads may
// each build it once; the first one kept wins.
std::shared_ptr<const Textures> textures() {
  static std::mutex mutex;
  static std::shared_ptr<const Textures> built;  // guarded by mutex
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (built) return built;
  }
  auto made = std::make_shared<const Textures>(make_textures());
  std::lock_guard<std::mutex> lock(mutex);
  // A thread that finishes second drops its own copy and returns the stored one, so callers share
  // one set of textures.
  if (!built) built = std::move(made);
  return built;
}

// Colour of a homography-frame point of the board plane.
cv::Vec3f board_colour(const Textures& t, double x, double y) {
  // Stays 1 mm inside the texture. Further out the wall is computed directly by the same function
  // that filled the texture's margin, so the two join without a step.
  const double limit = kTexHalfMm - 1.0;
  if (std::abs(x) < limit && std::abs(y) < limit) {
    return bilinear(t.board, (x + kTexHalfMm) * kTexPerMm - 0.5,
                    (y + kTexHalfMm) * kTexPerMm - 0.5);
  }
  return wall_colour(t.wall, x, y);
}

// ---------------------------------------------------------------------------------------------
// Per-camera cache: ray table and the empty board

struct CameraCache {
  // The camera and the supersample flag together form the key that camera_cache looks up.
  // camera_geometry fills only the pose and bounds; ray_at needs the table that build_cache adds.
  SimCamera camera;
  bool supersample = true;
  cv::Matx33d R, Rt;
  cv::Vec3d centre;
  cv::Mat rays;  // CV_32FC2, (height + 2) x (width + 2): undistorted normalised ray of pixel
                 // (u, v) at [v + 1][u + 1]
  cv::Vec4d bounds;  // min x, min y, max x, max y of the table
  cv::Mat background;  // CV_8UC3
};

// The table starts at pixel -1, hence the offset of 1. The base index stops at the last but one
// entry so that its neighbour exists; a position beyond the table is extrapolated linearly from
// the last cell. The result is a direction with an implied third coordinate of 1.
cv::Vec2d ray_at(const CameraCache& cache, double u, double v) {
  const double fu = u + 1.0, fv = v + 1.0;
  const int x0 = std::clamp(static_cast<int>(std::floor(fu)), 0, cache.rays.cols - 2);
  const int y0 = std::clamp(static_cast<int>(std::floor(fv)), 0, cache.rays.rows - 2);
  const double ax = fu - x0, ay = fv - y0;
  const cv::Vec2f* r0 = cache.rays.ptr<cv::Vec2f>(y0) + x0;
  const cv::Vec2f* r1 = cache.rays.ptr<cv::Vec2f>(y0 + 1) + x0;
  cv::Vec2d out;
  for (int c = 0; c < 2; ++c) {
    const double top = r0[0][c] + ax * (r0[1][c] - r0[0][c]);
    const double bottom = r1[0][c] + ax * (r1[1][c] - r1[0][c]);
    out[c] = top + ay * (bottom - top);
  }
  return out;
}

// Light fall-off of the lens, by the angle of the pixel's ray from the optical axis (so the same
// camera at another resolution or cut to a window darkens the same directions alike).
float vignette(const CameraCache& cache, double u, double v) {
  const cv::Vec2d ray = ray_at(cache, u, v);
  // The squared length of the ray is the squared tangent of its angle: a ray of (0.5, 0) gives
  // 0.9375. The gain does not fall below 0.5.
  return static_cast<float>(std::max(0.5, 1.0 - 0.25 * (ray[0] * ray[0] + ray[1] * ray[1])));
}

// Sample positions relative to the pixel centre: the middles of the four quarters of a pixel, or
// the centre itself.
constexpr double kOffsets2[2] = {-0.25, 0.25};
constexpr double kOffsets1[1] = {0.0};

// Pose and the normalised extent of the picture, without the tables.
CameraCache camera_geometry(const SimCamera& camera) {
  // Enough for tip_visible, which calls this directly and so avoids building a ray table and a
  // background for one question.
  CameraCache c;
  c.camera = camera;
  c.R = detail::rotation_from_rvec(camera.rvec);
  c.Rt = c.R.t();
  c.centre = -(c.Rt * camera.tvec);
  const cv::Matx33d& K = camera.K;
  // Starts inside out so that the first point sets the limits. Walking the border one pixel
  // outside the picture gives the extent image_box clips against.
  cv::Vec4d b(1e9, 1e9, -1e9, -1e9);
  auto extend = [&](double u, double v) {
    // Inverts K by hand. The row comes first because the skew term K(0, 1) needs yd.
    const double yd = (v - K(1, 2)) / K(1, 1);
    const double xd = (u - K(0, 2) - K(0, 1) * yd) / K(0, 0);
    const cv::Vec2d n = detail::undistort_normalised(camera.dist, {xd, yd});
    b = cv::Vec4d(std::min(b[0], n[0]), std::min(b[1], n[1]), std::max(b[2], n[0]),
                  std::max(b[3], n[1]));
  };
  for (int u = -1; u <= camera.width; ++u) {
    extend(u, -1);
    extend(u, camera.height);
  }
  for (int v = -1; v <= camera.height; ++v) {
    extend(-1, v);
    extend(camera.width, v);
  }
  c.bounds = b;
  return c;
}

std::shared_ptr<const CameraCache> build_cache(const SimCamera& camera, bool supersample) {
  // Filled through a mutable pointer and handed out as const. The order matters: the background
  // loop reads rays through ray_at, so the table must be complete first.
  auto cache = std::make_shared<CameraCache>(camera_geometry(camera));
  cache->supersample = supersample;
  const int W = camera.width, H = camera.height;
  cache->rays.create(H + 2, W + 2, CV_32FC2);
  const cv::Matx33d& K = camera.K;
  cv::parallel_for_(cv::Range(0, H + 2), [&](const cv::Range& rows) {
    for (int i = rows.start; i < rows.end; ++i) {
      cv::Vec2f* out = cache->rays.ptr<cv::Vec2f>(i);
      const double v = i - 1.0;
      const double yd = (v - K(1, 2)) / K(1, 1);
      for (int j = 0; j < W + 2; ++j) {
        const double u = j - 1.0;
        const double xd = (u - K(0, 2) - K(0, 1) * yd) / K(0, 0);
        const cv::Vec2d n = detail::undistort_normalised(camera.dist, {xd, yd});
        out[j] = cv::Vec2f(static_cast<float>(n[0]), static_cast<float>(n[1]));
      }
    }
  });

  // Fetched before the parallel loop starts, because building the textures runs parallel loops of
  // its own. The shared pointer keeps them alive while the loop uses the reference.
  const std::shared_ptr<const Textures> textures_held = textures();
  const Textures& tex = *textures_held;
  const double* offsets = supersample ? kOffsets2 : kOffsets1;
  const int n = supersample ? 2 : 1;
  cache->background.create(H, W, CV_8UC3);
  const CameraCache& c = *cache;
  cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
    for (int v = rows.start; v < rows.end; ++v) {
      cv::Vec3b* out = cache->background.ptr<cv::Vec3b>(v);
      for (int u = 0; u < W; ++u) {
        cv::Vec3f sum(0, 0, 0);
        for (int a = 0; a < n; ++a) {
          for (int b2 = 0; b2 < n; ++b2) {
            const cv::Vec2d ray = ray_at(c, u + offsets[b2], v + offsets[a]);
            const cv::Vec3d d = c.Rt * cv::Vec3d(ray[0], ray[1], 1.0);
            // The board plane is z = 0 with the room at positive z, so a ray that does not descend
            // cannot reach it and shows the room. The test also keeps d[2] out of the division
            // below when it is near zero.
            if (d[2] >= -1e-9) {
              sum += kRoom;
              continue;
            }
            // Solves centre z + s * d z = 0. A centre 350 mm from the wall and d[2] = -0.7 give s
            // = 500. The textures have y down, hence -Y in the lookup.
            const double s = -c.centre[2] / d[2];
            const double X = c.centre[0] + s * d[0], Y = c.centre[1] + s * d[1];
            // d is not of unit length, so its norm is needed to turn s into millimetres. Beyond 5
            // m the wall gives way to the room colour.
            sum += (s * cv::norm(d) > 5000.0) ? kRoom : board_colour(tex, X, -Y);
          }
        }
        // Averages the samples and applies the lens fall-off. Background pixels therefore already
        // carry the vignette, which draw_solids relies on when it blends.
        sum *= vignette(c, u, v) / static_cast<float>(n * n);
        out[u] = cv::Vec3b(cv::saturate_cast<uchar>(sum[0]), cv::saturate_cast<uchar>(sum[1]),
                           cv::saturate_cast<uchar>(sum[2]));
      }
    }
  });
  return cache;
}

// Exact comparison, floating-point values included: the smallest change of pose or lens counts as
// another camera and gets its own tables.
bool same_camera(const SimCamera& a, const SimCamera& b) {
  return a.width == b.width && a.height == b.height && a.K == b.K && a.dist == b.dist &&
         a.rvec == b.rvec && a.tvec == b.tvec;
}

std::shared_ptr<const CameraCache> camera_cache(const SimCamera& camera, bool supersample) {
  static std::mutex mutex;
  // A hit moves to the front, so the entry dropped at the limit is the one unused for longest.
  // Dropping it releases only the list's share; a caller still holding the pointer keeps the
  // tables.
  static std::list<std::shared_ptr<const CameraCache>> entries;  // guarded by mutex, newest first
  constexpr std::size_t kMaxEntries = 8;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if ((*it)->supersample == supersample && same_camera((*it)->camera, camera)) {
        // Copied before the erase, which destroys the list node and invalidates the iterator.
        auto found = *it;
        entries.erase(it);
        entries.push_front(found);
        return found;
      }
    }
  }
  // Built outside the lock; two threads may build the same camera once each.
  auto built = build_cache(camera, supersample);
  std::lock_guard<std::mutex> lock(mutex);
  entries.push_front(built);
  if (entries.size() > kMaxEntries) entries.pop_back();
  return built;
}

// ---------------------------------------------------------------------------------------------
// Solids

const cv::Vec3d kLight = cv::normalize(cv::Vec3d(0.25, 0.55, 1.0));

// s counts along a ray direction of unit length, so it is a distance in millimetres and hits on
// different solids can be compared directly.
struct Hit {
  double s = 0.0;
  cv::Vec3d normal;   // model frame, towards the viewer
  cv::Vec3f albedo;   // BGR
  float gloss = 0.0f;  // strength of the highlight
  float shininess = 20.0f;
  int material = 0;  // 0..15; a change of material within a pixel calls for more samples
};

// Surface of revolution of a dart, made of cones: (t, r) along the axis from the point where
// it enters the board (t = 0) to the tail; a 2.4 mm steel point, as on real darts. The sharp end sits 8 mm deep in the board, so what
// shows at the board is the point at its full thickness.
struct ProfileSegment {
  double t0, r0, t1, r1;
  int part;  // 0 point, 1 barrel, 2 shaft
};
// Pieces must run in ascending t without gaps, and each starts at the radius where the one before
// ends; otherwise rays could slip through between them.
constexpr ProfileSegment kProfile[] = {
    {-8.0, 0.0, -5.5, 1.2, 0},    {-5.5, 1.2, 30.0, 1.2, 0},    {30.0, 1.2, 31.0, 1.6, 1},
    {31.0, 1.6, 36.0, 3.3, 1},    {36.0, 3.3, 74.0, 3.3, 1},    {74.0, 3.3, 79.0, 2.4, 1},
    {79.0, 2.4, 80.0, 2.1, 2},    {80.0, 2.1, 111.0, 2.0, 2},   {111.0, 2.0, 112.0, 2.6, 2},
    {112.0, 2.6, 114.0, 2.6, 2},  {114.0, 2.6, 116.0, 0.0, 2},
};
constexpr double kBodyRadius = 3.3;  // the widest point of the profile
// intersect_dart skips the cones for rays that stay outside kBodyRadius, so a wider piece would be
// cut off in the picture. This turns such an edit into a build error.
static_assert([] {
  for (const ProfileSegment& seg : kProfile) {
    if (seg.r0 > kBodyRadius || seg.r1 > kBodyRadius) return false;
  }
  return true;
}());
constexpr double kFlightStart = 108.0, kFlightFull = 126.0, kFlightEnd = 146.0;
constexpr double kFlightHalfWidth = 15.0;
// Must enclose the whole dart: the flights reach 15 mm sideways, the profile starts at -8 and the
// flights end at 146. The ray test, the image box and the footprint depend on it.
constexpr double kDartBoundRadius = 16.0, kDartStart = -9.0, kDartLength = 147.0;

struct DartStyle {
  cv::Vec3f shaft, flight, flight_edge;
};
const DartStyle kStyles[] = {
    {{32, 30, 30}, {40, 38, 205}, {235, 235, 235}},
    {{160, 90, 30}, {200, 120, 25}, {40, 215, 240}},
    {{40, 40, 175}, {45, 165, 40}, {28, 28, 28}},
    {{28, 28, 30}, {228, 230, 230}, {30, 30, 30}},
};

// Where two pieces meet the first one answers, with the same radius. Outside the profile the
// radius is 0.
double profile_radius(double t) {
  for (const ProfileSegment& seg : kProfile) {
    if (t >= seg.t0 && t <= seg.t1) return seg.r0 + (seg.r1 - seg.r0) * (t - seg.t0) / (seg.t1 - seg.t0);
  }
  return 0.0;
}

// Negative outside the flights, which the caller treats as a miss, so it differs from a zero
// width. The width grows from 2 mm at 108 through 8.5 at 117 to 15 at 126 and then stays.
double flight_half_width(double t) {
  if (t < kFlightStart || t > kFlightEnd) return -1.0;
  if (t >= kFlightFull) return kFlightHalfWidth;
  return 2.0 + (kFlightHalfWidth - 2.0) * (t - kFlightStart) / (kFlightFull - kFlightStart);
}

// The segment from a to b thickened by r, with round ends. With a equal to b it is a sphere; that
// form serves as a bound, while the ray test in intersect_hand needs a length above zero.
struct Capsule {
  cv::Vec3d a, b;
  double r;
  bool sleeve;  // beyond 90 mm from a the forearm wears a sleeve
};

// One type for darts and hands, with is_dart choosing which fields count. Three shapes save work:
// box limits the pixels visited, footprint narrows that row by row, and the bounding sphere lets
// intersect_hand refuse a ray early. Each must enclose the visible shape, or parts of it vanish
// from the picture.
struct Solid {
  bool is_dart = true;
  // dart
  cv::Matx33d frame;  // columns: flight directions and the axis
  cv::Vec3d tip;
  int style = 0;
  // hand (or arm)
  std::vector<Capsule> capsules;
  bool has_palm = false;
  cv::Vec3d palm_centre;
  cv::Matx33d palm_to_unit;  // world offset -> unit-sphere coordinates
  cv::Vec3d bound_centre;
  double bound_radius = 0.0;
  std::vector<Capsule> bounds;  // together they enclose the solid
  cv::Rect box;                 // pixels that may show the solid
  // The bounds in the picture: segments with a radius in pixels; `everywhere` when they could
  // not be projected (a bound reaches behind the camera).
  struct Segment {
    cv::Point2d a, b;
    double r;
  };
  std::vector<Segment> footprint;
  bool everywhere = false;
};

// Neighbouring surfaces of different colour get different material numbers, because draw_solids
// finds the pixels to supersample by comparing them. A new colour needs its own number, below 16.
// w matters only for the flights.
void shade_dart_part(const Solid& d, int part, double t, double w, Hit& hit) {
  // The conversion and the remainder keep the index within the table whatever the style number.
  const DartStyle& style = kStyles[static_cast<std::size_t>(d.style) % std::size(kStyles)];
  switch (part) {
    case 0:
      hit.material = 0;
      hit.albedo = {190, 192, 196};
      hit.gloss = 0.7f;
      hit.shininess = 40.0f;
      break;
    case 1: {
      const bool knurl = (t > 40.0 && t < 52.0) || (t > 58.0 && t < 70.0);
      // Grooves repeat every 1.6 mm and are 0.6 mm wide: t = 42.0 leaves 0.4 and is a groove, t =
      // 42.5 leaves 0.9 and is not.
      const bool groove = knurl && std::fmod(t, 1.6) < 0.6;
      hit.albedo = groove ? cv::Vec3f(62, 62, 66) : cv::Vec3f(128, 128, 134);
      hit.material = groove ? 2 : 1;
      hit.gloss = 0.55f;
      hit.shininess = 30.0f;
      break;
    }
    case 2: {
      const bool ring = t > 111.0 && t < 114.0;
      hit.albedo = ring ? cv::Vec3f(180, 180, 185) : style.shaft;
      hit.material = ring ? 4 : 3;
      hit.gloss = 0.25f;
      hit.shininess = 25.0f;
      break;
    }
    default: {
      const bool edge = std::abs(w) > 11.5 || (t > 136.0 && t < 139.0);
      hit.albedo = edge ? style.flight_edge : style.flight;
      hit.material = edge ? 6 : 5;
      hit.gloss = 0.06f;
      hit.shininess = 10.0f;
      break;
    }
  }
}

// Nearest intersection of the ray C + s dir (dir unit length) with the dart, s < best.
bool intersect_dart(const Solid& d, const cv::Vec3d& C, const cv::Vec3d& dir, double best,
                    Hit& hit) {
  // Works in the dart's own frame, where the axis is z through the origin. Rotation keeps lengths,
  // so s means the same here as in the model frame.
  const cv::Vec3d o = d.frame.t() * (C - d.tip);
  const cv::Vec3d v = d.frame.t() * dir;
  const double vxy = v[0] * v[0] + v[1] * v[1];
  // Where along the axis the ray comes within the body's radius (every t when it runs along it).
  bool body = true;
  double t_lo = -1e9, t_hi = 1e9;
  if (vxy > 1e-14) {
    // Closest approach of the ray to the axis line. Beyond 16 mm it misses everything; between 3.3
    // and 16 mm it can meet only the flights, so the cones are left out.
    const double sc = -(o[0] * v[0] + o[1] * v[1]) / vxy;
    const double ex = o[0] + sc * v[0], ey = o[1] + sc * v[1];
    const double gap2 = ex * ex + ey * ey;
    if (gap2 > kDartBoundRadius * kDartBoundRadius) return false;
    body = gap2 <= kBodyRadius * kBodyRadius;
    if (body) {
      // The stretch of the ray within the body radius, turned into a range of t. Pieces outside
      // that range are skipped without solving their quadratic.
      const double half = std::sqrt((kBodyRadius * kBodyRadius - gap2) / vxy);
      const double ta = o[2] + (sc - half) * v[2], tb = o[2] + (sc + half) * v[2];
      t_lo = std::min(ta, tb);
      t_hi = std::max(ta, tb);
    }
  }
  bool found = false;
  int part = 0;
  cv::Vec3d local_n;
  double hit_t = 0.0, hit_w = 0.0;
  for (const ProfileSegment& seg : kProfile) {
    if (!body) break;
    if (seg.t1 < t_lo || seg.t0 > t_hi) continue;
    // The piece's radius is m + k * t. Setting x^2 + y^2 = (m + k * t)^2 along the ray gives the
    // quadratic below; a cylinder is the case k = 0.
    const double k = (seg.r1 - seg.r0) / (seg.t1 - seg.t0);
    const double m = seg.r0 - k * seg.t0;
    const double q = m + k * o[2];
    const double A = vxy - k * k * v[2] * v[2];
    const double B = 2.0 * (o[0] * v[0] + o[1] * v[1] - k * q * v[2]);
    const double Cq = o[0] * o[0] + o[1] * o[1] - q * q;
    if (std::abs(A) < 1e-14) continue;
    const double disc = B * B - 4.0 * A * Cq;
    if (disc < 0.0) continue;
    const double root = std::sqrt(disc);
    double s1 = (-B - root) / (2.0 * A), s2 = (-B + root) / (2.0 * A);
    // A is negative when the ray is steeper than the cone's side, which reverses the order of the
    // roots. The nearer one must be tried first.
    if (s1 > s2) std::swap(s1, s2);
    for (double s : {s1, s2}) {
      if (s <= 1e-6 || s >= best) continue;
      const double t = o[2] + s * v[2];
      // A root may lie beyond the piece's ends or on the mirrored half of the cone, where m + k *
      // t is negative. The second root then gets its turn.
      if (t < seg.t0 || t > seg.t1 || m + k * t < 0.0) continue;
      const double x = o[0] + s * v[0], y = o[1] + s * v[1];
      best = s;
      found = true;
      part = seg.part;
      hit_t = t;
      // The gradient of x^2 + y^2 - (m + k * t)^2, without the factor 2: it points outwards and
      // leans along the axis by the slope.
      local_n = cv::normalize(cv::Vec3d(x, y, -k * (m + k * t)));
      break;
    }
  }
  // The flights are two flat sheets of no thickness in the planes x = 0 and y = 0 of the dart's
  // frame, with w measured across the sheet. best already holds the nearest body hit, so a flight
  // behind the body is ignored.
  for (int axis = 0; axis < 2; ++axis) {
    if (std::abs(v[axis]) < 1e-14) continue;
    const double s = -o[axis] / v[axis];
    if (s <= 1e-6 || s >= best) continue;
    const double t = o[2] + s * v[2];
    const double w = o[1 - axis] + s * v[1 - axis];
    const double half = flight_half_width(t);
    if (half < 0.0 || std::abs(w) > half) continue;
    best = s;
    found = true;
    part = 3;
    hit_t = t;
    hit_w = w;
    local_n = axis == 0 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0);
  }
  if (!found) return false;
  hit.s = best;
  hit.normal = d.frame * local_n;
  // A sheet can be seen from both sides, so its normal is turned to face the ray.
  if (hit.normal.dot(dir) > 0.0) hit.normal = -hit.normal;
  shade_dart_part(d, part, hit_t, hit_w, hit);
  return true;
}

const cv::Vec3f kSkin(118, 152, 208);
const cv::Vec3f kSleeve(88, 58, 42);

bool intersect_hand(const Solid& h, const cv::Vec3d& C, const cv::Vec3d& dir, double best,
                    Hit& hit) {
  // Quick refusal by the bounding sphere. It tests the whole line, so a sphere behind the camera
  // passes here and is refused later by the sign of s.
  const cv::Vec3d oc = C - h.bound_centre;
  const double bb = oc.dot(dir);
  if (bb * bb - (oc.dot(oc) - h.bound_radius * h.bound_radius) < 0.0) return false;
  bool found = false;
  for (const Capsule& cap : h.capsules) {
    const cv::Vec3d ba = cap.b - cap.a, oa = C - cap.a;
    const double baba = ba.dot(ba), bard = ba.dot(dir), baoa = ba.dot(oa);
    const double rdoa = dir.dot(oa), oaoa = oa.dot(oa);
    // Quadratic for the infinite cylinder around the segment, scaled by baba to avoid a square
    // root. It is zero when the ray runs along the axis; such a ray is counted as missing the
    // capsule.
    const double a = baba - bard * bard;
    const double b = baba * rdoa - baoa * bard;
    const double c = baba * oaoa - baoa * baoa - cap.r * cap.r * baba;
    double s = -1.0;
    const double disc = b * b - a * c;
    if (disc >= 0.0 && a > 1e-12) {
      const double t = (-b - std::sqrt(disc)) / a;
      // Position of the hit along the segment, scaled so that 0 is a and baba is b. In between,
      // the side was hit; outside, the ray is tried against the sphere at that end.
      const double y = baoa + t * bard;
      if (y > 0.0 && y < baba) {
        s = t;
      } else {
        const cv::Vec3d o2 = y <= 0.0 ? oa : C - cap.b;
        const double b2 = dir.dot(o2), c2 = o2.dot(o2) - cap.r * cap.r;
        const double h2 = b2 * b2 - c2;
        if (h2 > 0.0) s = -b2 - std::sqrt(h2);
      }
    }
    // Also catches s = -1, the value left when nothing was hit.
    if (s <= 1e-6 || s >= best) continue;
    const cv::Vec3d p = C + s * dir;
    const cv::Vec3d pa = p - cap.a;
    const double along = std::clamp(pa.dot(ba) / baba, 0.0, 1.0);
    best = s;
    found = true;
    hit.s = s;
    // Points from the nearest place on the segment to the hit, which suits both the side and the
    // round ends.
    hit.normal = cv::normalize(pa - along * ba);
    const bool sleeve = cap.sleeve && along * std::sqrt(baba) > 90.0;
    hit.albedo = sleeve ? kSleeve : kSkin;
    hit.material = sleeve ? 1 : 0;
    hit.gloss = 0.08f;
    hit.shininess = 12.0f;
  }
  if (h.has_palm) {
    // Maps the palm's ellipsoid to a unit sphere. The map is linear, so s stays the distance along
    // the original ray, but v loses its unit length and a must stay in the formula.
    const cv::Vec3d o = h.palm_to_unit * (C - h.palm_centre);
    const cv::Vec3d v = h.palm_to_unit * dir;
    const double a = v.dot(v), b = o.dot(v), c = o.dot(o) - 1.0;
    const double disc = b * b - a * c;
    if (disc >= 0.0) {
      const double s = (-b - std::sqrt(disc)) / a;
      if (s > 1e-6 && s < best) {
        found = true;
        hit.s = s;
        // Normals go back through the transpose of the map, not its inverse; the inverse would
        // tilt them wherever the three half-axes differ.
        hit.normal = cv::normalize(h.palm_to_unit.t() * (o + s * v));
        hit.albedo = kSkin;
        hit.material = 0;
        hit.gloss = 0.08f;
        hit.shininess = 12.0f;
      }
    }
  }
  return found;
}

bool intersect(const Solid& solid, const cv::Vec3d& C, const cv::Vec3d& dir, double best,
               Hit& hit) {
  return solid.is_dart ? intersect_dart(solid, C, dir, best, hit)
                       : intersect_hand(solid, C, dir, best, hit);
}

cv::Vec3f shade(const Hit& hit, const cv::Vec3d& dir) {
  // The ambient 0.34 and the diffuse 0.66 add up to 1 for a surface facing the light. The
  // highlight is white and comes on top, so the result can pass 255; it stays in floating point
  // until the pixel is written.
  const double lambert = std::max(0.0, hit.normal.dot(kLight));
  const cv::Vec3d half = cv::normalize(kLight - dir);
  const double shine = std::pow(std::max(0.0, hit.normal.dot(half)), hit.shininess) * hit.gloss;
  return hit.albedo * static_cast<float>(0.34 + 0.66 * lambert) +
         cv::Vec3f::all(static_cast<float>(255.0 * shine));
}

// Pixels that may show the points' convex hull; empty when it lies outside the picture.
cv::Rect image_box(const CameraCache& c, const std::vector<cv::Vec3d>& points) {
  const SimCamera& cam = c.camera;
  const cv::Rect full(0, 0, cam.width, cam.height);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const cv::Vec3d& p : points) {
    const cv::Vec3d q = c.R * p + cam.tvec;
    // Closer than 20 mm to the camera plane, or behind it, the division by depth gives no usable
    // outline, so the whole picture is taken.
    if (q[2] < 20.0) return full;
    x0 = std::min(x0, q[0] / q[2]);
    y0 = std::min(y0, q[1] / q[2]);
    x1 = std::max(x1, q[0] / q[2]);
    y1 = std::max(y1, q[1] / q[2]);
  }
  const double margin = 0.02;
  // Clipped to the picture's own extent before the lens model is applied: far outside it the
  // polynomial can fold back and place distant points inside the picture.
  x0 = std::max(x0, c.bounds[0] - margin);
  y0 = std::max(y0, c.bounds[1] - margin);
  x1 = std::min(x1, c.bounds[2] + margin);
  y1 = std::min(y1, c.bounds[3] + margin);
  if (x0 > x1 || y0 > y1) return {};
  // The lens bends straight edges: take the box of the distorted outline.
  double u0 = 1e9, v0 = 1e9, u1 = -1e9, v1 = -1e9;
  constexpr int kSteps = 16;
  for (int i = 0; i <= kSteps; ++i) {
    const double f = static_cast<double>(i) / kSteps;
    const cv::Vec2d outline[4] = {{x0 + f * (x1 - x0), y0}, {x0 + f * (x1 - x0), y1},
                                  {x0, y0 + f * (y1 - y0)}, {x1, y0 + f * (y1 - y0)}};
    for (const cv::Vec2d& n : outline) {
      const cv::Vec2d d = detail::distort_normalised(cam.dist, n);
      const double u = cam.K(0, 0) * d[0] + cam.K(0, 1) * d[1] + cam.K(0, 2);
      const double v = cam.K(1, 1) * d[1] + cam.K(1, 2);
      u0 = std::min(u0, u);
      v0 = std::min(v0, v);
      u1 = std::max(u1, u);
      v1 = std::max(v1, v);
    }
  }
  // The second corner of a rectangle is exclusive, so +3 on that side and -2 on this one both
  // leave two pixels of margin. The intersection below may be empty, and scene_solids then drops
  // the solid.
  const cv::Rect box(cv::Point(static_cast<int>(std::floor(u0)) - 2,
                               static_cast<int>(std::floor(v0)) - 2),
                     cv::Point(static_cast<int>(std::ceil(u1)) + 3,
                               static_cast<int>(std::ceil(v1)) + 3));
  return box & full;
}

Solid dart_solid(const Dart& dart) {
  Solid s;
  s.is_dart = true;
  s.frame = detail::dart_frame(dart);
  s.tip = detail::dart_tip_model(dart);
  s.style = dart.style;
  const cv::Vec3d axis = s.frame * cv::Vec3d(0, 0, 1);
  // A single capsule around the axis. It feeds the footprint; the box comes from dart_corners.
  s.bounds.push_back({s.tip + kDartStart * axis, s.tip + kDartLength * axis, kDartBoundRadius, false});
  return s;
}

// The eight corners of a block around the dart in its own frame. The block holds the dart itself,
// though not the round ends of its bounding capsule.
std::vector<cv::Vec3d> dart_corners(const Solid& s) {
  std::vector<cv::Vec3d> corners;
  for (double x : {-kDartBoundRadius, kDartBoundRadius}) {
    for (double y : {-kDartBoundRadius, kDartBoundRadius}) {
      for (double t : {kDartStart, kDartLength}) {
        corners.push_back(s.tip + s.frame * cv::Vec3d(x, y, t));
      }
    }
  }
  return corners;
}

std::vector<cv::Vec3d> sphere_corners(const cv::Vec3d& c, double r) {
  std::vector<cv::Vec3d> corners;
  for (double x : {-r, r}) {
    for (double y : {-r, r}) {
      for (double z : {-r, r}) corners.push_back(c + cv::Vec3d(x, y, z));
    }
  }
  return corners;
}

// A hand is two solids: the hand itself and the forearm.
std::array<Solid, 2> hand_solids(const Hand& hand) {
  const double a = hand.heading_deg * kDeg;
  // The hand's own axes: fwd and side lie parallel to the board and up points away from it. A
  // heading of 0 gives fwd = (1, 0, 0) and side = (0, 1, 0).
  const cv::Vec3d fwd(std::cos(a), std::sin(a), 0.0), side(-std::sin(a), std::cos(a), 0.0);
  const cv::Vec3d up(0, 0, 1);
  const cv::Vec3d palm(hand.palm_mm.x, hand.palm_mm.y, hand.palm_mm.z);
  Solid h;
  h.is_dart = false;
  h.has_palm = true;
  h.palm_centre = palm;
  const cv::Matx33d axes(fwd[0], side[0], up[0], fwd[1], side[1], up[1], fwd[2], side[2], up[2]);
  // The transpose turns a model offset into hand axes, and the diagonal divides by the
  // half-lengths 48, 42 and 15 mm, so the palm's surface ends up at length 1.
  h.palm_to_unit = cv::Matx33d::diag(cv::Vec3d(1 / 48.0, 1 / 42.0, 1 / 15.0)) * axes.t();
  const double offsets[4] = {-27.0, -9.0, 9.0, 26.0};
  const double lengths[4] = {56.0, 72.0, 76.0, 70.0};
  const double radii[4] = {7.5, 8.5, 8.8, 8.5};
  for (int f = 0; f < 4; ++f) {
    const cv::Vec3d knuckle = palm + 40.0 * fwd + offsets[f] * side + 2.0 * up;
    // Fingers lean towards the board and fan out with their offset: the one at -27 mm gets a
    // sideways part of -0.18.
    const cv::Vec3d dir = cv::normalize(fwd - 0.35 * up + 0.06 * offsets[f] / 9.0 * side);
    h.capsules.push_back({knuckle, knuckle + lengths[f] * dir, radii[f], false});
  }
  const cv::Vec3d thumb = palm + 30.0 * side - 12.0 * fwd;
  h.capsules.push_back(
      {thumb, thumb + 52.0 * cv::normalize(0.6 * fwd + 0.8 * side - 0.25 * up), 10.0, false});
  h.bound_centre = palm + 30.0 * fwd;
  // Must enclose the palm, the fingers and the thumb, because intersect_hand drops rays that miss
  // this sphere. Longer fingers need a larger radius or their ends are cut off.
  h.bound_radius = 125.0;
  // A sphere, written as a capsule of no length, 1 mm larger than the palm's longest half-axis.
  h.bounds.push_back({palm, palm, 49.0, false});
  for (const Capsule& cap : h.capsules) h.bounds.push_back({cap.a, cap.b, cap.r + 1.0, false});

  Solid arm;
  arm.is_dart = false;
  const cv::Vec3d wrist = palm - 46.0 * fwd + 4.0 * up;
  const cv::Vec3d elbow = wrist + 300.0 * cv::normalize(-0.55 * fwd + 0.12 * side + 0.83 * up);
  arm.capsules.push_back({wrist, elbow, 29.0, true});
  arm.bound_centre = (wrist + elbow) * 0.5;
  // Half of the 300 mm forearm plus its 29 mm radius is 179, just inside this sphere.
  arm.bound_radius = 180.0;
  arm.bounds = arm.capsules;
  return {h, arm};
}

// all is the union of the boxes in list, and draw_solids visits no pixel outside it.
struct Solids {
  std::vector<Solid> list;
  cv::Rect all;
};

// Projects the solid's bounds in steps of about 12 mm.
void project_footprint(const CameraCache& c, Solid& solid) {
  const SimCamera& cam = c.camera;
  for (const Capsule& cap : solid.bounds) {
    // At least one step, so that a capsule of no length still yields a segment. The forearm gets
    // about 25.
    const int steps = std::clamp(static_cast<int>(cv::norm(cap.b - cap.a) / 12.0), 1, 32);
    cv::Point2d previous;
    for (int k = 0; k <= steps; ++k) {
      const cv::Vec3d p = cap.a + (cap.b - cap.a) * (static_cast<double>(k) / steps);
      const cv::Vec3d q = c.R * p + cam.tvec;
      // Depth of the side nearest to the camera. Once it is too small the solid counts as possibly
      // anywhere in its box, and row_span then ignores the segments gathered so far.
      const double depth = q[2] - cap.r;
      if (depth < 20.0) {
        solid.everywhere = true;
        return;
      }
      const cv::Point2d pixel = project(cam, {p[0], p[1], p[2]});
      // Radius at the nearest depth of the step; barrel distortion only shrinks it.
      const double r = cap.r * std::max(cam.K(0, 0), cam.K(1, 1)) / depth + 3.0;
      if (k > 0) solid.footprint.push_back({previous, pixel, r});
      previous = pixel;
    }
  }
}

// skip_dart leaves out one dart by index, and -1 leaves out none. footprints is false for
// tip_visible, which does not draw and so has no use for them. Indices in list follow the kept
// solids, darts first, not the scene's numbering.
Solids scene_solids(const CameraCache& c, const Scene& scene, std::ptrdiff_t skip_dart,
                    bool footprints) {
  Solids out;
  auto add = [&](Solid s, const std::vector<cv::Vec3d>& corners) {
    s.box = image_box(c, corners);
    if (s.box.empty()) return;
    if (footprints) project_footprint(c, s);
    out.all = out.all.empty() ? s.box : (out.all | s.box);
    out.list.push_back(std::move(s));
  };
  for (std::size_t i = 0; i < scene.darts.size(); ++i) {
    if (static_cast<std::ptrdiff_t>(i) == skip_dart) continue;
    Solid s = dart_solid(scene.darts[i]);
    // Taken before s is moved into add().
    const std::vector<cv::Vec3d> corners = dart_corners(s);
    add(std::move(s), corners);
  }
  for (const Hand& hand : scene.hands) {
    for (Solid& s : hand_solids(hand)) add(s, sphere_corners(s.bound_centre, s.bound_radius));
  }
  return out;
}

// Columns [first, last] of row v that the solid's footprint may cover; first > last if none.
std::pair<int, int> row_span(const Solid& s, int v) {
  if (s.everywhere) return {s.box.x, s.box.x + s.box.width - 1};
  // One interval from the leftmost to the rightmost segment touching the row. It may include gaps
  // between fingers; that costs a few rays but loses no part of the solid.
  double lo = 1e9, hi = -1e9;
  for (const Solid::Segment& seg : s.footprint) {
    const double y0 = std::min(seg.a.y, seg.b.y) - seg.r, y1 = std::max(seg.a.y, seg.b.y) + seg.r;
    if (v < y0 || v > y1) continue;
    lo = std::min(lo, std::min(seg.a.x, seg.b.x) - seg.r);
    hi = std::max(hi, std::max(seg.a.x, seg.b.x) + seg.r);
  }
  if (lo > hi) return {1, 0};
  const int first = std::max(s.box.x, static_cast<int>(std::floor(lo)));
  const int last = std::min(s.box.x + s.box.width - 1, static_cast<int>(std::ceil(hi)));
  return {first, last};
}

// Nearest solid along one ray: its index * 16 + material, or -1 for the board.
// `thin` (if given) tells whether the ray passes within about a pixel of the outline of a dart's
// point, barrel or shaft in front of whatever it hits: parts that one ray per pixel can miss.
int trace(const CameraCache& c, const Solids& solids, const std::vector<int>& candidates,
          double u, double v, cv::Vec3f& colour, bool* thin = nullptr) {
  const cv::Vec2d ray = ray_at(c, u, v);
  const cv::Vec3d dir = cv::normalize(c.Rt * cv::Vec3d(ray[0], ray[1], 1.0));
  // The search starts at the distance of the board plane, so whatever lies behind it, such as the
  // buried end of a point, is not drawn. A ray that misses the plane starts with a limit far
  // beyond the scene.
  double best = dir[2] < 0.0 ? -c.centre[2] / dir[2] : 1e12;
  Hit hit, nearest;
  int id = -1;
  for (int i : candidates) {
    if (intersect(solids.list[static_cast<std::size_t>(i)], c.centre, dir, best, hit)) {
      best = hit.s;
      nearest = hit;
      // best shrinks with each hit, so a later candidate wins only by being nearer. Packing the
      // index with the material lets a single comparison notice a change of either.
      id = i * 16 + hit.material;
    }
  }
  // When the board is seen colour stays as it was, so callers must check the result before using
  // it.
  if (id >= 0) colour = shade(nearest, dir);
  if (thin) {
    *thin = false;
    for (int i : candidates) {
      const Solid& solid = solids.list[static_cast<std::size_t>(i)];
      if (!solid.is_dart) continue;
      const cv::Vec3d o = solid.frame.t() * (c.centre - solid.tip);
      const cv::Vec3d w = solid.frame.t() * dir;
      const double wxy = w[0] * w[0] + w[1] * w[1];
      if (wxy < 1e-14) continue;
      const double s = -(o[0] * w[0] + o[1] * w[1]) / wxy;
      const double t = o[2] + s * w[2];
      // Ignores closest approaches more than 4 mm behind the visible surface, and those beyond the
      // ends or among the flights.
      if (s > best + 4.0 || t < kDartStart || t > kFlightStart) continue;
      const double gap = std::hypot(o[0] + s * w[0], o[1] + s * w[1]);
      // s divided by the focal length is the size of a pixel at that distance. At 520 mm and 819
      // pixels the tolerance is about 0.95 mm on either side of the outline.
      if (std::abs(gap - profile_radius(t)) < 1.5 * s / c.camera.K(0, 0)) *thin = true;
    }
  }
  return id;
}

// One ray per pixel first; pixels next to a change of solid or material, or close to a dart's
// thin parts, get 2x2 rays.
void draw_solids(const CameraCache& c, const Solids& solids, cv::Mat& image) {
  if (solids.list.empty()) return;
  const cv::Rect all = solids.all;
  // The first pass fills these three, covering only the union of the boxes. The second reads the
  // ids of neighbouring rows, so it cannot start until the first has finished.
  cv::Mat ids(all.size(), CV_32S, cv::Scalar(-1));
  cv::Mat thin(all.size(), CV_8U, cv::Scalar(0));
  cv::Mat colours(all.size(), CV_32FC3, cv::Scalar::all(0));
  cv::parallel_for_(cv::Range(0, all.height), [&](const cv::Range& rows) {
    std::vector<int> candidates;
    std::vector<std::pair<int, int>> spans(solids.list.size());
    for (int y = rows.start; y < rows.end; ++y) {
      const int v = all.y + y;
      for (std::size_t i = 0; i < solids.list.size(); ++i) spans[i] = row_span(solids.list[i], v);
      int* id_row = ids.ptr<int>(y);
      cv::Vec3f* colour_row = colours.ptr<cv::Vec3f>(y);
      for (int x = 0; x < all.width; ++x) {
        const int u = all.x + x;
        candidates.clear();
        for (std::size_t i = 0; i < spans.size(); ++i) {
          if (u >= spans[i].first && u <= spans[i].second) candidates.push_back(static_cast<int>(i));
        }
        // The pixel keeps id -1 and no ray is cast.
        if (candidates.empty()) continue;
        bool near_thin = false;
        id_row[x] = trace(c, solids, candidates, u, v, colour_row[x], &near_thin);
        thin.at<uchar>(y, x) = near_thin ? 1 : 0;
      }
    }
  });
  cv::parallel_for_(cv::Range(0, all.height), [&](const cv::Range& rows) {
    std::vector<int> candidates;
    for (int y = rows.start; y < rows.end; ++y) {
      const int v = all.y + y;
      cv::Vec3b* out = image.ptr<cv::Vec3b>(v);
      const int* id_row = ids.ptr<int>(y);
      for (int x = 0; x < all.width; ++x) {
        const int u = all.x + x;
        const int id = id_row[x];
        // Background pixels beside a solid count as edges too, since their id differs from the
        // neighbour's. The outline is therefore blended on both of its sides. Neighbours outside
        // the union are not compared.
        bool edge = thin.at<uchar>(y, x) != 0;
        for (int dy = -1; dy <= 1 && !edge; ++dy) {
          const int yy = y + dy;
          if (yy < 0 || yy >= all.height) continue;
          const int* row = ids.ptr<int>(yy);
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx;
            if (xx >= 0 && xx < all.width && row[xx] != id) edge = true;
          }
        }
        const float gain = vignette(c, u, v);
        // With no edge, or without supersampling, the first pass's colour is used as it is. A
        // negative id leaves the background pixel untouched.
        if (!edge || !c.supersample) {
          if (id >= 0) {
            const cv::Vec3f colour = colours.at<cv::Vec3f>(y, x) * gain;
            out[u] = cv::Vec3b(cv::saturate_cast<uchar>(colour[0]),
                               cv::saturate_cast<uchar>(colour[1]),
                               cv::saturate_cast<uchar>(colour[2]));
          }
          continue;
        }
        // Chosen by box rather than by row span, which is the wider choice and suits rays that
        // leave the pixel's centre.
        candidates.clear();
        for (std::size_t i = 0; i < solids.list.size(); ++i) {
          if (solids.list[i].box.contains(cv::Point(u, v))) candidates.push_back(static_cast<int>(i));
        }
        cv::Vec3f sum(0, 0, 0), colour;
        int covered = 0;
        for (double oy : kOffsets2) {
          for (double ox : kOffsets2) {
            if (trace(c, solids, candidates, u + ox, v + oy, colour) < 0) continue;
            sum += colour;
            ++covered;
          }
        }
        if (covered == 0) continue;
        const cv::Vec3b bg = out[u];
        for (int k = 0; k < 3; ++k) {
          // Samples that missed take the background's share. With one of four covered by colour
          // 200, gain 1 and background 40, the result is (200 + 120) / 4 = 80. The gain applies
          // only to the solids, because the background already includes it.
          out[u][k] = cv::saturate_cast<uchar>(
              (sum[k] * gain + static_cast<float>(bg[k]) * static_cast<float>(4 - covered)) / 4.0f);
        }
      }
    }
  });
}

// Sensor noise: each row has its own generator (so rows may run in parallel); the sum of four
// uniform bytes stands in for a Gaussian. Applies the brightness gain in the same pass.
void expose(cv::Mat& image, double gain, double sigma, uint64_t seed) {
  const float g = static_cast<float>(gain);
  // A uniform byte has variance (256^2 - 1) / 12, so the sum of four deviates by about 147.8
  // around its mean of 510. For sigma = 2 a sum of 658 adds about 2 grey levels.
  const float scale = static_cast<float>(sigma / std::sqrt(4.0 * (256.0 * 256.0 - 1.0) / 12.0));
  cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
    for (int v = rows.start; v < rows.end; ++v) {
      // The state depends on the row number alone, so the noise is the same however the rows are
      // divided among threads.
      uint64_t state = seed ^ (0x9e3779b97f4a7c15ull * static_cast<uint64_t>(v + 1));
      uchar* p = image.ptr<uchar>(v);
      const int n = image.cols * image.channels();
      uint64_t z = 0;
      for (int i = 0; i < n; ++i) {
        float noise = 0.0f;
        if (sigma > 0.0) {
          // One 64-bit word serves two values: even positions use its low four bytes and odd ones
          // the high four. z therefore has to outlive a turn of the loop.
          if (i % 2 == 0) {
            state += 0x9e3779b97f4a7c15ull;  // splitmix64
            z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
          } else {
            z >>= 32;
          }
          const int sum = static_cast<int>(z & 0xff) + static_cast<int>((z >> 8) & 0xff) +
                          static_cast<int>((z >> 16) & 0xff) + static_cast<int>((z >> 24) & 0xff);
          noise = static_cast<float>(sum - 510) * scale;
        }
        // The gain scales the picture but not the noise, so a dim scene is relatively noisier. The
        // sum is rounded and limited to 0..255.
        p[i] = cv::saturate_cast<uchar>(p[i] * g + noise);
      }
    }
  });
}

// The camera moves by (dx, dy) pixels; the uncovered edge repeats its neighbours.
cv::Mat shift(const cv::Mat& image, int dx, int dy) {
  // Without movement the returned image shares its pixels with the argument.
  if (dx == 0 && dy == 0) return image;
  // The part that stays in view. For dx = 3 the last three columns are cut off and three copies of
  // the first are added on the left; a negative dx does the reverse. The shift must be smaller
  // than the image.
  const cv::Rect keep(std::max(0, -dx), std::max(0, -dy), image.cols - std::abs(dx),
                      image.rows - std::abs(dy));
  cv::Mat out;
  cv::copyMakeBorder(image(keep), out, std::max(0, dy), std::max(0, -dy), std::max(0, dx),
                     std::max(0, -dx), cv::BORDER_REPLICATE);
  return out;
}

}  // namespace

std::array<double, 6> wire_radii() { return kWireRadii; }

namespace {

// Compares darts and hands in order, so the same darts listed differently count as another scene.
// A field that affects drawing must be compared here, or clean_picture returns an outdated
// picture.
bool same_scene(const Scene& a, const Scene& b) {
  const auto same_dart = [](const Dart& x, const Dart& y) {
    return x.tip_mm == y.tip_mm && x.tilt_deg == y.tilt_deg && x.azimuth_deg == y.azimuth_deg &&
           x.roll_deg == y.roll_deg && x.tip_height_mm == y.tip_height_mm && x.style == y.style;
  };
  const auto same_hand = [](const Hand& x, const Hand& y) {
    return x.palm_mm == y.palm_mm && x.heading_deg == y.heading_deg;
  };
  return std::equal(a.darts.begin(), a.darts.end(), b.darts.begin(), b.darts.end(), same_dart) &&
         std::equal(a.hands.begin(), a.hands.end(), b.hands.begin(), b.hands.end(), same_hand);
}

// The scene's picture before jitter, flicker and noise. A camera's last such picture is kept
// (a few, process-wide), so that a scene held still for many frames is drawn once.
cv::Mat clean_picture(const std::shared_ptr<const CameraCache>& cache, const Scene& scene) {
  struct Kept {
    // Holding the pointer keeps the tables alive, so their address cannot be reused for another
    // camera and comparing pointers is a valid test.
    std::shared_ptr<const CameraCache> camera;
    Scene scene;
    cv::Mat picture;
  };
  static std::mutex mutex;
  static std::list<Kept> kept;  // guarded by mutex, newest first
  constexpr std::size_t kMaxKept = 8;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Kept& k : kept) {
      // A copy, because render_view goes on to write gain and noise into the returned picture.
      if (k.camera == cache && same_scene(k.scene, scene)) return k.picture.clone();
    }
  }
  cv::Mat image = cache->background.clone();
  // Drawn without holding the lock, since drawing runs parallel loops.
  draw_solids(*cache, scene_solids(*cache, scene, -1, true), image);
  std::lock_guard<std::mutex> lock(mutex);
  // A camera keeps one picture, so storing the new scene replaces its previous one.
  std::erase_if(kept, [&](const Kept& k) { return k.camera == cache; });
  kept.push_front({cache, scene, image.clone()});
  if (kept.size() > kMaxKept) kept.pop_back();
  return image;
}

}  // namespace

// The order of effects is fixed: solids over the background, the set shift, random jitter, then
// light, flicker and noise. Noise comes last so that it stays put while the picture moves. A
// camera without an area gives an empty image.
cv::Mat render_view(const SimCamera& camera, const Scene& scene, const RenderOptions& options) {
  if (camera.width <= 0 || camera.height <= 0) return {};
  const auto cache = camera_cache(camera, options.supersample);
  cv::Mat image = clean_picture(cache, scene);

  // Jitter, flicker and noise draw from this in turn, so switching one of them on or off changes
  // the values of those after it.
  cv::RNG rng(0x5eedull + static_cast<uint64_t>(options.seed) * 0x2545f4914f6cdd1dull);
  image = shift(image, options.shift.x, options.shift.y);
  if (options.jitter_px > 0) {
    // Limited to a quarter of the shorter side, so a good part of the picture remains to be
    // shifted. The integer uniform excludes its upper end, hence j + 1.
    const int j = std::min(options.jitter_px, std::min(camera.width, camera.height) / 4);
    const int dx = rng.uniform(-j, j + 1), dy = rng.uniform(-j, j + 1);
    image = shift(image, dx, dy);
  }
  const double gain = (options.flicker > 0.0 ? 1.0 + rng.gaussian(options.flicker) : 1.0) * options.light;
  if (gain != 1.0 || options.noise_sigma > 0.0) {
    // Drawn in separate statements so that the order of the two 32-bit halves is fixed.
    const uint64_t high = rng.next();
    const uint64_t low = rng.next();
    expose(image, gain, options.noise_sigma, high << 32 | low);
  }
  return image;
}

// Asks whether another solid stands between the camera and the spot 1 mm up the axis from where
// the dart enters the board. The dart itself is left out of the test, so its own flights do not
// hide its tip. An index past the end gives false.
bool tip_visible(const SimCamera& camera, const Scene& scene, std::size_t dart) {
  if (dart >= scene.darts.size()) return false;
  const Dart& d = scene.darts[dart];
  const cv::Vec3d tip = detail::dart_tip_model(d);
  const cv::Vec3d point = tip + detail::dart_frame(d) * cv::Vec3d(0, 0, 1.0);
  const cv::Point2d pixel = project(camera, {point[0], point[1], point[2]});
  if (pixel.x < 0 || pixel.y < 0 || pixel.x > camera.width - 1 || pixel.y > camera.height - 1) {
    return false;
  }
  const CameraCache geometry = camera_geometry(camera);
  const Solids solids = scene_solids(geometry, scene, static_cast<std::ptrdiff_t>(dart), false);
  const cv::Vec3d to = point - geometry.centre;
  const double distance = cv::norm(to);
  const cv::Vec3d dir = to / distance;
  Hit hit;
  for (const Solid& s : solids.list) {
    // Starting from the distance to the spot means only solids nearer than it count as hiding it.
    if (intersect(s, geometry.centre, dir, distance, hit)) return false;
  }
  return true;
}

}  // namespace orv::boardsim
