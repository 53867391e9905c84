// Camera pictures while the cameras run: the single camera of the preview dialog (at most 15 a
// second, paced by how long a fetch takes; one still picture from the full frame on request)
// and the three-camera grid (every 150 ms, 250 ms beside the dialog's picture, only while
// pictures are on screen). One shared in-flight flag keeps at most one picture waiting in the UI
// event loop: the worker sets it, the window clears it once the picture is shown. Worker thread.
#pragma once

#include "service_client/service_client.h"
#include "ui_controller/worker_state.h"

#include <array>
#include <optional>

namespace orv::ui_controller {

// Fetches and posts the previews that are due. False when the window no longer takes posts
// (the worker then ends).
bool run_previews(WorkerState& state, const WorkerEnv& env);

// The single preview's size: the camera's quarter size scaled down (never up) to fit 960 × 720,
// rounded to whole pixels.
PreviewSize single_preview_size(PreviewSize quarter);

// Cameras 0, 1, 2: the board view of 360 × 360 while the board-view check is on, else a scaled
// picture of `size`; an empty slot for a camera whose picture failed.
std::array<std::optional<Picture>, 3> camera_previews(service_client::ServiceClient& service, PreviewSize size);

}  // namespace orv::ui_controller
