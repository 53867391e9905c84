/* orvane_native: capture and recognition library of the Kelmora scoring station.
 *
 * The whole interface is this set of C functions. Conventions that hold for all of them:
 * - No exception ever leaves an export. JSON entry points answer {"error": text}; integer
 *   exports answer their codes.
 * - Texts returned by the library belong to the library. A JSON reply of orv_runtime_call or
 *   orv_call stays valid until the next call of the same entry point on the same object; the
 *   texts of orv_capture_health, orv_capture_enumerate and orv_capture_modes stay valid until
 *   the same thread calls the same export again. The ABI report lives for the process.
 * - Pixel buffers belong to the caller: 8 bits per channel, 3 channels, rows packed without
 *   padding. The library keeps no pointer to them after the call.
 * - Cameras are numbered 0 to 2. The three camera slots exist once per process.
 * - A runtime is driven by one thread at a time; a classic session serialises its own calls.
 */
#ifndef ORVANE_NATIVE_H
#define ORVANE_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#if defined(ORV_BUILDING_LIBRARY)
#define ORV_API __attribute__((visibility("default")))
#else
#define ORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orv_runtime orv_runtime;
typedef struct orv_session orv_session;

/* ABI report: constant compact JSON, valid for the life of the process. */
ORV_API const char* orv_abi_info(void);

/* Runtime object and its JSON command router. */
ORV_API orv_runtime* orv_runtime_create(void);
ORV_API void orv_runtime_destroy(orv_runtime* runtime);
ORV_API const char* orv_runtime_call(orv_runtime* runtime, const char* json);

/* Previews of the runtime's cameras (R, G, B into the caller's buffer). */
ORV_API int orv_runtime_preview(orv_runtime* runtime, int camera, void* dst, size_t len);
ORV_API int orv_runtime_full_preview(orv_runtime* runtime, int camera, void* dst, size_t len);
ORV_API int orv_runtime_scaled_preview(orv_runtime* runtime, int camera, int width, int height,
                                       void* dst, size_t len);
ORV_API int orv_runtime_board_preview(orv_runtime* runtime, int camera, int size, void* dst,
                                      size_t len);

/* Classic detection session. */
ORV_API orv_session* orv_create(void);
ORV_API void orv_destroy(orv_session* session);
ORV_API const char* orv_call(orv_session* session, const char* json);
ORV_API int orv_copy(orv_session* session, int camera, int kind, void* dst, size_t len);

/* Board-view image export. */
ORV_API int orv_image_jpeg(const uint8_t* pixels, int width, int height,
                           const double* board_to_image, void* dst, size_t dst_len);
ORV_API int orv_image_jpeg_lens(const uint8_t* pixels, int width, int height,
                                const double* board_to_image, const double* K, const double* dist,
                                void* dst, size_t dst_len);
ORV_API int orv_capture_i420_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image,
                                  const double* K, const double* dist, double extent_radius_mm,
                                  unsigned output_size, int* out_width, int* out_height, void* dst,
                                  size_t dst_len);
ORV_API int orv_capture_jpeg_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image,
                                  const double* K, const double* dist, double extent_radius_mm,
                                  void* dst, size_t dst_len);

/* Devices and their capture modes (JSON texts owned by the library, per calling thread). */
ORV_API const char* orv_capture_enumerate(void);
ORV_API const char* orv_capture_modes(int device_index);

/* Camera slots. */
ORV_API int orv_capture_open(int camera, const char* device, int width, int height, int fps,
                             const char* fourcc, int api);
ORV_API void orv_capture_close(int camera);
ORV_API int orv_capture_copy(int camera, int frame_number, void* dst, size_t len);
ORV_API int orv_capture_copy_reduced(int camera, int frame_number, int factor, void* dst,
                                     size_t len);
ORV_API int orv_capture_wait(int camera, int timeout_ms, void* dst, size_t len,
                             int* frame_number, double* read_ms);
ORV_API int orv_capture_wait_stats(int camera, int timeout_ms, void* motion_dst,
                                   size_t motion_len, void* gray_dst, size_t gray_len,
                                   int* frame_number, double* read_ms, int* counter_a,
                                   int* counter_b);
/* frame and motion point to cv::Mat objects: for use inside the library only. */
ORV_API int orv_capture_snapshot(int camera, int after_number, void* frame, void* motion,
                                 int* frame_number, double* time_seconds);
ORV_API int orv_capture_peek_motion(int camera, int after_number, void* dst, size_t len,
                                    int* frame_number, double* time_seconds);
ORV_API int orv_capture_pin(int camera, int frame_number);
ORV_API double orv_capture_received(int camera, int frame_number);
ORV_API int orv_capture_rotation(int camera, int degrees);
ORV_API void orv_capture_gate(int camera, double level, double limit);
ORV_API const char* orv_capture_health(int camera);
ORV_API int orv_capture_classic_exact(int value);
ORV_API void orv_capture_direct(int value);
ORV_API void orv_capture_lock_exposure(int value);
ORV_API void orv_capture_lock_white_balance(int value);
ORV_API void orv_capture_media_foundation(int value);

/* The library's monotonic clock in seconds (the clock of every capture time). */
ORV_API double orv_monotonic_seconds(void);

/* Change mask of two gray images: 0 written, 1 failed. */
ORV_API int orv_direct_mask(const uint8_t* gray_a, const uint8_t* gray_b, uint8_t* mask,
                            int width, int height, int step_a, int step_b);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_NATIVE_H */
