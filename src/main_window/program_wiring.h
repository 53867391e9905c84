// The program's window as its entry sets it up, for the entry and for the tests that run the
// whole program: the facts written before the window shows, and its link to the UI worker.
//
// WindowWorker: the window linked to its UI worker, as the program's entry runs them: the worker
// on a thread of its own, reading a fresh command channel; every sending callback of the window
// wired to that channel; the callbacks handled on the UI thread wired to the manual editor, the
// preview flags, the camera-mode choices and, where a cloud is set, the documents, the web game
// and the imprint. UI thread only.
//
// Ending, in the program's order: the window goes first (its handlers hold senders), then
// finish() drops the last sender, so that the worker shuts the service down and ends, and waits
// for it.
#pragma once

#include "core/error.h"
#include "main_window/main_window.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace orv::main_window {

// Writes what the window shows of the program itself before it is shown: the version and, for
// the legal page, the licences of the folder beside `executable` (none without a readable index
// or when the program's path is unknown).
void write_program_facts(RootState& state, const core::Result<std::filesystem::path>& executable);

class WindowWorker {
 public:
  using FolderLookup = std::function<core::Result<std::filesystem::path>()>;

  // Starts the worker on `window`'s port with `options` and wires the window's callbacks to it.
  // Addresses and folders open with the options' launcher (none: the desktop's); the cloud is
  // the options' (none: the environment's; without a valid one the documents, the web game and
  // the imprint do nothing); "licenses" is the folder `program_folder` names (none: the
  // executable's folder).
  WindowWorker(MainWindow& window, ui_controller::WorkerOptions options = {}, FolderLookup program_folder = {});
  // Finishes if finish() or abandon() was not called: the window must be gone by then.
  ~WindowWorker();
  WindowWorker(const WindowWorker&) = delete;
  WindowWorker& operator=(const WindowWorker&) = delete;

  // Offers `command` to the worker as a callback does.
  ui_controller::UiCommandChannel::SendResult try_send(ui_controller::UiCommand command);

  // Drops the last sender and waits for the worker to end. Call once the window is gone.
  void finish();
  // The window's loop failed and the worker may be stuck: it runs on while the process ends.
  void abandon();
  // Whether the worker's thread body has returned.
  bool ended() const { return ended_->load(); }

 private:
  std::shared_ptr<ui_controller::UiCommandChannel> commands_;
  std::optional<ui_controller::UiCommandSender> sender_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::thread worker_;
};

}  // namespace orv::main_window
