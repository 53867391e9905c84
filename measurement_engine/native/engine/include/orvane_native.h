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

/* The ABI report, constant compact JSON ({"abi":1,"opencv":…,…}) for the life of the process. */
ORV_API const char* orv_abi_info(void);

/* Runtime: the object that opens the three cameras and answers JSON commands. */
/* A new runtime, or null when it cannot be made. */
ORV_API orv_runtime* orv_runtime_create(void);
/* Stops and frees the runtime; null is ignored. Never while another call on it runs. */
ORV_API void orv_runtime_destroy(orv_runtime* runtime);
/* Runs a JSON command {"command": …}: its reply or {"error": text} ("INVALID_RUNTIME" for a null argument). */
ORV_API const char* orv_runtime_call(orv_runtime* runtime, const char* json);

/* Previews of a running runtime's camera 0–2 as R, G, B. Each returns 1 written, -1 bad arguments,
 * -2 (below, per export), -3 the frame is gone, -4 failure. -2 always covers "no frame to show":
 * not running, no frame yet or a stale one; some exports also give it for a caller's mistake, and
 * the two are not told apart. */
/* The last poll's quarter-size picture; len = (height / 4) × (width / 4) × 3.
 * -2: no frame to show, or len is not that size. */
ORV_API int orv_runtime_preview(orv_runtime* runtime, int camera, void* dst, size_t len);
/* The full-size frame; len = width × height × 3.
 * -2: no frame to show, or len is not that size. */
ORV_API int orv_runtime_full_preview(orv_runtime* runtime, int camera, void* dst, size_t len);
/* The frame scaled to width 1–1280 × height 1–960, len = width × height × 3 (-1 otherwise).
 * -2: no frame to show, or width × height larger than the capture size (never scaled up). */
ORV_API int orv_runtime_scaled_preview(orv_runtime* runtime, int camera, int width, int height,
                                       void* dst, size_t len);
/* The lens-corrected board view, size × size (120–720), len = size × size × 3 (-1 otherwise).
 * -2: no frame to show, or the runtime's configuration has not three calibrations. */
ORV_API int orv_runtime_board_preview(orv_runtime* runtime, int camera, int size, void* dst,
                                      size_t len);

/* Classic session: the detection engine, driven with JSON commands and the caller's images. */
/* A new session, or null when it cannot be made. */
ORV_API orv_session* orv_create(void);
/* Frees the session; null is ignored. */
ORV_API void orv_destroy(orv_session* session);
/* Runs a JSON command on the session: its reply or {"error": text} ("INVALID_SESSION" for a null argument). */
ORV_API const char* orv_call(orv_session* session, const char* json);
/* Copies camera 0–2's image of kind 0 the reference frame, 1 the current frame, 2 the change mask
 * (any other kind names an image that is never filled: -2): 0 copied, -1 bad arguments, -2 empty,
 * len not its size, or failure. */
ORV_API int orv_copy(orv_session* session, int camera, int kind, void* dst, size_t len);

/* JPEG and I420 board views. Each returns the bytes written, -1 bad arguments, -4 dst too small,
 * -5 failure. */
/* A quarter-size R, G, B picture (≤ 1024 × 768) warped by board_to_image (null: as is); -2 bad matrix, -3 encoding. */
ORV_API int orv_image_jpeg(const uint8_t* pixels, int width, int height,
                           const double* board_to_image, void* dst, size_t dst_len);
/* As orv_image_jpeg, undistorted first when K (3 × 3) and dist are both given; -2 also for a bad K or dist. */
ORV_API int orv_image_jpeg_lens(const uint8_t* pixels, int width, int height,
                                const double* board_to_image, const double* K, const double* dist,
                                void* dst, size_t dst_len);
/* Frame frame_number of capture_time as an I420 view of output_size (160–960) into *out_width × *out_height; -6 gone or old. */
ORV_API int orv_capture_i420_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image,
                                  const double* K, const double* dist, double extent_radius_mm,
                                  unsigned output_size, int* out_width, int* out_height, void* dst,
                                  size_t dst_len);
/* As orv_capture_i420_lens, as a JPEG board view of 960 px. */
ORV_API int orv_capture_jpeg_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image,
                                  const double* K, const double* dist, double extent_radius_mm,
                                  void* dst, size_t dst_len);

/* Devices and modes: JSON texts that stay the library's until the same thread calls the same export
 * again. */
/* The video input devices: {"status": …, "devices": [{"dshow_index", "name", …}]}. */
ORV_API const char* orv_capture_enumerate(void);
/* The modes of device device_index: {"status": "OK", "modes": […]}, or another status with "error". */
ORV_API const char* orv_capture_modes(int device_index);

/* Camera slots 0–2, once per process. Frames are B, G, R; frame numbers start at 1 after each open. */
/* Opens device (path or index) at width × height ≥ 4, fps, fourcc (null: MJPG): 0 open, -1 bad, -2 failed, -3 not closed.
 * api picks a device's reader: 1400 the raw V4L2 reader for MJPG and AUTO (OpenCV for other codes),
 * 700 OpenCV's VideoCapture, any other value fails the device with "DIRECTSHOW_REQUIRED". A device
 * on the legacy DirectShow list always reads through OpenCV; video files ignore api. */
ORV_API int orv_capture_open(int camera, const char* device, int width, int height, int fps,
                             const char* fourcc, int api);
/* Stops the camera's reader and releases its frames; a camera not open or outside 0–2 is ignored. */
ORV_API void orv_capture_close(int camera);
/* Copies retained frame frame_number (≤ 0: the newest): 1 copied, 0 gone, -1 bad arguments, -2 len not its size. */
ORV_API int orv_capture_copy(int camera, int frame_number, void* dst, size_t len);
/* As orv_capture_copy, reduced by factor 1, 2 or 4 (-1 for another factor). */
ORV_API int orv_capture_copy_reduced(int camera, int frame_number, int factor, void* dst,
                                     size_t len);
/* Waits timeout_ms for a frame newer than the last taken: 1 copied, 0 time-out, -1 bad, -2 len, -3 none and not running. */
ORV_API int orv_capture_wait(int camera, int timeout_ms, void* dst, size_t len,
                             int* frame_number, double* read_ms);
/* As orv_capture_wait for the motion image, its gray plane and two counters; -4 as -3 while reconnecting.
 * counter_a and counter_b are kept for callers that read them: nothing sets them, both are always -1. */
ORV_API int orv_capture_wait_stats(int camera, int timeout_ms, void* motion_dst,
                                   size_t motion_len, void* gray_dst, size_t gray_len,
                                   int* frame_number, double* read_ms, int* counter_a,
                                   int* counter_b);
/* Copies the motion gray plane if newer than after_number: 1 copied, 0 none, -1 bad arguments, -2 len not its size. */
ORV_API int orv_capture_peek_motion(int camera, int after_number, void* dst, size_t len,
                                    int* frame_number, double* time_seconds);
/* Keeps retained frame frame_number as the camera's pinned frame: 1 pinned, 0 not retained or not running, -1 bad. */
ORV_API int orv_capture_pin(int camera, int frame_number);
/* The capture time in seconds of retained frame frame_number, or -1. */
ORV_API double orv_capture_received(int camera, int frame_number);
/* Turns a closed camera's pictures by 0 or 180 degrees: 0 set, -1 bad arguments, -3 the camera is open. */
ORV_API int orv_capture_rotation(int camera, int degrees);
/* Sets the reader's motion gate: level when ≥ 0, limit when > 0; a camera outside 0–2 is ignored. */
ORV_API void orv_capture_gate(int camera, double level, double limit);
/* The camera's health, JSON valid until the same thread asks for that camera's again; "{}" outside 0–2. */
ORV_API const char* orv_capture_health(int camera);
/* Sets the classic-capture flag of every health document (0 clears); returns the previous flag. */
ORV_API int orv_capture_classic_exact(int value);
/* Kept for callers that still set them; no effect. */
ORV_API void orv_capture_direct(int value);
ORV_API void orv_capture_lock_exposure(int value);
ORV_API void orv_capture_lock_white_balance(int value);
ORV_API void orv_capture_media_foundation(int value);

/* The library's monotonic clock in seconds, the clock of every capture time. */
ORV_API double orv_monotonic_seconds(void);

/* Change mask (0 or 255) of two gray images with row steps step_a, step_b: 0 written, 1 failed. */
ORV_API int orv_direct_mask(const uint8_t* gray_a, const uint8_t* gray_b, uint8_t* mask,
                            int width, int height, int step_a, int step_b);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_NATIVE_H */
