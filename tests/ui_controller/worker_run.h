// WorkerRun: the UI worker on its own thread, as the program runs it, with a recording window
// and a command channel of eight; the test sends commands, moves the worker's clock and runs
// the posted closures until what it waits for shows. The service keeps real time: only the
// worker's intervals follow the test clock.
//
// ServiceSlot starts the real in-process service for the worker and lets a test end its thread
// as a crash would (its request queue closes, so the service leaves its loop).
#pragma once

#include "service/service.h"
#include "service_client/service_client.h"
#include "support/recording_window.h"
#include "ui_controller/ui_worker.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace orv::testing {

class WorkerRun {
 public:
  // `clock`: the worker's clock (a ManualClock the run moves), or none for real time.
  WorkerRun(ui_controller::WorkerOptions options, core::ManualClock* clock) : clock_(clock) {
    if (clock_ != nullptr) options.clock = clock_;
    thread_ = std::thread([window = window, channel = channel_, options = std::move(options), this]() mutable {
      ui_controller::run_ui_worker(window, channel, std::move(options));
      ended_.store(true);
    });
  }
  ~WorkerRun() { finish(); }
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;

  bool send(ui_controller::UiCommand command) {
    return sender_ && sender_->try_send(std::move(command)) == ui_controller::UiCommandChannel::SendResult::Sent;
  }
  // Drops the last sender and waits for the worker's end.
  void finish() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }
  bool ended() const { return ended_.load(); }

  // Moves the worker's clock and runs posted closures until `done` holds for the window.
  bool until(const std::function<bool(const RecordingView&)>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(60),
             std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (clock_ != nullptr) clock_->advance(step);
      window->run_posted();
      if (done(window->view)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    window->run_posted();
    return done(window->view);
  }

  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();

 private:
  core::ManualClock* clock_;
  std::shared_ptr<ui_controller::UiCommandChannel> channel_ =
      std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  std::optional<ui_controller::UiCommandSender> sender_{std::in_place, channel_};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// The in-process service on the system clock; every start is counted, and kill() ends the
// service thread of the latest start.
class ServiceSlot {
 public:
  ServiceSlot(std::filesystem::path data_dir, std::filesystem::path library, std::optional<cloud::CloudSetup> cloud,
              std::string update_public_key = {}, std::filesystem::path update_executable = {})
      : shared_(std::make_shared<Shared>()) {
    shared_->data_dir = std::move(data_dir);
    shared_->library = std::move(library);
    shared_->cloud = std::move(cloud);
    shared_->update_public_key = std::move(update_public_key);
    shared_->update_executable = std::move(update_executable);
  }

  ui_controller::ServiceStarter starter() const {
    return [shared = shared_]() -> core::Result<service_client::ServiceClient> {
      service_client::ServiceBody body = [shared](service_client::ServiceEnds ends) {
        {
          std::lock_guard lock(shared->mutex);
          shared->requests = ends.requests;
        }
        service::ServiceArgs args;
        args.library = shared->library;
        args.journal = shared->data_dir / "events.sqlite";
        args.requests = std::move(ends.requests);
        args.sink = service::MessageSink::channel(std::move(ends.replies));
        args.closing = std::move(ends.closing);
        args.cloud_setup = shared->cloud;
        args.update_public_key = shared->update_public_key;
        args.update_executable = shared->update_executable;
        service::thread_main(std::move(args));
      };
      ++shared->starts;
      return service_client::ServiceClient::start_with(shared->data_dir, std::move(body));
    };
  }

  // The service leaves its loop as if its thread had died.
  void kill() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->requests) shared_->requests->close();
  }
  int starts() const { return shared_->starts.load(); }

 private:
  struct Shared {
    std::filesystem::path data_dir;
    std::filesystem::path library;
    std::optional<cloud::CloudSetup> cloud;
    std::string update_public_key;
    std::filesystem::path update_executable;
    std::mutex mutex;
    std::shared_ptr<service::RequestQueue> requests;  // guarded by mutex
    std::atomic<int> starts{0};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace orv::testing
