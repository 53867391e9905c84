// The camera-mode drop-downs: the resolutions of the modes the three cameras share and the frame
// rates of the chosen resolution, the handlers of the two drop-downs (each with its own copy of
// the mode list, replaced with every new list), and applying a chosen mode (a new resolution of
// a set-up board, else the preview in that mode). UI thread, with the window's view.
#pragma once

#include "core/json.h"
#include "ui_controller/window_port.h"

namespace orv::ui_controller {

using Json = core::json::Json;

// Fills both drop-downs for mode `selected` of `modes` (a JSON array of camera modes); an empty
// list shows "Kein gemeinsamer Kameramodus ab 640 × 480" and selects nothing (-1).
void show_camera_mode_choices(WindowView& view, const Json& modes, int selected);

// show_camera_mode_choices, then the handlers of "choose_resolution" and "choose_frame_rate"
// for this list.
void apply_camera_modes(WindowView& view, const Json& modes, int selected);

// Applies the selected mode: "change_resolution" for a set-up board outside the wizard, nothing
// while the board scores, else "start_preview".
void refresh_camera_mode_selection(WindowView& view);

// The two drop-downs' handlers: a row of the resolutions (keeping the frame rate where the new
// resolution offers it, else 30) or of the selected resolution's frame rates. Rows out of range
// change nothing.
void choose_resolution(WindowView& view, const Json& modes, int index);
void choose_frame_rate(WindowView& view, const Json& modes, int index);

}  // namespace orv::ui_controller
