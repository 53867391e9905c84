// Updates through the worker, against the cloud double: once signed in the service finds the
// offer and downloads it (the window shows its progress), a check from the settings is answered,
// and the installation starts the stand-in installer from the package the service verified; a
// package changed after its download is refused with its text.
#include "ui_controller/ui_worker.h"

#include "api_updates.h"
#include "cloud/session_store.h"
#include "service/service_harness.h"
#include "support/scoped_env.h"
#include "support/standin_release.h"
#include "ui_test_support.h"
#include "update_signing.h"
#include "worker_run.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orv::testing::TempFolder;

// Each test starts from a worker that has already signed in. SetUp lays out an installation
// folder, publishes a signed release on the cloud double, then starts the worker, which gets its
// service from slot_. From there a test queues commands with send() and lets until() move the
// clock and run the posted closures, so the view is read only after such a wait. The view keeps
// both current values and the history of writes; said() searches the history for texts that may
// since have been replaced.
class UiWorkerUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = update_signing::generate();
    ASSERT_TRUE(key.ok());
    // The release is signed with a key made for this test, and the service gets the public half of
    // the same pair below. With a different key there the package could not verify.
    cloud_.double_server().set_update_release(orv::testing::standin_release(*key));
    fs::create_directories(executable_.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // service starts. Its version matches the folder name in executable_.
    std::ofstream(root_ / "active-version.txt") << "0.55.174";

    slot_ = std::make_unique<testing::ServiceSlot>(data_.path(), standin_.path(), cloud_.setup(), key->public_key,
                                                   executable_);
    WorkerOptions options;
    options.library = standin_.path();
    options.data_dir = data_.path();
    options.cloud_setup = cloud_.setup();
    options.start_service = slot_->starter();
    // Reports success at once and starts nothing; the failure callback is never called.
    options.launch = [](const std::string&, const ui_controller::LaunchFailed&) { return core::Status(); };
    run_ = std::make_unique<testing::WorkerRun>(std::move(options), &clock_);
    ASSERT_TRUE(run_->send(command::Login{"anna", "geheim", false}));
    ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("signed_in"); }));
  }
  RecordingView& view() { return run_->window->view; }
  // `property` must be one that is written as a string: std::get throws on another type. The name
  // is compared first, so writes of other properties are not unpacked.
  bool said(const char* property, const std::function<bool(const std::string&)>& text) const {
    const auto& writes = run_->window->view.writes;
    return std::any_of(writes.begin(), writes.end(), [&](const auto& w) {
      return w.first == property && text(std::get<std::string>(w.second));
    });
  }

  // Order matters here: later members build their paths from data_, and destruction runs
  // backwards, so run_ joins the worker thread before the clock it points to and the folders go
  // away.
  testing::TempFolder data_{"orv-ui-updates"};
  testing::SignInDouble cloud_{data_.path() / "cloud"};
  testing::StandinLibrary standin_{core::json::Json::object()};
  fs::path root_ = data_.path() / "Kelmora";
  fs::path executable_ = root_ / "versions" / "0.55.174" / "orvane-native";
  fs::path installer_out_ = data_.path() / "installer-args.json";
  testing::ScopedEnv installer_env_{"ORV_STANDIN_INSTALLER_OUT", installer_out_.c_str()};
  core::ManualClock clock_;
  std::unique_ptr<testing::ServiceSlot> slot_;
  std::unique_ptr<testing::WorkerRun> run_;
};

TEST_F(UiWorkerUpdates, TheOfferIsDownloadedWithProgressAndInstalledFromTheVerifiedPackage) {
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("update_downloaded"); }))
      << view().text("update_status_text");
  EXPECT_TRUE(view().flag("update_available"));
  EXPECT_EQ(view().text("update_version"), "0.56.0");
  EXPECT_EQ(view().text("update_notes"), "Schnellere Erkennung");
  EXPECT_EQ(view().text("update_status_text"), "Update geprüft und bereit zur Installation");
  // Needs a value strictly between the ends: "· 40 %" counts, "· 0 %" and "· 100 %" do not. The
  // current text has already moved on, hence the search through the history.
  EXPECT_TRUE(said("update_status_text", [](const std::string& t) {
    return t.rfind("Update wird geladen · ", 0) == 0 && t != "Update wird geladen · 0 %" && t != "Update wird geladen · 100 %";
  })) << "the download's progress was shown";

  ASSERT_TRUE(run_->send(command::CheckForUpdate{}));
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.text("engine_detail_text") == "Update-Anfrage verarbeitet"; }));
  // The check runs on: the installation waits for a status after the check that shows the updater
  // idle again.
  ASSERT_TRUE(run_->until([](const RecordingView& v) {
    // Starting at size() means "no answer yet": the second loop then has nothing to visit and the
    // wait goes on.
    std::size_t checked = v.writes.size();
    for (std::size_t i = 0; i < v.writes.size(); ++i) {
      const auto& [name, value] = v.writes[i];
      if (name == "engine_detail_text" && std::get<std::string>(value) == "Update-Anfrage verarbeitet") checked = i;
    }
    for (std::size_t i = checked + 1; i < v.writes.size(); ++i) {
      // Only a false with no later true counts. With the answer at 10 and update_busy written
      // false at 11, true at 12 and false at 15, index 11 is passed over and 15 ends the wait.
      if (v.writes[i].first == "update_busy" && !std::get<bool>(v.writes[i].second)) {
        bool later_busy = false;
        for (std::size_t k = i + 1; k < v.writes.size(); ++k) {
          if (v.writes[k].first == "update_busy" && std::get<bool>(v.writes[k].second)) later_busy = true;
        }
        if (!later_busy) return true;
      }
    }
    return false;
  }));

  view().set("update_installing", true);  // the window's own handler of "Jetzt installieren"
  ASSERT_TRUE(run_->send(command::InstallUpdate{}));
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.quits > 0; })) << view().text("play_status_text");
  ASSERT_TRUE(run_->until([&](const RecordingView&) { return fs::exists(installer_out_); }));
  // The comparison covers order and number of arguments. /DIR is root_, the folder above
  // "versions", not the folder of the running version.
  EXPECT_EQ(core::json::parse(TempFolder::read(installer_out_)).value(),
            (core::json::Json{"/DIR=" + root_.string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/ORVAUTOSTART=1"}));
  EXPECT_FALSE(view().flag("board_running"));
}

TEST_F(UiWorkerUpdates, APackageChangedAfterItsDownloadIsRefused) {
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("update_downloaded"); }));
  const fs::path package = data_.path() / "updates" / "Orvane-Native-0.56.0-Setup.exe";
  ASSERT_TRUE(fs::exists(package));
  {
    // Opening with in and out keeps the existing content, so one byte at offset 100 is overwritten
    // in place. The block closes the stream, which flushes the change before the installation is
    // requested.
    std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('X');
  }
  view().set("page", 6);
  // Set by hand as the window would do it; otherwise the wait for the flag to clear could succeed
  // before the worker has handled the command.
  view().set("update_installing", true);
  ASSERT_TRUE(run_->send(command::InstallUpdate{}));
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return !v.flag("update_installing"); }));
  EXPECT_TRUE(said("update_status_text", [](const std::string& t) { return t == "Update-Datei geändert"; }));
  EXPECT_TRUE(said("play_note_text", [](const std::string& t) { return t == "Update-Datei geändert"; }));
  EXPECT_EQ(view().quits, 0);
  EXPECT_FALSE(fs::exists(installer_out_));
}

}  // namespace
}  // namespace orv::ui_controller
