/*
 * Passes the runtime's newest frame data to the cloud session's media state, at a limited rate and
 * only for cameras that are wanted. feed_media_frames asks which these are, requests the frame
 * numbers from the pump once for all of them, and lets media_frame_of join each with the running
 * configuration. A frame with incomplete data is left out without an error.
 */
#include "service/media_feed.h"

#include "service/service_state.h"

#include <array>
#include <cstdint>

namespace orv::service {
namespace {

using namespace std::chrono_literals;
using core::json::Json;
using core::json::element;
using core::json::member;

constexpr auto kFramePeriod = 33ms;

// No value for anything but an unsigned number up to 4294967295, so a larger one is dropped
// instead of wrapping around.
std::optional<std::uint32_t> u32(const Json& value) {
  const auto n = core::json::unsigned_value(value);
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// A 3x3 matrix as nested rows (or nine numbers), row-major.
std::optional<std::array<double, 9>> homography_of(const Json& value) {
  std::array<double, 9> out{};
  if (!value.is_array()) return std::nullopt;
  // Nine entries are taken as the flat form; nested rows have an outer size of 3.
  if (value.size() == 9) {
    for (std::size_t i = 0; i < 9; ++i) {
      if (!value[i].is_number()) return std::nullopt;
      out[i] = value[i].get<double>();
    }
    return out;
  }
  if (value.size() != 3) return std::nullopt;
  for (std::size_t r = 0; r < 3; ++r) {
    const Json& row = value[r];
    if (!row.is_array() || row.size() != 3) return std::nullopt;
    for (std::size_t c = 0; c < 3; ++c) {
      if (!row[c].is_number()) return std::nullopt;
      // Row 1, column 2 lands at index 1 * 3 + 2 = 5, the same order as the flat form.
      out[r * 3 + c] = row[c].get<double>();
    }
  }
  return out;
}

bool lens_pipeline(const Json& config) {
  const Json& pipeline = member(config, "lens_pipeline");
  return core::json::is_text(pipeline, "OPENCV_PINHOLE_V1") || core::json::is_text(pipeline, "OPENCV_LENS_HOMOGRAPHY_V1");
}

}  // namespace

std::optional<media::MediaFrame> media_frame_of(const Json& frames, const Json& config, std::size_t camera,
                                                core::SteadyTime now) {
  const Json& entry = element(frames, camera);
  const auto number = u32(member(entry, "number"));
  const Json& timestamp = member(entry, "timestamp");
  const auto width = u32(member(config, "width"));
  const auto height = u32(member(config, "height"));
  const auto homography = homography_of(element(member(config, "calibrations"), camera));
  // Each of these is required. The camera model below is optional, and its absence does not hold
  // the frame back.
  if (!number || !timestamp.is_number() || !width || !height || !homography) return std::nullopt;
  media::MediaFrame frame;
  frame.published_at = now;
  frame.frame_number = *number;
  frame.timestamp = timestamp.get<double>();
  frame.width = *width;
  frame.height = *height;
  frame.board_to_image = *homography;
  if (lens_pipeline(config)) {
    const Json& model = element(member(config, "camera_models"), camera);
    if (model.is_object()) frame.camera_model = model;
  }
  return frame;
}

void feed_media_frames(ServiceState& state) {
  if (!state.cloud || !state.pump || !member(state.service_config, "calibrations").is_array()) return;
  const core::SteadyTime now = state.now();
  if (now - state.last_frame_check < kFramePeriod) return;
  // Set before the wanted cameras are known, so a check that finds none, or a request that fails,
  // also uses up the period.
  state.last_frame_check = now;
  // Frames are dated on the session's clock, which the uplink judges their age by.
  const core::SteadyTime published_at = state.cloud->clock().now();
  media::SharedMediaState& media = *state.media;
  const auto wanted = media.with([](const media::MediaState& s) {
    std::array<bool, media::kCameraCount> cameras{};
    for (std::size_t c = 0; c < media::kCameraCount; ++c) cameras[c] = s.camera_wanted(c);
    return cameras;
  });
  const bool any = wanted[0] || wanted[1] || wanted[2];
  // Set in both directions: when the last wanted camera drops out, this clears the flag before the
  // return.
  state.pump->set_frames_wanted(any);
  if (!any) return;
  core::Result<Json> frames = state.pump->request({{"command", "media_frames"}});
  if (!frames.ok()) return;
  for (std::size_t c = 0; c < media::kCameraCount; ++c) {
    if (!wanted[c]) continue;
    // A camera whose frame cannot be built is skipped, and the others are still published.
    if (auto frame = media_frame_of(*frames, state.service_config, c, published_at)) {
      media::publish_frame(media, c, std::move(*frame));
    }
  }
}

}  // namespace orv::service
