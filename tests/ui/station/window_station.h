// WindowStation: the whole program in the test process as a user meets it: the real window
// (offscreen), its callbacks wired to the UI worker's channel as the program's entry wires them,
// the worker with the in-process recognition service on the real library, the cloud double as
// the game. The test clicks the window's items and waits for what the window shows. Made and
// used on the UI thread (the test's main thread); the worker and the service run on their own.
//
// Real time: the virtual cameras replay their clips at their frame rate, so these tests run
// alone and not under the sanitizers.
#pragma once

#include "camera_profile_reset/camera_profile_reset.h"
#include "cloud/setup.h"
#include "cloud/threads.h"
#include "cloud_double.h"
#include "main_window/callback_wiring.h"
#include "preferences/preferences.h"
#include "support/reviewed_configuration.h"
#include "ui_controller/ui_worker.h"
#include "../screen_test_support.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orv::main_window::testing {

namespace fs = std::filesystem;
using Json = core::json::Json;

// The account of the cloud double (anna / geheim) as the profile folders know it.
inline constexpr const char* kAccount = "42";

// A data folder as a station that ran this version before leaves it: the one-time camera-setup
// reset done, the terms accepted, the board not started by itself; with the renderer's
// configuration `rendered` (if given) as its active, reviewed calibration, whose file it returns.
inline fs::path station_used_before(const fs::path& data_dir, const std::optional<Json>& rendered = {}) {
  const auto reset = camera_profile_reset::run_camera_setup_reset(data_dir);
  EXPECT_TRUE(reset.ok()) << reset.error().full();
  EXPECT_TRUE(preferences::accept_legal(data_dir, kAccount, false).ok());
  EXPECT_TRUE(preferences::save_workflow(data_dir, kAccount, false, false).ok());
  if (!rendered) return {};
  const fs::path config = orv::testing::reviewed_configuration(*rendered, data_dir, kAccount);
  EXPECT_TRUE(preferences::write_active_config(data_dir, kAccount, config.string()).ok());
  return config;
}

// The points of a field as the game counts them ("T20" 60, "25", "BULL" 50, "MISS" 0).
inline int field_points(const std::string& field) {
  if (field == "BULL") return 50;
  if (field == "25") return 25;
  if (field.size() < 2) return 0;
  const int multiplier = field[0] == 'S' ? 1 : field[0] == 'D' ? 2 : field[0] == 'T' ? 3 : 0;
  return multiplier * std::stoi(field.substr(1));
}

// The cloud double with the account anna / geheim (id 42) and a setup that points the service at
// it; the sessions' timers run on the system clock.
class StationCloud {
 public:
  explicit StationCloud(const fs::path& folder) {
    cloud_double::Options options;
    options.folder = folder / "ca";
    auto started = cloud_double::CloudDouble::start(options);
    if (!started.ok()) throw std::runtime_error(started.error().full());
    double_ = std::move(*started);
    double_->add_account({"anna", "geheim", 42, "Anna"});
    setup_.endpoint.host = "localhost";
    setup_.endpoint.port = double_->port();
    setup_.endpoint.extra_ca_file = double_->ca().ca_file;
    setup_.key_file = folder / "config" / "session.key";
    setup_.clock = std::shared_ptr<const core::Clock>(&core::system_clock(), [](const core::Clock*) {});
  }
  ~StationCloud() { cloud::wait_for_detached_threads(std::chrono::seconds(30)); }

  const cloud::CloudSetup& setup() const { return setup_; }
  cloud_double::CloudDouble& game() { return *double_; }

 private:
  std::unique_ptr<cloud_double::CloudDouble> double_;
  cloud::CloudSetup setup_;
};

class WindowStation {
 public:
  // A station on `data_dir` with the library at `library`, its service's cloud at `cloud`; the
  // window shown at W × H with the pointer parked over the title bar's gap.
  WindowStation(const fs::path& data_dir, const fs::path& library, cloud::CloudSetup cloud, int width = 1280,
                int height = 840) {
    window_ = make_window();
    if (!window_) return;
    show_at(*window_, width, height);
    QTest::mouseMove(&window_->window(), QPoint(width - 238, 20));
    ui_controller::WorkerOptions options;
    options.library = library;
    options.data_dir = data_dir;
    options.cloud_setup = std::move(cloud);
    options.launch = [](const std::string&) { return core::Status(); };
    thread_ = std::thread([port = window_->port(), channel = channel_, options = std::move(options), this]() mutable {
      ui_controller::run_ui_worker(port, channel, std::move(options));
      ended_.store(true);
    });
    wire_command_callbacks(window_->state(), *sender_);
    UiThreadHandlers handlers;
    handlers.runtime = &window_->handlers();
    wire_ui_thread_callbacks(window_->state(), *sender_, std::move(handlers));
  }
  ~WindowStation() { finish(); }
  WindowStation(const WindowStation&) = delete;
  WindowStation& operator=(const WindowStation&) = delete;

  // The window goes first (its handlers hold senders), then the last sender; the worker then
  // shuts the service down and ends.
  void finish() {
    window_.reset();
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }

  explicit operator bool() const { return window_ != nullptr; }
  MainWindow& window() { return *window_; }
  RootState& state() { return window_->state(); }

  // Processes the UI thread's events until `done` holds or `timeout` passes.
  bool until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
  }

  // The text shown by the item named `name` ("" when there is none).
  std::string shown(const char* name) {
    QQuickItem* item = item_named(*window_, name);
    return item == nullptr ? std::string() : item->property("text").toString().toStdString();
  }

  // Clicks the middle of the item named `name` once it exists, is visible and enabled.
  bool click_when_ready(const char* name, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    QQuickItem* item = nullptr;
    if (!until(
            [&] {
              item = item_named(*window_, name);
              return item != nullptr && item->isVisible() && usable(item) && item->width() > 0;
            },
            timeout)) {
      return false;
    }
    click(*window_, centre_of(item));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
  }

  // Signs in through the login page as a user does: types the name and the password, clicks
  // "Anmelden"; true once the window is signed in.
  bool sign_in(const QString& user = "anna", const QString& password = "geheim") {
    for (const auto& [field, text] : {std::pair{"username_input", user}, std::pair{"password_input", password}}) {
      if (!click_when_ready(field)) return false;
      for (const QChar c : text) QTest::keyClick(&window_->window(), c.toLatin1());
    }
    if (!click_when_ready("sign_in_button")) return false;
    return until([&] { return state().signed_in(); });
  }

 private:
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<ui_controller::UiCommandChannel> channel_ =
      std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  std::optional<ui_controller::UiCommandSender> sender_{std::in_place, channel_};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace orv::main_window::testing
