#include "ui_controller/ui_worker.h"

#include "camera_profile_reset/camera_profile_reset.h"
#include "platform/data_folder.h"
#include "platform/single_instance.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <chrono>

namespace orv::ui_controller {
namespace {

constexpr std::chrono::milliseconds kCommandWait{100};

// What the recognition service does at its start that the application already relies on: under
// the service's lock file beside the journal, the camera-setup reset. A service of another
// process holding that lock has applied it.
core::Status start_service() {
  auto folder = platform::ensure_data_directory();
  if (!folder.ok()) return folder.error();
  platform::LockAttempt service_lock = platform::try_lock_instance(*folder / "events.service.lock");
  if (service_lock.outcome == platform::LockAttempt::Outcome::HeldByAnother) return {};
  if (service_lock.outcome == platform::LockAttempt::Outcome::Unchecked) {
    return *service_lock.error;
  }
  auto reset = camera_profile_reset::run_camera_setup_reset(*folder);
  if (!reset.ok()) return reset.error();
  return {};
}

}  // namespace

void run_ui_worker(main_window::WeakWindow window, std::shared_ptr<UiCommandChannel> commands) {
  platform::set_thread_name("orv-ui-arbeit");
  if (core::Status started = start_service(); !started.ok()) {
    const std::string text = fmt::format("Dienst konnte nicht gestartet werden: {e}",
                                         fmt::arg("e", started.error().full()));
    window.post([text](main_window::MainWindow& w) {
      w.state().write_play_status_text(QString::fromStdString(text));
    });
  }
  while (true) {
    std::optional<UiCommand> command = commands->receive_for(kCommandWait);
    if (!command && commands->closed() && commands->size() == 0) return;
  }
}

}  // namespace orv::ui_controller
