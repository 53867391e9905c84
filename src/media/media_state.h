// MediaState: the shared record of the board pictures of one cloud session. The board socket
// sets the wanted rates and snapshots (stream requests), the service publishes the newest frame
// of each camera and reads the status, the media uplink paces, encodes and sends and keeps the
// statistics, the WebRTC worker writes its own rates and status. One mutex guards everything;
// it is held only for short reads and updates, never while a picture is encoded or sent. Any
// thread may call these functions.
//
// Sources: 0 to 2 are the raw pictures of cameras 0 to 2, 3 to 5 their warped board views. The
// first byte of a picture message is the camera index, plus 16 for a warped view.
#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace orv::media {

using Json = core::json::Json;

inline constexpr std::size_t kSourceCount = 6;
inline constexpr std::size_t kCameraCount = 3;
inline constexpr std::uint32_t kViewSize = 960;
inline constexpr double kLegacyRadiusMm = 255.0;
inline constexpr double kSurroundRadiusMm = 300.0;
inline constexpr int kJpegQuality = 88;

enum class View { Raw, Warped };

constexpr std::size_t source_of(View view, std::size_t camera) { return (view == View::Warped ? 3 : 0) + camera; }
constexpr std::size_t camera_of(std::size_t source) { return source % 3; }
constexpr View view_of(std::size_t source) { return source >= 3 ? View::Warped : View::Raw; }
constexpr std::uint8_t first_byte(std::size_t source) {
  return static_cast<std::uint8_t>(camera_of(source) + (view_of(source) == View::Warped ? 16 : 0));
}
constexpr const char* view_name(View view) { return view == View::Warped ? "warped" : "raw"; }

// A camera's frame as the service published it; never changed afterwards, so the uplink may
// encode one while a newer one replaces it in the slot.
struct MediaFrame {
  core::SteadyTime published_at{};
  std::optional<Json> camera_model;  // {"K": 9 numbers, "dist": 5 numbers}, only with a lens pipeline
  double timestamp = 0.0;            // the capture library's monotonic seconds
  std::array<double, 9> board_to_image{};  // row-major
  std::uint32_t frame_number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SourceStats {
  std::optional<core::SteadyTime> window_start;
  std::optional<core::SteadyTime> last_sent;
  std::uint64_t frames_sent = 0;
  std::uint64_t bytes_sent = 0;  // JPEG bytes, without the first byte
  double encode_ms = std::numeric_limits<double>::quiet_NaN();  // smoothed; NaN before the first
  double send_ms = std::numeric_limits<double>::quiet_NaN();
  double actual_fps = 0.0;
  std::uint32_t frames_in_window = 0;
};

struct MediaState {
  std::array<SourceStats, kSourceCount> stats{};
  Json webrtc_status;  // written by the WebRTC worker; null until then
  std::array<std::shared_ptr<const MediaFrame>, kCameraCount> latest{};
  std::array<std::uint32_t, kSourceCount> uplink_rate{};  // frames per second, 0 = off
  std::array<std::uint32_t, kSourceCount> webrtc_rate{};
  std::array<bool, kSourceCount> snapshot{};
  std::array<bool, kCameraCount> surround{};
  bool connected = false;

  // Some uplink rate, WebRTC rate or snapshot is set for the source.
  bool wanted(std::size_t source) const {
    return uplink_rate[source] != 0 || webrtc_rate[source] != 0 || snapshot[source];
  }
  bool camera_wanted(std::size_t camera) const {
    return wanted(source_of(View::Raw, camera)) || wanted(source_of(View::Warped, camera));
  }
  bool anything_wanted() const {
    for (std::size_t s = 0; s < kSourceCount; ++s) {
      if (wanted(s)) return true;
    }
    return false;
  }
};

class SharedMediaState {
 public:
  // Runs `f` with the record locked and returns its result.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(state_);
  }
  template <typename F>
  auto with(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const MediaState&>(state_));
  }

 private:
  mutable std::mutex mutex_;
  MediaState state_;  // guarded by mutex_
};

// Puts the frame into its camera's slot unless the slot already holds the same frame number and
// timestamp; true when it replaced the slot.
bool publish_frame(SharedMediaState& media, std::size_t camera, MediaFrame frame);

// The geometry of a square board view of `size` pixels covering `radius_mm` around the bull.
Json geometry_json(std::uint32_t size, double radius_mm);

// The stream or snapshot request's acknowledgement, or nothing when the message is none of the
// nine request types.
std::optional<Json> handle_stream_request(SharedMediaState& media, const Json& message);

// The "media" member of the service status at `now`.
Json status_json(const SharedMediaState& media, core::SteadyTime now);
// One element of its "streams".
Json media_camera_stats_json(const MediaState& state, std::size_t source, core::SteadyTime now);

}  // namespace orv::media
