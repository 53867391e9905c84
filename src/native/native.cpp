/*
 * Binds the C exports of the native library to two owning wrappers, an engine session and a
 * runtime, and translates between C++ values and the library's JSON texts, return codes and pixel
 * buffers. Loading opens the library, checks its ABI report, binds the exports, creates the object
 * and then pins the library. Commands go through call and read_reply, which turns error replies
 * into failed results. Captured frames are views into the engine's one shared buffer, so each
 * capture overwrites the one before, whereas previews are returned in buffers of their own.
 */
#include "native/native.h"

#include "orvane_native.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orv::native {
namespace {

namespace json = core::json;

// The exports are looked up by name at run time, where nothing checks their signatures. These
// assertions tie the pointer types to the declarations in orvane_native.h, so a change on one side
// stops the build instead of producing calls with wrong arguments.
static_assert(std::is_same_v<decltype(EngineEntries::create), decltype(&::orv_create)>);
static_assert(std::is_same_v<decltype(EngineEntries::call), decltype(&::orv_call)>);
static_assert(std::is_same_v<decltype(EngineEntries::destroy), decltype(&::orv_destroy)>);
static_assert(std::is_same_v<decltype(RuntimeEntries::create), decltype(&::orv_runtime_create)>);
static_assert(std::is_same_v<decltype(RuntimeEntries::call), decltype(&::orv_runtime_call)>);
static_assert(std::is_same_v<decltype(RuntimeEntries::destroy), decltype(&::orv_runtime_destroy)>);

constexpr std::size_t kFrameBufferBytes = 4 * 1024 * 1024;
// With both sides bounded by 8192, an RGB-sized image needs at most 8192 * 8192 * 3 = 201326592
// bytes, which fits 32 bits, so the size product in image_valid cannot overflow.
constexpr std::uint32_t kMaxImageSide = 8192;
// Replies of our own library: trusted, but parsed with a bound all the same.
constexpr int kReplyDepth = 512;

// "abi" a JSON integer equal to 1 (not 1.0, not above the signed range), "opencv" the
// configured version exactly.
bool abi_supported(const Json& report) {
  if (!report.is_object()) return false;
  const auto abi = report.find("abi");
  const auto opencv = report.find("opencv");
  if (abi == report.end() || opencv == report.end()) return false;
  bool abi_ok = false;
  // The unsigned case has to come first, because is_number_integer is true for unsigned values
  // too. Read as signed, a value above the signed range would wrap to a negative number; compared
  // as unsigned it simply differs.
  if (abi->is_number_unsigned()) {
    abi_ok = abi->get<std::uint64_t>() == static_cast<std::uint64_t>(kExpectedAbi);
  } else if (abi->is_number_integer()) {
    abi_ok = abi->get<std::int64_t>() == kExpectedAbi;
  }
  return abi_ok && opencv->is_string() && opencv->get<std::string>() == kExpectedOpenCv;
}

// Steps 2 to 4 of a load: the ABI report, its check, the three bound exports.
template <typename Entries>
Result<Entries> check_and_bind(const platform::DynamicLibrary& library, const char* create,
                               const char* call, const char* destroy) {
  // The ABI report is read and checked before the other exports are bound, because their pointer
  // types are right only for the expected ABI.
  auto abi_info = library.function<const char* (*)()>("orv_abi_info");
  if (!abi_info.ok()) return abi_info.error();
  const char* text = (*abi_info)();
  if (text == nullptr) return Error("NULL_ABI_REPLY");
  Result<Json> report = json::parse(text, kReplyDepth);
  if (!report.ok()) return report.error();
  if (!abi_supported(*report)) return Error("UNSUPPORTED_NATIVE_ABI: " + json::write_compact(*report));
  // The three pointers are collected first and stored together at the end, so a missing export
  // yields an error and not a partly filled set.
  Entries entries;
  auto bound_create = library.function<decltype(entries.create)>(create);
  if (!bound_create.ok()) return bound_create.error();
  auto bound_call = library.function<decltype(entries.call)>(call);
  if (!bound_call.ok()) return bound_call.error();
  auto bound_destroy = library.function<decltype(entries.destroy)>(destroy);
  if (!bound_destroy.ok()) return bound_destroy.error();
  entries.create = *bound_create;
  entries.call = *bound_call;
  entries.destroy = *bound_destroy;
  return entries;
}

// The text of a reply {"error": text}; when the text is itself an error object that the library
// wrapped into it, that object's "error" text. None for a reply of any other shape.
std::optional<std::string> plain_error(const Json& reply) {
  // The reply must be an object holding "error", which read_reply has checked; reading a missing
  // key of a const object is undefined. A second member beside "error" gives none, so that the
  // caller reports the whole reply and the extra detail is kept.
  if (reply.size() != 1 || !reply["error"].is_string()) return std::nullopt;
  std::string text = reply["error"].get<std::string>();
  // Unwraps layer by layer: the text {"error":"no frame"} becomes "no frame". Text that starts
  // with a brace but is no such object is kept as it is. The loop ends because each inner text is
  // shorter than the one around it.
  while (!text.empty() && text.front() == '{') {
    Result<Json> nested = json::parse(text, kReplyDepth);
    if (!nested.ok() || !nested->is_object() || !nested->contains("error") || !(*nested)["error"].is_string()) break;
    text = (*nested)["error"].get<std::string>();
  }
  return text;
}

// Parses a reply text of the library. A reply holding "error" fails with the library's own text
// when it gave one, else with `prefix` (naming the side) and the whole reply.
Result<Json> read_reply(const char* text, const char* null_code, const char* prefix) {
  // The text is parsed into an own JSON value at once, so the result does not depend on the
  // library's memory. A reply that is not an object, or has no "error", is passed on as a success.
  if (text == nullptr) return Error(null_code);
  Result<Json> reply = json::parse(text, kReplyDepth);
  if (!reply.ok()) return reply.error();
  if (reply->is_object() && reply->contains("error")) {
    if (std::optional<std::string> plain = plain_error(*reply)) return Error(std::move(*plain));
    return Error(std::string(prefix) + json::write_compact(*reply));
  }
  return reply;
}

// The library receives only a raw address and sizes, so the pixel count has to agree exactly with
// three bytes per pixel: 1280x720 needs 2764800 bytes. Empty images are refused by the lower
// bounds.
bool image_valid(const OwnedImage& image) {
  return image.width >= 1 && image.width <= kMaxImageSide && image.height >= 1 &&
         image.height <= kMaxImageSide &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 3;
}

// The first `count` elements of model[key] as doubles, when all of them are numbers.
template <std::size_t N>
std::optional<std::array<double, N>> leading_numbers(const Json& model, const char* key) {
  if (!model.is_object()) return std::nullopt;
  const auto found = model.find(key);
  // Longer arrays are accepted and their tail is ignored: of eight distortion values the first
  // five are used. A nested 3x3 matrix has only three elements and fails for N = 9, so "K" must be
  // a flat list.
  if (found == model.end() || !found->is_array() || found->size() < N) return std::nullopt;
  std::array<double, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    const Json& element = (*found)[i];
    if (!element.is_number()) return std::nullopt;
    values[i] = element.get<double>();
  }
  return values;
}

// Fixed arrays that the capture calls pass on by pointer; the object must therefore live until the
// export has returned.
struct Lens {
  std::array<double, 9> k{};
  std::array<double, 5> dist{};
};

Result<Lens> read_lens(const Json& model) {
  Lens lens;
  auto k = leading_numbers<9>(model, "K");
  if (!k) return Error("Invalid lens intrinsics");
  auto dist = leading_numbers<5>(model, "dist");
  if (!dist) return Error("Invalid distortion");
  lens.k = *k;
  lens.dist = *dist;
  return lens;
}

}  // namespace

std::filesystem::path library_path(const std::filesystem::path& folder) {
  return folder / kLibraryFileName;
}

Result<std::filesystem::path> library_beside_executable() {
  auto folder = platform::executable_folder();
  if (!folder.ok()) return folder;
  return library_path(*folder);
}

// ---- engine ----

Result<NativeEngine> NativeEngine::load(const std::filesystem::path& library) {
  Result<platform::DynamicLibrary> loaded = platform::DynamicLibrary::open(library);
  if (!loaded.ok()) return loaded.error().wrap("Native DLL: " + library.string());
  // On any failure below, `loaded` closes the library when it goes out of scope; only a complete
  // load pins it.
  Result<EngineEntries> entries =
      check_and_bind<EngineEntries>(*loaded, "orv_create", "orv_call", "orv_destroy");
  if (!entries.ok()) return entries.error();
  // From here on the session must be destroyed on each failing path, as no NativeEngine owns it
  // yet.
  orv_session* engine = entries->create();
  if (engine == nullptr) return Error("NATIVE_ALLOCATION_FAILED");
  // Only a complete load pins the library (its threads may outlive this binding).
  if (core::Status pinned = loaded->pin(); !pinned.ok()) {
    // The session is destroyed before the return, while the local library object still keeps the
    // code of destroy loaded.
    entries->destroy(engine);
    return pinned.error();
  }
  return NativeEngine(std::move(loaded).value(), *entries, engine);
}

// Taking the session pointer and leaving null behind gives it a single owner; the destructor of
// the moved-from object then does nothing. Moving the vector hands over its storage, so frame
// views taken earlier now point into the new object's buffer.
NativeEngine::NativeEngine(NativeEngine&& other) noexcept
    : frame_buffer_(std::move(other.frame_buffer_)),
      library_(std::move(other.library_)),
      entries_(other.entries_),
      engine_(std::exchange(other.engine_, nullptr)) {}

NativeEngine& NativeEngine::operator=(NativeEngine&& other) noexcept {
  if (this != &other) {
    // The old session is destroyed first, because this needs the old entry pointers and the old
    // library, both replaced below. The self-assignment test keeps an engine from destroying its
    // own session.
    if (engine_ != nullptr) entries_.destroy(engine_);
    engine_ = std::exchange(other.engine_, nullptr);
    entries_ = other.entries_;
    library_ = std::move(other.library_);
    frame_buffer_ = std::move(other.frame_buffer_);
  }
  return *this;
}

// The body runs before the members are destroyed, so library_ is still held when destroy is
// called. A moved-from engine has a null session and skips the call.
NativeEngine::~NativeEngine() {
  if (engine_ != nullptr) entries_.destroy(engine_);
}

// The request is taken by value because the image list is added to it. The images stay with the
// caller and are not copied: the JSON carries their addresses, so they must remain alive and
// unchanged until the call returns.
Result<Json> NativeEngine::call(Json request, const std::vector<OwnedImage>& images) {
  for (const OwnedImage& image : images) {
    if (!image_valid(image)) return Error("INVALID_OWNED_IMAGE");
  }
  if (!request.is_object()) return Error("INVALID_REQUEST: not a JSON object");
  Json descriptors = Json::array();
  for (const OwnedImage& image : images) {
    descriptors.push_back({{"pointer", reinterpret_cast<std::uintptr_t>(image.pixels.data())},
                           {"width", image.width},
                           {"height", image.height},
                           {"length", image.pixels.size()}});
  }
  // This replaces an "images" member the caller may have set, so the addresses sent are those of
  // the images checked above.
  request["images"] = std::move(descriptors);
  // The text needs a name of its own because the library reads it through a plain pointer during
  // the call.
  const std::string text = json::write_compact(request);
  return read_reply(entries_.call(engine_, text.c_str()), "NULL_NATIVE_REPLY", "Native: ");
}

Result<Json> NativeEngine::warm() { return call(Json{{"command", "warm"}}, {}); }

// Allocated on first use, so an engine that only runs commands does not hold the 4 MiB. The size
// is not changed afterwards, which keeps the address stable between captures.
std::span<std::uint8_t> NativeEngine::frame_buffer() {
  if (frame_buffer_.empty()) frame_buffer_.assign(kFrameBufferBytes, 0);
  return frame_buffer_;
}

// ---- runtime ----

Result<NativeRuntime> NativeRuntime::load(const std::filesystem::path& library) {
  Result<platform::DynamicLibrary> loaded = platform::DynamicLibrary::open(library);
  if (!loaded.ok()) return loaded.error();
  Result<RuntimeEntries> entries = check_and_bind<RuntimeEntries>(
      *loaded, "orv_runtime_create", "orv_runtime_call", "orv_runtime_destroy");
  if (!entries.ok()) return entries.error();
  orv_runtime* runtime = entries->create();
  if (runtime == nullptr) return Error("RUNTIME_ALLOCATION_FAILED");
  // Follows the same order as the engine's load: the runtime is created before pinning and, if
  // pinning fails, is destroyed while the library is still open.
  if (core::Status pinned = loaded->pin(); !pinned.ok()) {
    entries->destroy(runtime);
    return pinned.error();
  }
  return NativeRuntime(std::move(loaded).value(), *entries, runtime);
}

NativeRuntime::NativeRuntime(NativeRuntime&& other) noexcept
    : library_(std::move(other.library_)),
      entries_(other.entries_),
      runtime_(std::exchange(other.runtime_, nullptr)) {}

NativeRuntime& NativeRuntime::operator=(NativeRuntime&& other) noexcept {
  if (this != &other) {
    // The runtime being replaced has to go before its entry pointers and library are overwritten,
    // since destroying it uses both.
    if (runtime_ != nullptr) entries_.destroy(runtime_);
    runtime_ = std::exchange(other.runtime_, nullptr);
    entries_ = other.entries_;
    library_ = std::move(other.library_);
  }
  return *this;
}

NativeRuntime::~NativeRuntime() {
  if (runtime_ != nullptr) entries_.destroy(runtime_);
}

// Unlike the engine's call, the request is sent exactly as given: no image list is added and no
// object shape is required here.
Result<Json> NativeRuntime::call(const Json& request) {
  const std::string text = json::write_compact(request);
  return read_reply(entries_.call(runtime_, text.c_str()), "NULL_RUNTIME_REPLY", "Runtime: ");
}

// ---- camera lists ----

Result<Json> enumerate_cameras(NativeEngine& engine) {
  auto enumerate = engine.library_.function<decltype(&::orv_capture_enumerate)>("orv_capture_enumerate");
  if (!enumerate.ok()) return enumerate.error();
  const char* text = (*enumerate)();
  if (text == nullptr) return Error("NULL_CAMERA_LIST");
  // The list is returned as parsed, without read_reply, so an "error" member in it reaches the
  // caller as part of a successful result.
  return json::parse(text, kReplyDepth);
}

Result<Json> camera_modes(NativeEngine& engine, std::uint32_t device_index) {
  auto modes = engine.library_.function<decltype(&::orv_capture_modes)>("orv_capture_modes");
  if (!modes.ok()) return modes.error();
  const char* text = (*modes)(static_cast<int>(device_index));
  if (text == nullptr) return Error("NULL_CAMERA_MODES");
  Result<Json> document = json::parse(text, kReplyDepth);
  if (!document.ok()) return document.error();
  const Json& doc = *document;
  // A missing status is read as null and differs from "OK", so only an explicit "OK" returns the
  // document. In the other cases the message carries the "error" member, or null when there is
  // none or the document is no object.
  if (doc.is_object() && doc.value("status", Json()) == "OK") return document;
  const Json error = doc.is_object() ? doc.value("error", Json()) : Json();
  return Error("Kameraformate konnten nicht gelesen werden: " + json::write_compact(error));
}

// ---- frames ----

Result<std::optional<I420Frame>> capture_i420_lens(NativeEngine& engine, std::uint32_t camera,
                                                   const FrameFacts& frame, bool warped,
                                                   std::uint32_t output_width) {
  // I420 stores its two colour planes at half the width and height, hence the even width. 160 and
  // 960 are both allowed, 641 is not.
  if (camera > 2 || output_width < 160 || output_width > 960 || output_width % 2 != 0) {
    return Error("INVALID_RTC_SIZE");
  }
  std::optional<Lens> lens;
  // The lens model matters only for the warped view, so a raw frame succeeds even when its model
  // is unreadable. A warped frame without a model is captured with null lens pointers.
  if (warped && frame.camera_model) {
    Result<Lens> read = read_lens(*frame.camera_model);
    if (!read.ok()) return read.error();
    lens = *read;
  }
  auto capture = engine.library_.function<decltype(&::orv_capture_i420_lens)>("orv_capture_i420_lens");
  if (!capture.ok()) return capture.error();
  std::span<std::uint8_t> buffer = engine.frame_buffer();
  int out_width = 0;
  int out_height = 0;
  // A null matrix pointer selects the raw picture. The frame's number, size and capture time go
  // along as passed in; the actual output size comes back through out_width and out_height.
  const int n = (*capture)(camera, frame.frame_number, static_cast<int>(frame.width),
                           static_cast<int>(frame.height), frame.capture_time,
                           warped ? frame.board_to_image.data() : nullptr,
                           lens ? lens->k.data() : nullptr, lens ? lens->dist.data() : nullptr, 225.0,
                           output_width, &out_width, &out_height, buffer.data(), buffer.size());
  // This code is not a failure: the caller gets a success holding no frame and can tell it from an
  // error.
  if (n == -6) return std::optional<I420Frame>();
  const std::int64_t area = static_cast<std::int64_t>(out_width) * out_height;
  // An I420 picture has one full plane and two quarter planes, so its length must be area * 3 / 2:
  // 640x480 gives 307200 + 153600 = 460800. The 64-bit area avoids an overflow with odd sizes from
  // the library, and the buffer bound must hold before the view is cut.
  const bool accepted = out_width >= 1 && out_height >= 1 && out_width % 2 == 0 &&
                        out_height % 2 == 0 && n > 0 && n == area + area / 2 &&
                        static_cast<std::size_t>(n) <= buffer.size();
  if (!accepted) return Error(fmt::format("RTC_FRAME_FAILED: {}", n));
  // The pixels are a view into the engine's buffer, valid until the next capture with this engine,
  // I420 or JPEG, or until its buffer is released. A caller that needs them longer has to copy
  // them.
  return std::optional<I420Frame>(I420Frame{static_cast<std::uint32_t>(out_width),
                                            static_cast<std::uint32_t>(out_height),
                                            buffer.first(static_cast<std::size_t>(n))});
}

Result<std::optional<JpegFrame>> capture_jpeg_lens(NativeEngine& engine, std::uint32_t camera,
                                                   const FrameFacts& frame, bool warped,
                                                   double board_radius_mm) {
  if (camera > 2 || frame.frame_number <= 0 || frame.width < 1 || frame.width > 4096 ||
      frame.height < 1 || frame.height > 3072) {
    return Error("INVALID_MEDIA_FRAME");
  }
  std::optional<Lens> lens;
  if (warped && frame.camera_model) {
    Result<Lens> read = read_lens(*frame.camera_model);
    if (!read.ok()) return read.error();
    lens = *read;
  }
  auto capture = engine.library_.function<decltype(&::orv_capture_jpeg_lens)>("orv_capture_jpeg_lens");
  if (!capture.ok()) return capture.error();
  std::span<std::uint8_t> buffer = engine.frame_buffer();
  const int n = (*capture)(camera, frame.frame_number, static_cast<int>(frame.width),
                           static_cast<int>(frame.height), frame.capture_time,
                           warped ? frame.board_to_image.data() : nullptr, lens ? lens->k.data() : nullptr,
                           lens ? lens->dist.data() : nullptr, board_radius_mm, buffer.data(),
                           buffer.size());
  if (n == -6) return std::optional<JpegFrame>();
  // Testing n < 1 first matters, because a negative code converted to size_t would become a huge
  // number. The code itself goes into the error text.
  if (n < 1 || static_cast<std::size_t>(n) > buffer.size()) {
    return Error(fmt::format("MEDIA_ENCODE_FAILED: {}", n));
  }
  // Shares the buffer with capture_i420_lens, so the JPEG bytes must be used or copied before
  // either function is called again.
  return std::optional<JpegFrame>(JpegFrame{buffer.first(static_cast<std::size_t>(n))});
}

// ---- previews ----

namespace {

// Calls a preview export into a zero-filled buffer of `length` bytes.
template <typename Call>
Result<Bytes> run_preview(std::size_t length, Call&& call) {
  // The buffer belongs to the result, so a preview stays valid after later calls. It is handed out
  // only for code 1; with other codes the possibly half-filled pixels are dropped. A failed export
  // lookup inside the call is returned with its own error.
  Bytes pixels(length, 0);
  const Result<int> code = call(pixels);
  if (!code.ok()) return code.error();
  if (*code != 1) return Error("PREVIEW_NOT_READY");
  return pixels;
}

}  // namespace

Result<Bytes> runtime_full_preview(NativeRuntime& runtime, std::uint32_t camera, std::uint32_t width,
                                   std::uint32_t height, bool full) {
  // The bounds come before the allocation and limit it to 4096 * 3072 * 3 = 37748736 bytes;
  // widening width first makes the product run in size_t.
  if (width < 1 || width > 4096 || height < 1 || height > 3072) return Error("INVALID_PREVIEW_SIZE");
  const char* name = full ? "orv_runtime_full_preview" : "orv_runtime_preview";
  return run_preview(std::size_t{width} * height * 3, [&](Bytes& pixels) -> Result<int> {
    // Both names are bound with the type of orv_runtime_preview, so the two exports have to keep
    // the same signature.
    auto preview = runtime.library_.function<decltype(&::orv_runtime_preview)>(name);
    if (!preview.ok()) return preview.error();
    // The export receives only the byte length, not width and height, so the caller must ask for
    // the size the chosen preview really has.
    return (*preview)(runtime.runtime_, static_cast<int>(camera), pixels.data(), pixels.size());
  });
}

Result<Bytes> runtime_scaled_preview(NativeRuntime& runtime, std::uint32_t camera, std::uint32_t width,
                                     std::uint32_t height) {
  // Here the wanted size is passed to the export as well, so it is a free choice up to 1280x960,
  // at most 3686400 bytes.
  if (width < 1 || width > 1280 || height < 1 || height > 960) return Error("INVALID_PREVIEW_SIZE");
  return run_preview(std::size_t{width} * height * 3, [&](Bytes& pixels) -> Result<int> {
    auto preview = runtime.library_.function<decltype(&::orv_runtime_scaled_preview)>(
        "orv_runtime_scaled_preview");
    if (!preview.ok()) return preview.error();
    return (*preview)(runtime.runtime_, static_cast<int>(camera), static_cast<int>(width),
                      static_cast<int>(height), pixels.data(), pixels.size());
  });
}

Result<Bytes> runtime_board_preview(NativeRuntime& runtime, std::uint32_t camera, std::uint32_t size) {
  // The board view is square, so one side describes it: 720 needs 720 * 720 * 3 = 1555200 bytes.
  if (size < 120 || size > 720) return Error("INVALID_PREVIEW_SIZE");
  return run_preview(std::size_t{size} * size * 3, [&](Bytes& pixels) -> Result<int> {
    auto preview = runtime.library_.function<decltype(&::orv_runtime_board_preview)>(
        "orv_runtime_board_preview");
    if (!preview.ok()) return preview.error();
    return (*preview)(runtime.runtime_, static_cast<int>(camera), static_cast<int>(size),
                      pixels.data(), pixels.size());
  });
}

}  // namespace orv::native
