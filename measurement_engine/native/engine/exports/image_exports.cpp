// Previews and board-view image exports: argument hand-over and the internal-failure code of
// each export (-4 for the previews, -5 for the image and capture-lens exports).
#include "common/setup.h"
#include "exports/guard.h"
#include "include/orvane_native.h"
#include "runtime/previews.h"

using orv::exports::guarded;
using orv::runtime::Runtime;

namespace {

// Undoes the cast made in orv_runtime_create, so the handle must come from there and must not have
// been destroyed. The const result limits the previews to const access to the runtime.
const Runtime* runtime_of(const orv_runtime* handle) {
  return reinterpret_cast<const Runtime*>(handle);
}

}  // namespace

extern "C" {

ORV_API int orv_runtime_preview(orv_runtime* runtime, int camera, void* dst, size_t len) {
  // Checked before the guard: dereferencing null raises no C++ exception, so guarded could not
  // catch it.
  if (runtime == nullptr) return -1;
  return guarded(-4, [&] {
    return orv::runtime::runtime_preview(*runtime_of(runtime), camera, dst, len);
  });
}

ORV_API int orv_runtime_full_preview(orv_runtime* runtime, int camera, void* dst, size_t len) {
  if (runtime == nullptr) return -1;
  return guarded(-4, [&] {
    return orv::runtime::runtime_full_preview(*runtime_of(runtime), camera, dst, len);
  });
}

ORV_API int orv_runtime_scaled_preview(orv_runtime* runtime, int camera, int width, int height,
                                       void* dst, size_t len) {
  if (runtime == nullptr) return -1;
  return guarded(-4, [&] {
    // The caller chooses the size, so dst must hold width × height × 3 bytes: 640 × 480 needs
    // 921600.
    return orv::runtime::runtime_scaled_preview(*runtime_of(runtime), camera, width, height, dst,
                                                len);
  });
}

ORV_API int orv_runtime_board_preview(orv_runtime* runtime, int camera, int size, void* dst,
                                      size_t len) {
  if (runtime == nullptr) return -1;
  return guarded(-4, [&] {
    // One number gives both sides: a size of 240 needs 240 × 240 × 3 = 172800 bytes.
    return orv::runtime::runtime_board_preview(*runtime_of(runtime), camera, size, dst, len);
  });
}

ORV_API int orv_image_jpeg(const uint8_t* pixels, int width, int height,
                           const double* board_to_image, void* dst, size_t dst_len) {
  return guarded(-5, [&] {
    // This export takes no runtime or session, so it may be the first call into the library;
    // OpenCV's threading has to be set before the image work starts. Inside the guard, a setup
    // that throws becomes -5 as well.
    orv::runtime::ensure_single_threaded_opencv();
    // The two null pointers stand for K and dist: this is the lens variant without undistortion,
    // so both exports share one implementation.
    return orv::runtime::image_jpeg_lens(pixels, width, height, board_to_image, nullptr, nullptr,
                                         dst, dst_len);
  });
}

ORV_API int orv_image_jpeg_lens(const uint8_t* pixels, int width, int height,
                                const double* board_to_image, const double* K, const double* dist,
                                void* dst, size_t dst_len) {
  return guarded(-5, [&] {
    orv::runtime::ensure_single_threaded_opencv();
    return orv::runtime::image_jpeg_lens(pixels, width, height, board_to_image, K, dist, dst,
                                         dst_len);
  });
}

ORV_API int orv_capture_i420_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image,
                                  const double* K, const double* dist, double extent_radius_mm,
                                  unsigned output_size, int* out_width, int* out_height, void* dst,
                                  size_t dst_len) {
  // camera is unsigned here, so a caller's -1 arrives as a very large number and not as a negative
  // one.
  return guarded(-5, [&] {
    orv::runtime::ensure_single_threaded_opencv();
    // The frame is named by number and capture time together, since numbers start again at 1 after
    // each open and a number alone could match a later frame.
    return orv::runtime::capture_i420_lens(camera, frame_number, width, height, capture_time,
                                           board_to_image, K, dist, extent_radius_mm, output_size,
                                           out_width, out_height, dst, dst_len);
  });
}

ORV_API int orv_capture_jpeg_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image,
                                  const double* K, const double* dist, double extent_radius_mm,
                                  void* dst, size_t dst_len) {
  return guarded(-5, [&] {
    orv::runtime::ensure_single_threaded_opencv();
    // Unlike the I420 export this needs no size pointers, because a JPEG carries its own
    // dimensions.
    return orv::runtime::capture_jpeg_lens(camera, frame_number, width, height, capture_time,
                                           board_to_image, K, dist, extent_radius_mm, dst,
                                           dst_len);
  });
}

}  // extern "C"
