// The station harness: the whole program in the test process.
//
// Station is the program's window (offscreen) set up and wired to its UI worker by the program's
// own functions (main_window/program_wiring.h), the worker running the service it is given: the
// in-process service on the stand-in library or the real one, the cloud double as the cloud. The
// test drives the window as a user would (clicks and keys on the QML items) and waits, processing
// the UI thread's events, for what the worker posts. Built and used on the UI thread only.
//
// RenderedStation is the world outside the program for the real-time tests: a rendered board on
// three virtual cameras, a copy of the real library, the cloud double holding the account and the
// game, and the in-process service. The worker tests without a window use it alone.
//
// Include this header before any of Qt's: the service's headers come first here, as Qt's "emit"
// keyword would rename a function there.
#pragma once

#include "service/service_harness.h"
#include "ui_controller/worker_run.h"

#include "boardsim/boardsim.h"
#include "camera_profile_reset/camera_profile_reset.h"
#include "cloud/setup.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "engine/boundary/rendered_board.h"
#include "main_window/program_wiring.h"
#include "preferences/preferences.h"
#include "service/sign_in_double.h"
#include "support/reviewed_configuration.h"
#include "support/scoped_env.h"
#include "support/standin.h"
#include "support/temp_folder.h"
#include "ui/page_test_support.h"
#include "ui/screen_test_support.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::testing {

// The account of the cloud double (anna / geheim) as the profile folders know it.
inline constexpr const char* kAccount = "42";

// The points of a field as the game counts them ("T20" 60, "25", "BULL" 50, "MISS" 0).
inline int field_points(const std::string& field) {
  if (field == "BULL") return 50;
  if (field == "25") return 25;
  if (field.size() < 2) return 0;
  const int multiplier = field[0] == 'S' ? 1 : field[0] == 'D' ? 2 : field[0] == 'T' ? 3 : 0;
  return multiplier * std::stoi(field.substr(1));
}

// A reviewed calibration of three pictures with their digests, active for `account`, in the
// profile's "calibrations/saved" folder, which `folder` receives when given.
inline void write_reviewed_calibration(const std::filesystem::path& data_dir, std::filesystem::path* folder = nullptr,
                                       const std::string& account = kAccount) {
  namespace fs = std::filesystem;
  using core::json::Json;
  const fs::path saved = *preferences::profile_dir(data_dir, account) / "calibrations" / "saved";
  fs::create_directories(saved);
  Json references = Json::array(), digests = Json::array();
  for (int n = 1; n <= 3; ++n) {
    const fs::path picture = saved / ("CAM_" + std::to_string(n) + ".png");
    std::ofstream(picture) << "empty board " << n;
    references.push_back(picture.string());
    digests.push_back(core::sha256_hex(*core::read_file(picture, 1u << 20)));
  }
  const Json config = {{"width", 1280},          {"height", 720},          {"fps", 30},
                       {"references", references}, {"reference_sha256", digests}, {"reference_review", "CONFIRMED_EMPTY"},
                       {"lens_pipeline", "RAW"}};
  const fs::path file = saved / "native-config.json";
  ASSERT_TRUE(core::write_file_atomic(file, core::json::write_compact(config)).ok());
  ASSERT_TRUE(preferences::write_active_config(data_dir, account, file.string()).ok());
  if (folder != nullptr) *folder = saved;
}

// A data folder as a station that ran this version before leaves it for `account`: the one-time
// camera-setup reset done, the terms accepted, the board not started by itself; with the
// renderer's configuration `rendered` (if given) as its active, reviewed calibration, whose file
// it returns.
inline std::filesystem::path station_used_before(const std::filesystem::path& data_dir,
                                                 const std::optional<core::json::Json>& rendered = {},
                                                 const std::string& account = kAccount) {
  const auto reset = camera_profile_reset::run_camera_setup_reset(data_dir);
  EXPECT_TRUE(reset.ok()) << reset.error().full();
  EXPECT_TRUE(preferences::accept_legal(data_dir, account, false).ok());
  EXPECT_TRUE(preferences::save_workflow(data_dir, account, false, false).ok());
  if (!rendered) return {};
  const std::filesystem::path config = reviewed_configuration(*rendered, data_dir, account);
  EXPECT_TRUE(preferences::write_active_config(data_dir, account, config.string()).ok());
  return config;
}

// A station used before whose account has an active calibration (its folder holds only the
// configuration file). Returns the profile folder.
inline std::filesystem::path seed_set_up_account(const std::filesystem::path& data_dir, const std::string& account) {
  station_used_before(data_dir, std::nullopt, account);
  auto profile = preferences::profile_dir(data_dir, account);
  EXPECT_TRUE(profile.ok());
  const std::filesystem::path config = *profile / "calibrations" / "setup-1" / "native-config.json";
  std::filesystem::create_directories(config.parent_path());
  EXPECT_TRUE(core::write_file_atomic(config, R"({"width":1280,"height":720,"fps":30})", 0600).ok());
  EXPECT_TRUE(preferences::write_active_config(data_dir, account, config.string()).ok());
  return *profile;
}

// The cameras show the empty start of rendered round 3 in a loop until show_darts() puts the
// whole round in their place (seen from their next start on). The library is a copy without a
// board model, so the colours find the board. Test threads only; one station per test.
struct RenderedStation {
  TempFolder folder{"orv-ui-station"};
  boardsim::Sequence round;
  boardsim::Sequence empty;
  std::filesystem::path cameras_dir = folder.path() / "cameras";
  std::filesystem::path data_dir = folder.path() / "data";
  std::unique_ptr<ScopedEnv> cameras;
  LibraryCopy library{"orv-ui-station-library"};
  std::unique_ptr<SignInDouble> cloud;
  cloud::CloudSetup setup;
  std::unique_ptr<ServiceSlot> slot;

  RenderedStation() {
    boardsim::SequenceOptions render;
    render.lead_in_frames = 100;
    round = boardsim::make_sequence(boardsim::SequenceKind::Round, 3, render);
    empty = round;
    empty.frames.resize(30);
    empty.darts.clear();
    empty.events.clear();
    boardsim::WriteOptions write;
    write.fps = 30;
    for (const auto& [sequence, target] : {std::pair(&empty, cameras_dir), std::pair(&round, folder.path() / "round")}) {
      const std::string error = boardsim::write_sequence(target.string(), *sequence, write);
      if (!error.empty()) throw std::runtime_error(error);
    }
    std::filesystem::remove(cameras_dir / "ground_truth.json");
    cameras = std::make_unique<ScopedEnv>("ORV_VIRTUAL_CAMERAS", cameras_dir.c_str());
    cloud = std::make_unique<SignInDouble>(folder.path() / "cloud");
    cloud->double_server().set_game_context({1001, core::json::Json::array({1, 1, 1, 0}), true});
    setup = cloud->real_time_setup();
    slot = std::make_unique<ServiceSlot>(data_dir, library.library, setup);
  }

  ui_controller::WorkerOptions worker_options() const {
    ui_controller::WorkerOptions options;
    options.library = library.library;
    options.data_dir = data_dir;
    options.cloud_setup = setup;
    options.start_service = slot->starter();
    options.launch = [](const std::string&, const ui_controller::LaunchFailed&) { return core::Status(); };
    return options;
  }

  // The renderer's calibration of the cameras, saved as reviewed for the cameras and mode the
  // account saved (call after the camera set-up was saved).
  std::filesystem::path saved_calibration() const {
    core::Result<core::json::Json> preferences = preferences::load_preferences(data_dir, kAccount);
    if (!preferences.ok()) throw std::runtime_error(preferences.error().full());
    const core::json::Json saved = (*preferences)["cameras"];
    core::json::Json rendered = boardsim::start_config(cameras_dir.string(), empty, 30);
    for (const char* key : {"device_bindings", "camera_rotations", "fourcc", "width", "height", "fps"}) {
      rendered[key] = saved[key];
    }
    return reviewed_configuration(rendered, data_dir);
  }

  // Where camera `camera` (0..2) sees the red 20, as fractions of its picture.
  std::pair<double, double> twenty(int camera) const {
    const boardsim::SimCamera& c = round.cameras[static_cast<std::size_t>(camera)];
    const cv::Point2d point = boardsim::project(c, {0, 130, 0});
    return {point.x / c.width, point.y / c.height};
  }

  // The field of the round's first dart ("" when the round has none).
  std::string first_dart() const { return round.darts.empty() ? std::string() : round.darts[0].field; }

  // The cameras show the round with darts from their next start on.
  void show_darts() const {
    for (int c = 1; c <= 3; ++c) {
      const std::string name = "cam" + std::to_string(c) + ".avi";
      std::filesystem::copy_file(folder.path() / "round" / name, cameras_dir / (name + ".new"));
      std::filesystem::rename(cameras_dir / (name + ".new"), cameras_dir / name);
    }
  }
};

}  // namespace orv::testing

namespace orv::main_window::testing {

namespace fs = std::filesystem;
using Json = core::json::Json;
using orv::testing::field_points;
using orv::testing::kAccount;
using orv::testing::RenderedStation;
using orv::testing::seed_set_up_account;
using orv::testing::station_used_before;

struct StationOptions {
  int width = 1280;
  int height = 800;
  // The program's folder: the legal page lists its licences folder, which "Lizenzen anzeigen"
  // opens.
  std::filesystem::path program_folder = ORV_PROGRAM_FOLDER;
  // For StationTest's service: the update key and the installed program its updater uses (none:
  // updates refused).
  std::string update_public_key{};
  std::filesystem::path update_executable{};
  // What opens folders and web addresses for the worker and the window (none: a launcher that
  // records what the station asks the desktop to open).
  ui_controller::Launcher launch{};
};

class Station {
 public:
  // The program's window on a worker with `worker`'s options (its launcher, if none, records
  // what the station asks the desktop to open), shown at the options' size with the pointer
  // parked over the title bar's gap.
  explicit Station(ui_controller::WorkerOptions worker, StationOptions options = {}) : options_(std::move(options)) {
    window_ = make_window();
    if (!window_) return;
    // What the program writes before it shows the window.
    write_program_facts(window_->state(), options_.program_folder / "orvane-native");
    show_at(*window_, options_.width, options_.height);
    park_pointer();
    window_->wire_window_controls();
    if (!worker.launch) worker.launch = options_.launch;
    if (!worker.launch) {
      worker.launch = [launched = launched_](const std::string& target, const ui_controller::LaunchFailed&) {
        launched->add(target);
        return core::Status();
      };
    }
    worker_.emplace(*window_, std::move(worker),
                    [folder = options_.program_folder]() -> core::Result<std::filesystem::path> { return folder; });
  }
  // The station on `data_dir` with the library at `library`, its service in-process, its cloud
  // at `cloud`.
  Station(const std::filesystem::path& data_dir, const std::filesystem::path& library, cloud::CloudSetup cloud,
          StationOptions options = {})
      : Station(worker_options(data_dir, library, std::move(cloud)), std::move(options)) {}

  ~Station() { close(); }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  bool ok() const { return window_ != nullptr; }
  explicit operator bool() const { return ok(); }
  MainWindow& window() { return *window_; }
  RootState& state() { return window_->state(); }

  // Ends the station as the program does when its window closes: the window, then the last
  // sender; the worker shuts the service down and ends.
  void close() {
    window_.reset();
    if (worker_) worker_->finish();
  }
  bool worker_ended() const { return worker_ && worker_->ended(); }

  // Offers `command` to the worker as a callback does, retrying while the channel is full (for
  // up to `timeout`, processing the UI thread's events).
  bool send(const ui_controller::UiCommand& command, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return until([&] { return worker_->try_send(command) == ui_controller::UiCommandChannel::SendResult::Sent; },
                 timeout);
  }

  // Processes the UI thread's events until `done` holds or `timeout` passes (generous: the
  // service and the cloud answer on their own threads).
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
  // Clicks the middle of the item once it exists, is visible and enabled.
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
    testing::click(*window_, centre_of(item));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
  }
  // Scrolls the page area to the item and clicks it.
  void click_on_page(const char* name) { click_on(*window_, name); }
  // Clicks into a field's input and types `text` as keys.
  void type_into(const char* input, const QString& text) {
    ASSERT_TRUE(click(input)) << input;
    type_keys(*window_, text);
  }
  // The text the item shows ("" when there is none).
  QString text(const char* name) {
    QQuickItem* item = item_named(*window_, name);
    return item == nullptr ? QString() : item->property("text").toString();
  }
  std::string shown(const char* name) { return text(name).toStdString(); }
  void park_pointer() {
    QTest::mouseMove(&window_->window(), QPoint(options_.width - 238, 20));  // the title bar's gap
    settle(20);
  }

  // Signs in through the login page as a user does once it waits for the user: types the name
  // (unless the field still holds it) and the password, clicks "Anmelden"; true once the window
  // is signed in.
  bool sign_in(const QString& user = "anna", const QString& password = "geheim") {
    RootState& s = state();
    if (!until([&] { return has("username_input") && !s.login_busy(); })) return false;
    if (s.username_text() != user) {
      if (!click_when_ready("username_input")) return false;
      type_keys(*window_, user);
    }
    if (!click_when_ready("password_input")) return false;
    type_keys(*window_, password);
    if (!click_when_ready("sign_in_button")) return false;
    return until([&] { return s.signed_in(); });
  }

  // Everything the station asked the desktop to open, oldest first (with the recording launcher).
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

  static ui_controller::WorkerOptions worker_options(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& library, cloud::CloudSetup cloud) {
    ui_controller::WorkerOptions options;
    options.library = library;
    options.data_dir = data_dir;
    options.cloud_setup = std::move(cloud);
    return options;
  }

  StationOptions options_;
  std::shared_ptr<Launched> launched_ = std::make_shared<Launched>();
  std::unique_ptr<MainWindow> window_;
  std::optional<WindowWorker> worker_;
};

// A station on the scripted stand-in library: its data folder, the cloud double with the account
// anna / geheim (id 42), the in-process service.
class StationTest : public ::testing::Test {
 protected:
  std::unique_ptr<Station> start(StationOptions options = {}) { return start_on(cloud_.setup(), std::move(options)); }
  // The same with the cloud at `cloud`.
  std::unique_ptr<Station> start_on(cloud::CloudSetup cloud, StationOptions options = {}) {
    const orv::testing::ServiceSlot slot(data_.path(), standin_.path(), cloud, options.update_public_key,
                                         options.update_executable);
    // The worker's cloud has its data folder set, as the program's setting for it has it.
    cloud.data_dir = data_.path();
    ui_controller::WorkerOptions worker;
    worker.library = standin_.path();
    worker.data_dir = data_.path();
    worker.cloud_setup = cloud;
    worker.start_service = slot.starter();
    worker.admin_account_id = "";
    auto station = std::make_unique<Station>(std::move(worker), std::move(options));
    EXPECT_TRUE(station->ok());
    return station;
  }
  // Signs in through the form once the sign-in page waits for the user; waits until the window
  // is signed in, shows the main frame and nothing runs.
  static void sign_in(Station& station, const QString& password = "geheim") {
    RootState& s = station.state();
    ASSERT_TRUE(station.sign_in("anna", password)) << s.login_message().toStdString();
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
