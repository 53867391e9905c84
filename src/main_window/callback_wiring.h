// The handlers of the window's callbacks, installed once by the program's entry: the sending
// handlers turn a callback into one UiCommand offered to the worker's channel without waiting
// and, when the offer succeeded, mark the window busy (and the other changes each one makes); the
// UI-thread handlers move a manual point, set the two preview flags and forward the rest to the
// functions given. UI thread only.
#pragma once

#include "main_window/root_state.h"
#include "main_window/window_adapter.h"
#include "ui_controller/ui_command.h"

#include <functional>

namespace orv::main_window {

// The handlers that need more than the root state (links, documents, the legal text fetch); each
// may be empty. `runtime` keeps the handlers the worker installs (the camera-mode choices).
struct UiThreadHandlers {
  std::function<void()> load_legal_info;
  std::function<void(const QString&)> open_document;
  std::function<void()> open_web_game;
  CallbackHandlers* runtime = nullptr;
};

// Connects every sending callback of `state` to `sender` (copied into each handler).
void wire_command_callbacks(RootState& state, const ui_controller::UiCommandSender& sender);

// Connects the callbacks handled on the UI thread: the manual editor's (moving a point; the preview
// and finish actions, which send their command on `sender`), the two preview flags and the
// handlers given.
void wire_ui_thread_callbacks(RootState& state, const ui_controller::UiCommandSender& sender,
                              UiThreadHandlers handlers);

}  // namespace orv::main_window
