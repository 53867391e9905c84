/*
 * Runs a body on a detached thread that is announced before it exists, and takes the announcement
 * back when the system refuses the thread.
 */
#include "ui_controller/background_thread.h"

#include "cloud/threads.h"

#include <system_error>
#include <thread>

namespace orv::ui_controller {

core::Status start_counted_thread(std::function<void()> body) {
  cloud::announce_detached_thread();
  try {
    std::thread([body = std::move(body)] {
      cloud::DetachedThreadScope counted;
      body();
    }).detach();
  } catch (const std::system_error& e) {
    cloud::cancel_detached_thread();
    return core::Error(e.what());
  }
  return {};
}

}  // namespace orv::ui_controller
