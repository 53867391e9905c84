/*
 * Turns camera frames into byte buffers for callers: raw RGB previews, I420 pictures and JPEGs.
 * The runtime_* functions check their arguments, ask frame_state whether the last polled frame is
 * usable, then build the picture and let write_rgb fill the caller's buffer. The capture_*
 * functions bypass the runtime: they fetch a frame by number and exact capture time with
 * take_retained_frame and send it through warp_board_view, whose sampling maps are kept per thread
 * and camera. image_jpeg_lens works on the caller's own pixels and shares just the small helpers.
 * Output is written last, after size checks, so a returned failure code leaves dst untouched.
 */
#include "runtime/previews.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "calibration/board_geometry.h"
#include "capture/camera_slot.h"
#include "common/matrix_json.h"
#include "reports/event_images.h"

namespace orv::runtime {
namespace {

constexpr int kJpegViewSize = 960;
constexpr double kMaxFrameAge = 0.5;  // s, for the capture exports

bool valid_camera(int camera) { return camera >= 0 && camera <= 2; }

// -2 unless the runtime runs and the camera's current frame exists and is not stale.
int frame_state(const Runtime& r, int camera) {
  // Indexes the per-camera arrays unchecked, so callers run valid_camera first. A frame number of
  // zero or less means no frame has been taken for this camera.
  const auto c = static_cast<std::size_t>(camera);
  if (!r.running || r.frame_numbers[c] <= 0) return -2;
  if (r.clock() - r.capture_times[c] > r.stale_limit()) return -2;
  return 0;
}

// The camera's current frame at the capture size, copied out of the slot; -3 when the slot no
// longer holds it or its size differs.
int copy_current(const Runtime& r, int camera, cv::Mat& frame) {
  // The buffer is allocated at the runtime's capture size and its exact byte length goes along
  // with the request. The frame is asked for by the number of the last poll, so a slot that has
  // moved on yields -3 and not a different, newer picture.
  if (r.width <= 0 || r.height <= 0) return -3;
  frame.create(r.height, r.width, CV_8UC3);
  const std::size_t len = frame.total() * frame.elemSize();
  const auto c = static_cast<std::size_t>(camera);
  return capture::copy_frame(camera, r.frame_numbers[c], 1, frame.data, len) == 1 ? 0 : -3;
}

// Converts a B, G, R image of exactly the buffer's size into R, G, B bytes at dst.
void write_rgb(const cv::Mat& bgr, void* dst) {
  // The Mat wraps dst without owning it. cvtColor keeps an output that already has the right size
  // and type; otherwise it would allocate its own memory and dst would stay unfilled, which the
  // pointer comparison below turns into an exception. The length of dst must be checked by the
  // caller.
  cv::Mat out(bgr.rows, bgr.cols, CV_8UC3, dst);
  cv::cvtColor(bgr, out, cv::COLOR_BGR2RGB);
  if (out.data != dst) throw std::logic_error("preview buffer reallocated");
}

bool all_finite(const double* values, int count) {
  return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// Reads nine doubles in row order, the layout in which cv::Matx stores them; the pointer must not
// be null.
cv::Matx33d matx(const double* values) {
  cv::Matx33d m;
  std::copy(values, values + 9, m.val);
  return m;
}

// The finite check comes first so that the determinant is taken of real numbers; a near-zero
// determinant means the board plane collapses to a line or point in the image.
bool usable_homography(const double* h) {
  return all_finite(h, 9) && std::abs(cv::determinant(matx(h))) >= 1e-12;
}

// One calling thread's lens maps for one camera.
struct MapCache {
  // Every input the maps depend on, as plain doubles: 4 for sizes and extent, 9 for the
  // homography, and 14 more when a lens is given. The length of 13 or 27 therefore already
  // separates views with and without a lens. Empty means the maps are not valid.
  std::vector<double> key;
  cv::Mat map_x;
  cv::Mat map_y;
};

// One entry per camera and thread, so no lock is needed. Only the latest geometry is kept: a
// thread that alternates between two sizes or extents for the same camera rebuilds the maps on
// each call.
thread_local std::array<MapCache, 3> map_caches;
thread_local std::uint64_t map_builds = 0;

// Computes for each view pixel the source pixel it is sampled from. Going from view to source
// leaves no holes in the result. Example: size 960 and extent 240 give s = 2 and c = 480, so view
// column 0 shows x = -240 mm and column 480 shows x = 0.
void build_maps(MapCache& cache, cv::Size source, int size, double extent_radius,
                const double* board_to_image, const double* K, const double* dist) {
  const double s = size / (2.0 * extent_radius);
  const double c = size * 0.5;
  const cv::Matx33d H = matx(board_to_image);
  // With a lens, the homography ends in undistorted pixels, so K's inverse is folded in to get
  // normalised camera coordinates, the space in which the distortion polynomial is defined. K is
  // applied again after the distortion. Without a lens, M yields source pixels directly.
  const cv::Matx33d M = K != nullptr ? matx(K).inv() * H : H;
  const cv::Matx33d Kl = K != nullptr ? matx(K) : cv::Matx33d::eye();
  cache.map_x.create(size, size, CV_32FC1);
  cache.map_y.create(size, size, CV_32FC1);
  for (int v = 0; v < size; ++v) {
    float* row_x = cache.map_x.ptr<float>(v);
    float* row_y = cache.map_y.ptr<float>(v);
    const double y = (v - c) / s;
    for (int u = 0; u < size; ++u) {
      const double x = (u - c) / s;
      const cv::Vec3d p = M * cv::Vec3d(x, y, 1.0);
      double sx = -1.0, sy = -1.0;
      // A third coordinate near zero lies on the plane's horizon and has no finite image point;
      // the pixel keeps -1, -1.
      if (std::abs(p[2]) > 1e-12) {
        const double xn = p[0] / p[2], yn = p[1] / p[2];
        if (K != nullptr) {
          // The order of dist is OpenCV's five-coefficient one: k1, k2, p1, p2, k3. The model is
          // applied forwards, from ideal to distorted, so no iterative inversion is needed.
          const double k1 = dist[0], k2 = dist[1], p1 = dist[2], p2 = dist[3], k3 = dist[4];
          const double r2 = xn * xn + yn * yn;
          const double radial = 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
          const double xd = xn * radial + 2.0 * p1 * xn * yn + p2 * (r2 + 2.0 * xn * xn);
          const double yd = yn * radial + p1 * (r2 + 2.0 * yn * yn) + 2.0 * p2 * xn * yn;
          const cv::Vec3d q = Kl * cv::Vec3d(xd, yd, 1.0);
          sx = q[0] / q[2];
          sy = q[1] / q[2];
        } else {
          sx = xn;
          sy = yn;
        }
      }
      // Points outside the source are all set to -1, -1, where remap's constant border makes them
      // black. The finite test also keeps overflowed values out of the float maps.
      const bool inside = std::isfinite(sx) && std::isfinite(sy) && sx >= 0.0 &&
                          sx < source.width && sy >= 0.0 && sy < source.height;
      row_x[u] = inside ? static_cast<float>(sx) : -1.0f;
      row_y[u] = inside ? static_cast<float>(sy) : -1.0f;
    }
  }
  ++map_builds;
}

// The capture exports' frame: `frame_number` of the camera, captured at exactly capture_time
// and at most half a second ago; -6 otherwise, also when the slot replaced it while copying.
int take_retained_frame(unsigned camera, int frame_number, int width, int height,
                        double capture_time, cv::Mat& frame) {
  // The capture time acts as the frame's identity and is compared for exact equality, so the
  // caller has to pass back the very double it was given, not a rounded one.
  const int cam = static_cast<int>(camera);
  if (!std::isfinite(capture_time) || capture_time <= 0.0) return -6;
  if (capture::received_time(cam, frame_number) != capture_time) return -6;
  if (now_seconds() - capture_time > kMaxFrameAge) return -6;
  frame.create(height, width, CV_8UC3);
  if (capture::copy_frame(cam, frame_number, 1, frame.data, frame.total() * frame.elemSize()) != 1) {
    return -6;
  }
  // Asked again after the copy: if the slot has since given up this frame, the copied pixels can't
  // be relied on to belong to it.
  if (capture::received_time(cam, frame_number) != capture_time) return -6;
  return 0;
}

// Runs before any slot access and before the camera number is cast to int. The bounds also cap the
// frame buffer at 4096 x 3072 x 3 bytes.
bool capture_arguments_valid(unsigned camera, int frame_number, const void* dst, int width,
                             int height, double extent_radius) {
  return camera <= 2 && frame_number > 0 && dst != nullptr && width >= 1 && width <= 4096 &&
         height >= 1 && height <= 3072 && std::isfinite(extent_radius) && extent_radius >= 200.0 &&
         extent_radius <= 350.0;
}

// The size of a JPEG is known only after encoding, so a buffer that is too small is found here and
// gives -4 with nothing written. Success returns the number of bytes used.
int copy_out(const std::vector<std::uint8_t>& bytes, void* dst, std::size_t dst_len) {
  if (dst_len < bytes.size()) return -4;
  std::memcpy(dst, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

}  // namespace

// Uses the reduced frame already held by the runtime, so no slot copy is needed. Example: a 1280 x
// 720 capture needs exactly 320 * 180 * 3 = 172800 bytes; a larger buffer is refused too. Success
// is 1, not 0.
int runtime_preview(const Runtime& r, int camera, void* dst, std::size_t len) {
  if (dst == nullptr || !valid_camera(camera)) return -1;
  if (const int state = frame_state(r, camera); state != 0) return state;
  const int rows = r.height / 4, cols = r.width / 4;
  if (rows <= 0 || cols <= 0 || len != static_cast<std::size_t>(rows) * cols * 3) return -2;
  // The poll's reduced frame; anything else than the promised size is not written out.
  const cv::Mat& reduced = r.reduced_frames[static_cast<std::size_t>(camera)];
  if (reduced.rows != rows || reduced.cols != cols || reduced.type() != CV_8UC3) return -2;
  write_rgb(reduced, dst);
  return 1;
}

// The expected length depends on the runtime's capture size, so a mismatch is -2 here, while the
// scaled preview, whose size the caller names, answers -1.
int runtime_full_preview(const Runtime& r, int camera, void* dst, std::size_t len) {
  if (dst == nullptr || !valid_camera(camera)) return -1;
  if (const int state = frame_state(r, camera); state != 0) return state;
  if (r.width <= 0 || r.height <= 0 ||
      len != static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3) {
    return -2;
  }
  cv::Mat frame;
  if (const int copied = copy_current(r, camera, frame); copied != 0) return copied;
  write_rgb(frame, dst);
  return 1;
}

// Width and height are scaled independently; a caller who wants the aspect ratio kept must choose
// them accordingly.
int runtime_scaled_preview(const Runtime& r, int camera, int width, int height, void* dst,
                           std::size_t len) {
  if (dst == nullptr || !valid_camera(camera)) return -1;
  if (width < 1 || width > 1280 || height < 1 || height > 960 ||
      len != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    return -1;
  }
  if (const int state = frame_state(r, camera); state != 0) return state;
  if (r.width < width || r.height < height) return -2;  // never upscaled
  cv::Mat frame;
  if (const int copied = copy_current(r, camera, frame); copied != 0) return copied;
  cv::Mat scaled;
  cv::resize(frame, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  write_rgb(scaled, dst);
  return 1;
}

// The calibrations are checked before the frame is copied, so an uncalibrated runtime costs no
// copy. There must be exactly three, as the camera number is the index.
int runtime_board_preview(const Runtime& r, int camera, int size, void* dst, std::size_t len) {
  if (dst == nullptr || !valid_camera(camera)) return -1;
  if (size < 120 || size > 720 || len != static_cast<std::size_t>(size) * size * 3) return -1;
  if (const int state = frame_state(r, camera); state != 0) return state;
  const json* calibrations = nullptr;
  if (r.config.is_object()) {
    auto it = r.config.find("calibrations");
    if (it != r.config.end()) calibrations = &*it;
  }
  if (calibrations == nullptr || !calibrations->is_array() || calibrations->size() != 3) return -2;
  cv::Mat frame;
  if (const int copied = copy_current(r, camera, frame); copied != 0) return copied;
  const auto c = static_cast<std::size_t>(camera);
  // The lens correction has to come before the warp: the homography describes undistorted pixels,
  // and a plane mapping cannot express lens curvature.
  const cv::Mat undistorted = calibration::undistort_image(r.lens_maps[c], frame, false);
  const Matrix33 h = matrix33_from_json(calibrations->at(c));
  const std::vector<double> radii = reports::ring_radii_from(r.config);
  const cv::Mat view = reports::warp_to_board_view(undistorted, matx(h.data()), size, radii);
  write_rgb(view, dst);
  return 1;
}

// Without a homography the lens, camera, size and extent checks are all skipped and the cache is
// not touched.
cv::Mat warp_board_view(const cv::Mat& frame, unsigned camera, const double* board_to_image,
                        const double* K, const double* dist, int size, double extent_radius) {
  if (frame.empty()) throw std::runtime_error("MEDIA_FRAME_EMPTY");
  if (board_to_image == nullptr) {
    const double f = std::min(static_cast<double>(size) / frame.cols, 1.0);
    // Returns a Mat that shares its pixels with frame, so the caller must not modify the result in
    // place if it still needs the frame. Example for the scaled case: a 1280 x 720 frame with size
    // 960 gives f = 0.75 and a 960 x 540 picture.
    if (f >= 1.0) return frame;
    cv::Mat scaled;
    cv::resize(frame, scaled, cv::Size(), f, f, cv::INTER_AREA);
    return scaled;
  }
  if (!usable_homography(board_to_image)) throw std::runtime_error("INVALID_MEDIA_H");
  // K and dist go together: one without the other is an error here, whereas image_jpeg_lens then
  // simply skips the lens correction.
  if ((K == nullptr) != (dist == nullptr)) throw std::runtime_error("INCOMPLETE_MEDIA_LENS");
  if (K != nullptr) {
    if (!all_finite(K, 9) || K[0] <= 0.0 || K[4] <= 0.0 ||
        std::abs(cv::determinant(matx(K))) < 1e-12) {
      throw std::runtime_error("INVALID_MEDIA_K");
    }
    if (!all_finite(dist, 5)) throw std::runtime_error("INVALID_MEDIA_D");
  }
  if (camera > 2 || size <= 0 || !std::isfinite(extent_radius) || extent_radius <= 0.0) {
    throw std::invalid_argument("board view arguments");
  }

  std::vector<double> key = {static_cast<double>(frame.cols), static_cast<double>(frame.rows),
                             static_cast<double>(size), extent_radius};
  key.insert(key.end(), board_to_image, board_to_image + 9);
  if (K != nullptr) {
    key.insert(key.end(), K, K + 9);
    key.insert(key.end(), dist, dist + 5);
  }
  MapCache& cache = map_caches[camera];
  // Exact comparison of doubles is enough, since repeated calls with the same calibration pass
  // identical values. NaN, which would never compare equal, has been ruled out by the checks
  // above.
  if (cache.key != key) {
    cache.key.clear();  // a failed build leaves no key behind
    build_maps(cache, frame.size(), size, extent_radius, board_to_image, K, dist);
    cache.key = std::move(key);
  }
  cv::Mat view;
  cv::remap(frame, view, cache.map_x, cache.map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
  return view;
}

std::uint64_t board_view_map_builds() { return map_builds; }

// The JSON has y pointing up while the view's rows run down, hence -s in the second matrix row.
// Example: width 960 and extent 200 give s = 2.4 and c = 480, so the board point (0, 100) lands in
// row 480 - 240 = 240.
std::string board_view_geometry_segment(int width, double extent_radius) {
  const double s = width / (2.0 * extent_radius);
  const double c = width / 2.0;
  // fmt, not printf: the process's locale must never turn a decimal point into a comma.
  const std::string geometry = fmt::format(
      R"({{"version":1,"view":"warped","width":{0:d},"height":{0:d},"extentRadiusMm":{1:.17g},)"
      R"("outerRadiusMm":225,"outerRadiusSource":"NOMINAL","doubleRadiusMm":170,)"
      R"("axes":"BULL_ORIGIN_X_RIGHT_Y_UP_MM","pixelCoordinates":"PIXEL_INDEX_CENTERS",)"
      R"("boardToImage":[{2:.17g},0,{3:.17g},0,{4:.17g},{3:.17g},0,0,1],)"
      R"("revision":"warped-{0:d}-{1:g}"}})",
      width, extent_radius, s, c, -s);
  const std::string payload =
      fmt::format(R"(ORVN:{{"v":1,"radiusMm":{:f},"doubleRadiusMm":170,"geometry":{}}})",
                  extent_radius, geometry);
  // A JPEG segment's length field counts its own two bytes but not the marker, and is stored high
  // byte first in 16 bits, which sets the limit below.
  const std::size_t length = payload.size() + 2;
  if (length > 0xFFFF) throw std::length_error("APP15 segment too long");
  std::string segment = {'\xFF', '\xEF', static_cast<char>(length >> 8),
                         static_cast<char>(length & 0xFF)};
  return segment + payload;
}

std::vector<std::uint8_t> encode_board_view_jpeg(const cv::Mat& frame, unsigned camera,
                                                 const double* board_to_image, const double* K,
                                                 const double* dist, int size,
                                                 double extent_radius) {
  const cv::Mat view =
      warp_board_view(frame, camera, board_to_image, K, dist, size, extent_radius);
  std::vector<std::uint8_t> jpeg;
  if (!cv::imencode(".jpg", view, jpeg, {cv::IMWRITE_JPEG_QUALITY, 88}) || jpeg.size() < 2) {
    throw std::runtime_error("MEDIA_JPEG_FAILED");
  }
  // A picture that was merely scaled is no board view, so it carries no geometry.
  if (board_to_image == nullptr) return jpeg;
  const std::string segment = board_view_geometry_segment(view.cols, extent_radius);
  // The first two bytes are the start-of-image marker; the size check above guarantees that this
  // position exists.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

int image_jpeg_lens(const std::uint8_t* pixels, int width, int height,
                    const double* board_to_image, const double* K, const double* dist, void* dst,
                    std::size_t dst_len) {
  if (pixels == nullptr || dst == nullptr || width < 1 || width > 1024 || height < 1 ||
      height > 768) {
    return -1;
  }
  // Wraps the caller's pixels without copying; the const_cast is harmless because they are only
  // read, with the conversion writing to a separate image.
  const cv::Mat rgb(height, width, CV_8UC3, const_cast<std::uint8_t*>(pixels));
  cv::Mat picture;
  cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);

  cv::Mat out = picture;
  if (board_to_image != nullptr) {
    if (!usable_homography(board_to_image)) return -2;
    // The picture is the camera image reduced by 4: K and the homography are adapted to it.
    const cv::Matx33d quarter(0.25, 0, 0, 0, 0.25, 0, 0, 0, 1);
    cv::Mat source;
    if (K == nullptr || dist == nullptr) {
      source = picture;
    } else {
      if (!all_finite(K, 9) || !all_finite(dist, 5)) return -2;
      const cv::Mat Kq(quarter * matx(K));
      const cv::Mat D(1, 5, CV_64F, const_cast<double*>(dist));
      // Passing Kq as the new camera matrix as well keeps focal length and centre unchanged, so
      // the homography for undistorted pixels still fits after the same quarter scaling.
      cv::undistort(picture, source, Kq, D, Kq);
    }
    constexpr int kSize = 480;
    constexpr double kScale = 1.2;  // px per mm: 400 mm around the bull
    const cv::Matx33d view_to_board(1 / kScale, 0, -kSize / 2 / kScale, 0, 1 / kScale,
                                    -kSize / 2 / kScale, 0, 0, 1);
    // Read from right to left, the product takes a view pixel to board millimetres, to the
    // full-size camera image, to the reduced picture. WARP_INVERSE_MAP tells OpenCV that the
    // matrix already runs from output to source. View pixel (240, 240) is the board origin; column
    // 0 is x = -200 mm.
    cv::warpPerspective(source, out, quarter * matx(board_to_image) * view_to_board,
                        cv::Size(kSize, kSize), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
  }
  std::vector<std::uint8_t> jpeg;
  if (!cv::imencode(".jpg", out, jpeg, {cv::IMWRITE_JPEG_QUALITY, 78})) return -3;
  return copy_out(jpeg, dst, dst_len);
}

int capture_i420_lens(unsigned camera, int frame_number, int width, int height,
                      double capture_time, const double* board_to_image, const double* K,
                      const double* dist, double extent_radius, unsigned output_size,
                      int* out_width, int* out_height, void* dst, std::size_t dst_len) {
  if (!capture_arguments_valid(camera, frame_number, dst, width, height, extent_radius) ||
      out_width == nullptr || out_height == nullptr || output_size < 160 || output_size > 960 ||
      output_size % 2 != 0) {
    return -1;
  }
  cv::Mat frame;
  if (const int taken = take_retained_frame(camera, frame_number, width, height, capture_time,
                                            frame);
      taken != 0) {
    return taken;
  }
  cv::Mat view = warp_board_view(frame, camera, board_to_image, K, dist,
                                 static_cast<int>(output_size), extent_radius);
  // I420 stores colour at half resolution in both directions and needs even sides. A board view is
  // already even because output_size is, so this concerns scaled camera pictures: 1000 x 750 at
  // output_size 500 becomes 500 x 375 and is then resized to 500 x 374.
  if (view.cols % 2 != 0 || view.rows % 2 != 0) {
    const cv::Size even(view.cols & ~1, view.rows & ~1);
    if (even.width == 0 || even.height == 0) throw std::runtime_error("MEDIA_VIEW_TOO_SMALL");
    cv::Mat resized;
    cv::resize(view, resized, even, 0, 0, cv::INTER_AREA);
    view = resized;
  }
  cv::Mat i420;
  cv::cvtColor(view, i420, cv::COLOR_BGR2YUV_I420);
  // One full brightness plane and two quarter-size colour planes make 1.5 bytes per pixel: 960 x
  // 540 takes 777600 bytes. The caller's width and height are set only once the data has fitted.
  const std::size_t bytes = i420.total() * i420.elemSize();
  if (dst_len < bytes) return -4;
  std::memcpy(dst, i420.data, bytes);
  *out_width = view.cols;
  *out_height = view.rows;
  return static_cast<int>(bytes);
}

int capture_jpeg_lens(unsigned camera, int frame_number, int width, int height,
                      double capture_time, const double* board_to_image, const double* K,
                      const double* dist, double extent_radius, void* dst, std::size_t dst_len) {
  if (!capture_arguments_valid(camera, frame_number, dst, width, height, extent_radius)) {
    return -1;
  }
  cv::Mat frame;
  if (const int taken = take_retained_frame(camera, frame_number, width, height, capture_time,
                                            frame);
      taken != 0) {
    return taken;
  }
  // The view size is fixed, so an extent of 200 mm gives 2.4 pixels per mm and one of 350 mm about
  // 1.37.
  return copy_out(encode_board_view_jpeg(frame, camera, board_to_image, K, dist, kJpegViewSize,
                                         extent_radius),
                  dst, dst_len);
}

}  // namespace orv::runtime
