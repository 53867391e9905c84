// The binding of the capture and recognition library liborvane_native.so: loading it by full
// path, checking its ABI report, the classic engine session (NativeEngine) and the runtime
// (NativeRuntime) called with JSON text, and the per-call exports for camera lists, camera
// modes, runtime previews and lens-corrected frames.
//
// A binding belongs to the thread that loaded it and is never handed to another thread. Every
// user loads its own binding; each load raises the library's load count. Once a load has fully
// succeeded (ABI check, every bound export, the object created) the library is pinned for the
// rest of the process (its camera and worker threads outlive any one binding); a load that fails
// anywhere before closes the library again. Reply texts stay owned by the library: each is parsed into a
// document before the next call. Errors are values with the texts below; nothing here throws.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "platform/dynamic_library.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

struct orv_session;
struct orv_runtime;

namespace orv::native {

using core::Error;
using core::Result;
using Json = core::json::Json;
using Bytes = std::vector<std::uint8_t>;

// The library's file name; it lives in the executable's folder.
inline constexpr const char* kLibraryFileName = "liborvane_native.so";
// The library's path inside `folder`.
std::filesystem::path library_path(const std::filesystem::path& folder);
// The library in the executable's folder.
Result<std::filesystem::path> library_beside_executable();

// The ABI the application speaks, and the OpenCV version its build was configured with.
inline constexpr std::int64_t kExpectedAbi = 1;
inline constexpr const char* kExpectedOpenCv = ORV_EXPECTED_OPENCV_VERSION;

// A BGR image owned by the caller and lent to one engine call: 3 bytes per pixel (blue, green,
// red), rows top to bottom without padding; width and height 1 to 8192.
struct OwnedImage {
  Bytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the caller knows of a camera's latest frame (from "media_frames" and the calibration).
struct FrameFacts {
  std::int32_t frame_number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double capture_time = 0.0;             // monotonic seconds
  std::array<double, 9> board_to_image{};  // row-major 3x3
  std::optional<Json> camera_model;      // only its "K" and "dist" are read
};

// Views into the engine binding's frame buffer, valid until its next frame export call.
struct I420Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> bytes;  // Y plane, then U, then V
};
struct JpegFrame {
  std::span<const std::uint8_t> bytes;
};

class NativeEngine;
class NativeRuntime;

// The exports a binding resolves when it loads.
struct EngineEntries {
  orv_session* (*create)() = nullptr;
  const char* (*call)(orv_session*, const char*) = nullptr;
  void (*destroy)(orv_session*) = nullptr;
};
struct RuntimeEntries {
  orv_runtime* (*create)() = nullptr;
  const char* (*call)(orv_runtime*, const char*) = nullptr;
  void (*destroy)(orv_runtime*) = nullptr;
};

// A classic engine session (orv_create / orv_call / orv_destroy).
class NativeEngine {
 public:
  // Errors: "Native DLL: <path>" (cause: the loader's error), NULL_ABI_REPLY, the JSON reader's
  // error, "UNSUPPORTED_NATIVE_ABI: <report>", the loader's error for a missing export,
  // NATIVE_ALLOCATION_FAILED.
  static Result<NativeEngine> load(const std::filesystem::path& library);

  NativeEngine(NativeEngine&& other) noexcept;
  NativeEngine& operator=(NativeEngine&& other) noexcept;
  ~NativeEngine();  // orv_destroy, then the library is closed, then the frame buffer goes
  NativeEngine(const NativeEngine&) = delete;
  NativeEngine& operator=(const NativeEngine&) = delete;

  // Sends `request` (a JSON object) with the images described under "images". Errors:
  // INVALID_OWNED_IMAGE (checked before the library is called), NULL_NATIVE_REPLY, the JSON
  // reader's error; for a reply holding "error" the library's text ({"error": text}, also when
  // the text wraps such an object once more), else "Native: <reply>".
  Result<Json> call(Json request, const std::vector<OwnedImage>& images);
  // {"command":"warm"} without images.
  Result<Json> warm();

 private:
  friend Result<Json> enumerate_cameras(NativeEngine& engine);
  friend Result<Json> camera_modes(NativeEngine& engine, std::uint32_t device_index);
  friend Result<std::optional<I420Frame>> capture_i420_lens(NativeEngine& engine, std::uint32_t camera,
                                                            const FrameFacts& frame, bool warped,
                                                            std::uint32_t output_width);
  friend Result<std::optional<JpegFrame>> capture_jpeg_lens(NativeEngine& engine, std::uint32_t camera,
                                                            const FrameFacts& frame, bool warped,
                                                            double board_radius_mm);

  NativeEngine(platform::DynamicLibrary library, EngineEntries entries, orv_session* engine)
      : library_(std::move(library)), entries_(entries), engine_(engine) {}
  std::span<std::uint8_t> frame_buffer();

  Bytes frame_buffer_;  // 4 MiB once a frame export was called; released after the library
  platform::DynamicLibrary library_;
  EngineEntries entries_;
  orv_session* engine_ = nullptr;
};

// A runtime (orv_runtime_create / orv_runtime_call / orv_runtime_destroy).
class NativeRuntime {
 public:
  // Errors as NativeEngine::load, except that a library that cannot be loaded gives the loader's
  // error itself, and RUNTIME_ALLOCATION_FAILED.
  static Result<NativeRuntime> load(const std::filesystem::path& library);

  NativeRuntime(NativeRuntime&& other) noexcept;
  NativeRuntime& operator=(NativeRuntime&& other) noexcept;
  ~NativeRuntime();  // orv_runtime_destroy, then the library is closed
  NativeRuntime(const NativeRuntime&) = delete;
  NativeRuntime& operator=(const NativeRuntime&) = delete;

  // Sends a runtime command. Errors: NULL_RUNTIME_REPLY, the JSON reader's error; for a reply
  // holding "error" the library's text as NativeEngine::call, else "Runtime: <reply>".
  Result<Json> call(const Json& request);

 private:
  friend Result<Bytes> runtime_full_preview(NativeRuntime& runtime, std::uint32_t camera,
                                            std::uint32_t width, std::uint32_t height, bool full);
  friend Result<Bytes> runtime_scaled_preview(NativeRuntime& runtime, std::uint32_t camera,
                                              std::uint32_t width, std::uint32_t height);
  friend Result<Bytes> runtime_board_preview(NativeRuntime& runtime, std::uint32_t camera,
                                             std::uint32_t size);

  NativeRuntime(platform::DynamicLibrary library, RuntimeEntries entries, orv_runtime* runtime)
      : library_(std::move(library)), entries_(entries), runtime_(runtime) {}

  platform::DynamicLibrary library_;
  RuntimeEntries entries_;
  orv_runtime* runtime_ = nullptr;
};

// The camera list of orv_capture_enumerate, whatever its "status". Errors: the loader's error,
// NULL_CAMERA_LIST, the JSON reader's error.
Result<Json> enumerate_cameras(NativeEngine& engine);
// The modes of one device when their "status" is "OK"; else "Kameraformate konnten nicht
// gelesen werden: <error as JSON>". Also the loader's error, NULL_CAMERA_MODES.
Result<Json> camera_modes(NativeEngine& engine, std::uint32_t device_index);

// The camera's frame as I420 (board view when `warped`), nothing when the frame is no longer
// the camera's latest. Errors: INVALID_RTC_SIZE, "Invalid lens intrinsics", "Invalid
// distortion", "RTC_FRAME_FAILED: <n>", the loader's error.
Result<std::optional<I420Frame>> capture_i420_lens(NativeEngine& engine, std::uint32_t camera,
                                                   const FrameFacts& frame, bool warped,
                                                   std::uint32_t output_width);
// The camera's frame as a JPEG: the board view (with its geometry segment) when `warped`, else
// the frame reduced to at most 960 pixels in width, without homography or lens; nothing when the
// frame is no longer current. Errors: INVALID_MEDIA_FRAME, the lens errors above,
// "MEDIA_ENCODE_FAILED: <n>", the loader's error.
Result<std::optional<JpegFrame>> capture_jpeg_lens(NativeEngine& engine, std::uint32_t camera,
                                                   const FrameFacts& frame, bool warped,
                                                   double board_radius_mm);

// Runtime previews as RGB bytes. Errors: INVALID_PREVIEW_SIZE, PREVIEW_NOT_READY, the loader's
// error. The plain preview (`full` clear) is a quarter of the camera size: pass that size.
Result<Bytes> runtime_full_preview(NativeRuntime& runtime, std::uint32_t camera, std::uint32_t width,
                                   std::uint32_t height, bool full);
Result<Bytes> runtime_scaled_preview(NativeRuntime& runtime, std::uint32_t camera, std::uint32_t width,
                                     std::uint32_t height);
Result<Bytes> runtime_board_preview(NativeRuntime& runtime, std::uint32_t camera, std::uint32_t size);

}  // namespace orv::native
