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

// The single preview's size, rounded to whole pixels: the camera's frame (`frame`, or four times
// the quarter picture while it is 0 × 0) scaled to fit the dialog's picture box (`box`, 0 × 0 when
// not known), never above 960 × 720 or the frame itself, never below the quarter picture.
PreviewSize single_preview_size(PreviewSize quarter, PreviewSize frame, PreviewSize box);

// The dialog's picture box as PREVIEW_DIALOG_BOX holds it.
PreviewSize preview_dialog_box();

// Cameras 0, 1, 2: the board view of 360 × 360 while the board-view check is on, else a scaled
// picture of `size`; an empty slot for a camera whose picture failed.
std::array<std::optional<Picture>, 3> camera_previews(service_client::ServiceClient& service, PreviewSize size);

}  // namespace orv::ui_controller
