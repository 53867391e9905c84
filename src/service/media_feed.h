// The service's side of the board pictures (service thread only): while someone wants pictures,
// the recognition pump fetches the runtime's newest frame numbers, and the frames of the cameras
// with a wanted source are published into the cloud session's MediaState with the running
// configuration's size, homography and, for a lens pipeline, camera model.
#pragma once

#include "core/json.h"
#include "media/media_state.h"

#include <optional>

namespace orv::service {

struct ServiceState;

// At most every 33 ms: sets the pump's frames-wanted flag from the wanted rates and snapshots
// and publishes the frames of the wanted cameras.
void feed_media_frames(ServiceState& state);

// The frame of `camera` from a "media_frames" reply and the running configuration, or nothing
// when either lacks what the frame needs.
std::optional<media::MediaFrame> media_frame_of(const core::json::Json& frames, const core::json::Json& config,
                                                std::size_t camera, core::SteadyTime now);

}  // namespace orv::service
