// The manual editor's handlers on the UI thread: moving one of the four points (kept inside the
// picture: up to the start of its last pixel column and row), and the preview and finish actions,
// which read the dialog's state and send their command to the worker.
#pragma once

#include "ui_controller/ui_command.h"
#include "ui_controller/window_port.h"

namespace orv::ui_controller {

void move_manual_point(WindowView& view, int index, double x, double y);
// Both set `busy` once the channel took their command; a full channel drops it.
void preview_manual_points(WindowView& view, const UiCommandSender& commands);
void finish_manual_edit(WindowView& view, const UiCommandSender& commands, bool commit);

}  // namespace orv::ui_controller
