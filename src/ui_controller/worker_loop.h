// The UI worker's loop, pass by pass (run_ui_worker runs it on its thread), and the environment
// it builds from the worker's options. Worker thread only.
#pragma once

#include "ui_controller/ui_worker.h"
#include "ui_controller/worker_state.h"

#include <memory>
#include <optional>

namespace orv::ui_controller {

// The worker's environment for `options` (the defaults filled in).
WorkerEnv worker_env(std::shared_ptr<WindowPort> window, WorkerOptions options);

// The worker's loop: start() starts the service, pass() runs one pass and says whether the loop
// goes on. run_ui_worker is start() and pass() until it ends; destroying the loop ends the
// service. Worker thread only.
class WorkerLoop {
 public:
  WorkerLoop(std::shared_ptr<WindowPort> window, std::shared_ptr<UiCommandChannel> commands, WorkerOptions options);
  ~WorkerLoop();
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  void start();
  bool pass();

 private:
  void run_command(UiCommand command);
  std::optional<UiCommand> take_command();

  std::shared_ptr<UiCommandChannel> commands_;
  WorkerEnv env_;
  std::unique_ptr<WorkerState> state_;
};

}  // namespace orv::ui_controller
