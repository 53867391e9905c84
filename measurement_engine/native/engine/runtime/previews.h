// Pictures the library hands out besides JSON: the runtime's camera previews (R, G, B into a
// caller's buffer), lens-corrected board views of retained camera frames (I420 for the video
// encoder, JPEG with the view's geometry for the board-picture uplink) and the JPEG encoding of
// a caller's own picture.
//
// Results are the integer codes of the exports; nothing is written to dst on a failure code.
// Failures the codes do not name (OpenCV errors, invalid lens data in warp_board_view) are
// thrown; the export shims turn them into their internal-failure code.
//
// Threads: the runtime previews read the runtime without a lock and must run on the thread that
// drives it. Everything else needs no runtime and may run on any thread: frames are copied
// under the camera slot's lock and every thread keeps its own lens maps per camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace orv::runtime {

// Quarter-size colour frame of the last poll; len = (height / 4) * (width / 4) * 3.
int runtime_preview(const Runtime& runtime, int camera, void* dst, std::size_t len);
// The current frame at the capture size; len = width * height * 3.
int runtime_full_preview(const Runtime& runtime, int camera, void* dst, std::size_t len);
// The current frame scaled down (area interpolation) to width x height, at most 1280 x 960.
int runtime_scaled_preview(const Runtime& runtime, int camera, int width, int height, void* dst,
                           std::size_t len);
// Top-down view of 400 mm around the bull with the board grid; size 120..720, len = size² * 3.
int runtime_board_preview(const Runtime& runtime, int camera, int size, void* dst,
                          std::size_t len);

// The frame as a size x size board view showing extent_radius mm around the bull: view pixel
// (u, v) shows the board point ((u - c) / s, (v - c) / s) of the board_to_image frame (y down),
// c = size / 2, s = size / (2 * extent_radius). With K and dist the source pixel goes through the
// lens model (board_to_image then maps to undistorted pixels). Without board_to_image: the frame
// scaled down to at most size pixels wide. Throws "INVALID_MEDIA_H", "INCOMPLETE_MEDIA_LENS",
// "INVALID_MEDIA_K", "INVALID_MEDIA_D". Maps are cached per thread and camera (0..2).
cv::Mat warp_board_view(const cv::Mat& frame, unsigned camera, const double* board_to_image,
                        const double* K, const double* dist, int size, double extent_radius);

// Number of lens-map builds on the calling thread so far.
std::uint64_t board_view_map_builds();

// The APP15 segment (marker, length, "ORVN:" and the geometry JSON) of a W x W board view
// showing extent_radius mm around the bull.
std::string board_view_geometry_segment(int width, double extent_radius);

// warp_board_view encoded as JPEG (quality 88), with the geometry segment right after the
// start-of-image marker when board_to_image is given. Throws "MEDIA_JPEG_FAILED".
std::vector<std::uint8_t> encode_board_view_jpeg(const cv::Mat& frame, unsigned camera,
                                                 const double* board_to_image, const double* K,
                                                 const double* dist, int size,
                                                 double extent_radius);

// A caller's R, G, B picture, taken as the camera image reduced by 4, as JPEG: a 480 x 480
// board view of 400 mm around the bull when board_to_image is given.
int image_jpeg_lens(const std::uint8_t* pixels, int width, int height,
                    const double* board_to_image, const double* K, const double* dist, void* dst,
                    std::size_t dst_len);

// The retained frame `frame_number` of a camera slot, captured at exactly capture_time, as a
// board view in I420 or as JPEG with its geometry.
int capture_i420_lens(unsigned camera, int frame_number, int width, int height,
                      double capture_time, const double* board_to_image, const double* K,
                      const double* dist, double extent_radius, unsigned output_size,
                      int* out_width, int* out_height, void* dst, std::size_t dst_len);
int capture_jpeg_lens(unsigned camera, int frame_number, int width, int height,
                      double capture_time, const double* board_to_image, const double* K,
                      const double* dist, double extent_radius, void* dst, std::size_t dst_len);

}  // namespace orv::runtime
