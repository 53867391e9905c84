// Stream and snapshot requests, the board-view geometry and the media status.
#include "media/media_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace orv::media {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kDefaultFps = 20;
constexpr std::uint32_t kMinFps = 5;
constexpr std::uint32_t kMaxFps = 30;

// The shortest digits that read back as the same double, independent of the locale: 255.0 gives
// "255". No double needs more than 24 characters in this form, so the buffer suffices and the
// result's error code is not looked at.
std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A non-negative integer member, or nothing.
std::optional<std::uint64_t> count_member(const Json& message, const char* key) {
  // Non-negative numbers may be stored as signed or unsigned, depending on how the Json was built,
  // so both forms are accepted. A negative number, a fraction or a string counts as missing.
  const Json& value = core::json::member(message, key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The result is a valid camera index whatever the message holds, so callers index arrays with it
// unchecked: camId 7 becomes 2, while -1 or a missing member becomes 0.
std::size_t camera_of_request(const Json& message) {
  const auto camera = count_member(message, "camId");
  if (!camera) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*camera, kCameraCount - 1));
}

// Out-of-range rates are clamped instead of refused: 60 gives 30 and 0 gives 5, so a start request
// cannot switch a stream off by its rate. A missing or negative rate gives 20.
std::uint32_t rate_of_request(const Json& message) {
  const auto fps = count_member(message, "fps");
  if (!fps) return kDefaultFps;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*fps, kMinFps, kMaxFps));
}

double radius_for(bool surround) { return surround ? kSurroundRadiusMm : kLegacyRadiusMm; }

bool is_stream_type(std::string_view type) {
  return type == "start_stream" || type == "stop_stream" || type == "start_warped_stream" ||
         type == "stop_warped_stream" || type == "start_media_stream" || type == "stop_media_stream";
}

// Works on the already locked record. It only raises flags; the uplink clears one after sending a
// picture for it, so repeated requests before that merge into one picture.
std::optional<Json> snapshot_request(MediaState& state, const std::string& type, std::size_t camera) {
  if (type == "get_frame") {
    state.snapshot[source_of(View::Raw, camera)] = true;
  } else if (type == "get_warped_frame") {
    state.snapshot[source_of(View::Warped, camera)] = true;
  } else if (type == "snapshot_warped_all") {
    for (std::size_t c = 0; c < kCameraCount; ++c) state.snapshot[source_of(View::Warped, c)] = true;
  } else {
    return std::nullopt;
  }
  return Json{{"command", type}, {"type", "ack"}};
}

// NaN marks a timing that was not measured yet, and JSON has no number for it.
Json milliseconds_or_null(double ms) { return std::isfinite(ms) ? Json(ms) : Json(); }

}  // namespace

bool publish_frame(SharedMediaState& media, std::size_t camera, MediaFrame frame) {
  if (camera >= kCameraCount) return false;
  // The frame is allocated before the lock is taken, so under the lock there is just a comparison
  // and a pointer move.
  auto published = std::make_shared<const MediaFrame>(std::move(frame));
  return media.with([&](MediaState& state) {
    const auto& slot = state.latest[camera];
    // Number and timestamp must both match to count as a duplicate. A counter that starts over and
    // reaches the same number with another timestamp is still taken as new.
    if (slot && slot->frame_number == published->frame_number && slot->timestamp == published->timestamp) return false;
    state.latest[camera] = std::move(published);
    return true;
  });
}

Json geometry_json(std::uint32_t size, double radius_mm) {
  // Pixels per millimetre: 960 pixels over 2 x 255 mm give about 1.882. The matrix puts the bull
  // at (480, 480), and its negative y factor turns the upward board axis into the downward image
  // axis: the point (0, 170) mm lands at (480, 160).
  const double k = static_cast<double>(size) / (2.0 * radius_mm);
  const double centre = static_cast<double>(size) / 2.0;
  return Json{{"version", 1},
              {"view", "warped"},
              {"width", size},
              {"height", size},
              {"extentRadiusMm", radius_mm},
              {"outerRadiusMm", 225},
              {"outerRadiusSource", "NOMINAL"},
              {"doubleRadiusMm", 170},
              {"axes", "BULL_ORIGIN_X_RIGHT_Y_UP_MM"},
              {"pixelCoordinates", "PIXEL_INDEX_CENTERS"},
              {"boardToImage", Json::array({k, 0, centre, 0, -k, centre, 0, 0, 1})},
              {"revision", "warped-" + std::to_string(size) + "-" + shortest(radius_mm)}};
}

std::optional<Json> handle_stream_request(SharedMediaState& media, const Json& message) {
  const Json& type_value = core::json::member(message, "type");
  if (!type_value.is_string()) return std::nullopt;
  const std::string& type = type_value.get_ref<const std::string&>();
  // Computed before the type is known to be a request; harmless for other messages, because
  // nothing is changed until a type matches.
  const std::size_t camera = camera_of_request(message);
  if (!is_stream_type(type)) {
    return media.with([&](MediaState& state) { return snapshot_request(state, type, camera); });
  }

  const bool media_stream = contains(type, "media_stream");
  // A media stream is warped unless its view says "raw", so a missing or unknown view means
  // warped. The other types carry the view in their name.
  const View view = contains(type, "warped") || (media_stream && !core::json::is_text(core::json::member(message, "view"), "raw"))
                        ? View::Warped
                        : View::Raw;
  const bool start = type.rfind("start_", 0) == 0;
  const std::uint32_t fps = rate_of_request(message);
  const bool surround_asked = core::json::is_text(core::json::member(message, "profile"), "surround-v1");
  const std::size_t source = source_of(view, camera);

  return media.with([&](MediaState& state) {
    if (!media_stream) {
      // Plain stream requests allow one camera per view: all three rates of the view are cleared,
      // on stop as well as on start. This must come before the new rate is stored, or it would
      // wipe it. Media stream requests skip this and change their own source alone, so several
      // cameras can run together.
      for (std::size_t c = 0; c < kCameraCount; ++c) state.uplink_rate[source_of(view, c)] = 0;
      if (view == View::Warped) state.surround.fill(false);
    }
    state.uplink_rate[source] = start ? fps : 0;
    // Set anew by each warped request, so a start without the profile returns the camera to the
    // legacy radius, and a stop does too.
    if (view == View::Warped) state.surround[camera] = start && surround_asked;
    const bool surround = view == View::Warped && state.surround[camera];
    // Built under the same lock as the update, so the answer matches what was stored. "fps" is the
    // clamped rate, and a stop reports it as well; geometry accompanies a warped start and is null
    // otherwise.
    return Json{{"type", "ack"},
                {"command", type},
                {"camId", camera},
                {"view", view_name(view)},
                {"fps", fps},
                {"effectiveFps", nullptr},
                {"adaptive", true},
                {"shared", true},
                {"profile", surround ? "surround-v1" : "legacy"},
                {"source", "original"},
                {"jpegQuality", kJpegQuality},
                {"geometry", view == View::Warped && start ? geometry_json(kViewSize, radius_for(surround)) : Json()}};
  });
}

// Needs the record locked by the caller and takes no lock itself; the mutex is not recursive, so
// locking here would deadlock under status_json.
Json media_camera_stats_json(const MediaState& state, std::size_t source, core::SteadyTime now) {
  const SourceStats& stats = state.stats[source];
  Json age;
  double actual = 0.0;
  if (stats.last_sent) {
    const auto since = now - *stats.last_sent;
    age = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // The stored rate changes only when a picture goes out, so it would stand forever after a
    // stream stops. The cast drops fractions: 1.9 s still shows the rate, 2.0 s shows 0.
    if (std::chrono::duration_cast<std::chrono::seconds>(since).count() <= 1) actual = stats.actual_fps;
  }
  return Json{{"camera", camera_of(source) + 1},
              {"view", view_name(view_of(source))},
              {"requested_fps", state.uplink_rate[source]},
              {"actual_fps", actual},
              {"encode_ms", milliseconds_or_null(stats.encode_ms)},
              {"send_ms", milliseconds_or_null(stats.send_ms)},
              {"frames", stats.frames_sent},
              {"bytes", stats.bytes_sent},
              {"last_frame_age_ms", age}};
}

Json status_json(const SharedMediaState& media, core::SteadyTime now) {
  // All six sources are read under one lock, so the entries describe the same moment.
  return media.with([&](const MediaState& state) {
    Json streams = Json::array();
    for (std::size_t s = 0; s < kSourceCount; ++s) streams.push_back(media_camera_stats_json(state, s, now));
    return Json{{"transport", "cloud-jpeg"},
                {"connected", state.connected},
                {"webrtc", state.webrtc_status},
                {"streams", std::move(streams)}};
  });
}

}  // namespace orv::media
