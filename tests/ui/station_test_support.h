// The running station behind the real window, for the end-to-end tests of the window: the window
// on the offscreen display, its callbacks wired as the program wires them, the real UI worker on
// its own thread, the real recognition service in-process (on the scripted stand-in library) and
// the cloud double on loopback. The test drives the window as a user would (clicks and keys on
// the QML items) and waits, processing the UI thread's events, for what the worker posts.
//
// Station is built and used on the UI thread only. Closing it ends everything in the program's
// order: window, command sender, worker (which shuts the service down).
#pragma once

// The service's headers before any of Qt's, whose "emit" keyword would rename a function there.
#include "service/service_harness.h"
#include "ui_controller/worker_run.h"

#include "cloud/endpoint.h"
#include "cloud/setup.h"
#include "camera_profile_reset/camera_profile_reset.h"
#include "core/files.h"
#include "core/version.h"
#include "shell/licenses.h"
#include "main_window/callback_wiring.h"
#include "preferences/preferences.h"
#include "page_test_support.h"
#include "screen_test_support.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"
#include "ui_controller/window_handlers.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::main_window::testing {

struct StationOptions {
  int width = 1280;
  int height = 800;
  // The update key and the installed program the service's updater uses (none: updates refused).
  std::string update_public_key;
  std::filesystem::path update_executable;
  // The program's folder: the legal page lists its licences folder, which "Lizenzen anzeigen"
  // opens.
  std::filesystem::path executable_folder = ORV_PROGRAM_FOLDER;
};

// An account whose station was set up on this PC since the last update (the one-time reset of
// camera set-ups done): the privacy terms accepted, the board not started by itself, an active
// calibration (its folder holds only the configuration file). Returns the profile folder.
inline std::filesystem::path seed_set_up_account(const std::filesystem::path& data_dir, const std::string& account_id) {
  EXPECT_TRUE(camera_profile_reset::run_camera_setup_reset(data_dir).ok());
  EXPECT_TRUE(preferences::accept_legal(data_dir, account_id, false).ok());
  EXPECT_TRUE(preferences::save_workflow(data_dir, account_id, false, false).ok());
  auto profile = preferences::profile_dir(data_dir, account_id);
  EXPECT_TRUE(profile.ok());
  const std::filesystem::path config = *profile / "calibrations" / "setup-1" / "native-config.json";
  std::filesystem::create_directories(config.parent_path());
  EXPECT_TRUE(core::write_file_atomic(config, R"({"width":1280,"height":720,"fps":30})", 0600).ok());
  EXPECT_TRUE(preferences::write_active_config(data_dir, account_id, config.string()).ok());
  return *profile;
}

class Station {
 public:
  // The station on `data_dir` against the cloud of `cloud` (its data folder is set to
  // `data_dir`, as the program's setting for its data folder has it), running `library`.
  Station(const std::filesystem::path& data_dir, cloud::CloudSetup cloud, const std::filesystem::path& library,
          StationOptions options = {})
      : options_(std::move(options)),
        slot_(data_dir, library, cloud, options_.update_public_key, options_.update_executable) {
    cloud.data_dir = data_dir;
    window_ = make_window();
    if (!window_) return;
    // What the program writes before it shows the window.
    window_->state().write_app_version(QString::fromLatin1(core::kAppVersion));
    if (auto lines = main::license_lines(options_.executable_folder / "licenses"); lines.ok()) {
      QStringList rows;
      for (const std::string& line : *lines) rows.append(QString::fromStdString(line));
      window_->state().write_license_rows(rows);
    }
    show_at(*window_, options_.width, options_.height);
    park_pointer();

    ui_controller::WorkerOptions worker;
    worker.library = library;
    worker.data_dir = data_dir;
    worker.cloud_setup = cloud;
    worker.start_service = slot_.starter();
    worker.admin_account_id = "";
    // Addresses and folders the station opens go to the recorder instead of the desktop.
    const ui_controller::Launcher launch = [launched = launched_](const std::string& target) {
      launched->add(target);
      return core::Status();
    };
    worker.launch = launch;
    sender_.emplace(commands_);
    window_->wire_window_controls();
    std::shared_ptr<ui_controller::WindowPort> port = window_->port();
    worker_ = std::thread([port, commands = commands_, worker = std::move(worker), ended = ended_]() mutable {
      ui_controller::run_ui_worker(port, commands, std::move(worker));
      ended->store(true);
    });
    wire_command_callbacks(window_->state(), *sender_);

    // The UI thread's handlers as the program installs them.
    UiThreadHandlers handlers;
    handlers.runtime = &window_->handlers();
    handlers.open_document = [endpoint = cloud.endpoint, launch, folder = options_.executable_folder](const QString& name) {
      ui_controller::open_document(name.toStdString(), endpoint, launch,
                                   [folder]() -> core::Result<std::filesystem::path> { return folder; });
    };
    handlers.open_web_game = [endpoint = cloud.endpoint, launch] { ui_controller::open_web_game(endpoint, launch); };
    handlers.load_legal_info = [endpoint = cloud.endpoint, port] { ui_controller::load_legal_info(port, endpoint); };
    wire_ui_thread_callbacks(window_->state(), *sender_, std::move(handlers));
  }

  ~Station() { close(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  bool ok() const { return window_ != nullptr; }
  MainWindow& window() { return *window_; }
  RootState& state() { return window_->state(); }

  // Ends the station as the program does when its window closes.
  void close() {
    window_.reset();
    sender_.reset();
    if (worker_.joinable()) worker_.join();
  }
  bool worker_ended() const { return ended_->load(); }

  // Processes the UI thread's events until `done` holds (generous: the service and the cloud
  // answer on their own threads).
  bool until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Whether the item exists now (a Loader's block is there only while its condition holds).
  bool has(const char* name) { return item_named(*window_, name) != nullptr; }
  // Clicks the item's middle; false when there is none.
  bool click(const char* name) {
    QQuickItem* item = item_named(*window_, name);
    if (item == nullptr) return false;
    testing::click(*window_, centre_of(item));
    settle(20);
    return true;
  }
  // Scrolls the page area to the item and clicks it.
  void click_on_page(const char* name) { click_on(*window_, name); }
  // Clicks into a field's input and types `text` as keys.
  void type_into(const char* input, const QString& text) {
    ASSERT_TRUE(click(input)) << input;
    type_keys(*window_, text);
  }
  QString text(const char* name) {
    QQuickItem* item = item_named(*window_, name);
    return item == nullptr ? QString() : item->property("text").toString();
  }
  void park_pointer() {
    QTest::mouseMove(&window_->window(), QPoint(options_.width - 238, 20));  // the title bar's gap
    settle(20);
  }

  // Everything the station asked the desktop to open, oldest first.
  std::vector<std::string> launched() const { return launched_->all(); }

 private:
  class Launched {
   public:
    void add(std::string target) {
      std::lock_guard lock(mutex_);
      targets_.push_back(std::move(target));
    }
    std::vector<std::string> all() const {
      std::lock_guard lock(mutex_);
      return targets_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
  };

  StationOptions options_;
  orv::testing::ServiceSlot slot_;
  std::shared_ptr<Launched> launched_ = std::make_shared<Launched>();
  std::unique_ptr<MainWindow> window_;
  std::shared_ptr<ui_controller::UiCommandChannel> commands_ =
      std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  std::optional<ui_controller::UiCommandSender> sender_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::thread worker_;
};

// The station's data folder, the cloud double with the account anna / geheim (id 42) and the
// stand-in library.
class StationTest : public ::testing::Test {
 protected:
  std::unique_ptr<Station> start(StationOptions options = {}) {
    auto station = std::make_unique<Station>(data_.path(), cloud_.setup(), standin_.path(), std::move(options));
    EXPECT_TRUE(station->ok());
    return station;
  }
  // Signs in through the form once the sign-in page waits for the user: the user name (unless
  // the field still holds it), the password, the button; waits until the window is signed in
  // and nothing runs.
  static void sign_in(Station& station, const QString& password = "geheim") {
    RootState& s = station.state();
    ASSERT_TRUE(station.until([&] { return station.has("username_input") && !s.login_busy(); }));
    if (s.username_text() != "anna") station.type_into("username_input", "anna");
    station.type_into("password_input", password);
    ASSERT_TRUE(station.click("sign_in_button"));
    ASSERT_TRUE(station.until([&] { return s.signed_in() && station.has("main_frame") && !s.busy(); }))
        << s.login_message().toStdString();
  }
  // Opens a page by its navigation entry (settings, help) and waits for an item of it.
  static void open_page(Station& station, const char* entry, const char* item) {
    ASSERT_TRUE(station.click(entry)) << entry;
    ASSERT_TRUE(station.until([&] { return station.has(item); })) << item << " on page " << station.state().page();
  }
  // Opens the legal page through the account menu.
  static void open_legal_page(Station& station) {
    ASSERT_TRUE(station.click("account_card_touch"));
    ASSERT_TRUE(station.until([&] { return station.has("menu_legal_entry"); }));
    ASSERT_TRUE(station.click("menu_legal_entry"));
    ASSERT_TRUE(station.until([&] { return station.has("legal_page"); }));
  }

  orv::testing::TempFolder data_{"orv-ui-station"};
  orv::testing::TempFolder cloud_folder_{"orv-ui-station-cloud"};
  orv::testing::SignInDouble cloud_{cloud_folder_.path()};
  orv::testing::StandinLibrary standin_{core::json::Json::object()};
};

}  // namespace orv::main_window::testing
