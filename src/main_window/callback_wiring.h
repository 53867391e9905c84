// The handlers of the window's callbacks, installed once by the program's entry: the sending
// handlers turn a callback into one UiCommand offered to the worker's channel without waiting
// and, when the offer succeeded, mark the window busy (and the other changes each one makes); the
// UI-thread handlers move a manual point, set the two preview flags and forward the rest to the
// functions given. UI thread only.
#pragma once

#include "main_window/root_state.h"
#include "ui_controller/ui_command.h"

#include <functional>

namespace orv::main_window {

// The handlers that need more than the root state (links, documents, the legal text fetch, the
// camera-mode choices); each may be empty.
struct UiThreadHandlers {
  std::function<void()> load_legal_info;
  std::function<void(const QString&)> open_document;
  std::function<void()> open_web_game;
  std::function<void(int)> choose_resolution;
  std::function<void(int)> choose_frame_rate;
};

// Connects every sending callback of `state` to `sender` (copied into each handler).
void wire_command_callbacks(RootState& state, const ui_controller::UiCommandSender& sender);

// Connects the callbacks handled on the UI thread.
void wire_ui_thread_callbacks(RootState& state, UiThreadHandlers handlers);

// The manual editor's point handler: writes point `index` at (x, y) limited to the picture
// (0 … 1 − 1/size), then marks the spider stale and the check unticked.
void move_manual_point(RootState& state, int index, double x, double y);

}  // namespace orv::main_window
