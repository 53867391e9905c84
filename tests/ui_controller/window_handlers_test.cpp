// The UI-thread handlers: translation and the language switch, documents and the web game in the
// browser (through a launcher that records instead of opening), the imprint fetched from the
// cloud double on its own thread, and the window controls.
#include "ui_controller/window_handlers.h"

#include "cloud/threads.h"
#include "core/files.h"
#include "localization/localization.h"
#include "platform/open_external.h"
#include "service/service_harness.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(UiWindowHandlers, DocumentsAndTheGameOpenInTheBrowserByExactName) {
  std::vector<std::string> opened;
  Launcher launch = [&](const std::string& target, const LaunchFailed&) {
    opened.push_back(target);
    return core::Status();
  };
  cloud::CloudEndpoint endpoint;
  endpoint.host = "cloud.example";
  auto folder = []() -> core::Result<fs::path> { return fs::path("/opt/kelmora"); };
  for (const char* name : {"impressum.html", "datenschutz.html", "agb.html", "Impressum.html", "licenses", "x.html"}) {
    open_document(name, endpoint, launch, folder);
  }
  open_web_game(endpoint, launch, nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://cloud.example/impressum.html",
                                              "https://cloud.example/datenschutz.html", "https://cloud.example/agb.html",
                                              "/opt/kelmora/licenses", "https://cloud.example/games/"}));
}

TEST(UiWindowHandlers, TheDesktopOpenerTakesNoTargetThatReadsAsAnOption) {
  // xdg-open would take these for its own options; nothing is started for them.
  for (const char* target : {"--help", "-v", ""}) EXPECT_FALSE(platform::open_with_desktop(target).ok()) << target;
}

// Regression: xdg-open that found no program for the target ended with status 3 and nobody
// learned of it. The collector of its exit tells the caller, with the reason; a target that
// opened (status 0) tells nothing. xdg-open here is a script of the test's on the search path.
TEST(UiWindowHandlers, TheDesktopOpenerTellsWhenNothingOpened) {
  testing::TempFolder bin("orv-xdg-open");
  for (const auto& [status, failure] : {std::pair{3, true}, std::pair{0, false}}) {
    SCOPED_TRACE(status);
    const fs::path opened = bin.path() / ("opened-" + std::to_string(status));
    bin.write("xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    const std::string path = bin.path().string() + ":" + std::getenv("PATH");
    testing::ScopedEnv searched("PATH", path.c_str());
    auto told = std::make_shared<std::promise<std::string>>();
    ASSERT_TRUE(platform::open_with_desktop("/home/anna/round reports", [told](const core::Error& why) {
                  told->set_value(why.full());
                }).ok());
    std::future<std::string> reason = told->get_future();
    if (failure) {
      ASSERT_EQ(reason.wait_for(60s), std::future_status::ready);
      EXPECT_EQ(reason.get(), "xdg-open endete mit Status 3");
    } else {
      // The script has run once its file is there; its exit is collected right after.
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(reason.wait_for(500ms), std::future_status::timeout);
    }
    EXPECT_EQ(core::read_file(opened, 4096).value(), "/home/anna/round reports") << "one argument, as it stands";
  }
}

// The web game that no browser opened: the play page's note gives its address, whether the
// opener could not be started or ended without opening it.
TEST(UiWindowHandlers, TheWebGameNoBrowserOpenedIsNamedOnThePlayPage) {
  cloud::CloudEndpoint endpoint;
  endpoint.host = "cloud.example";
  const std::string note = "Kein Browser hat das Spiel geöffnet · von Hand öffnen: https://cloud.example/games/";
  const Launcher not_started = [](const std::string&, const LaunchFailed&) { return core::Status(core::Error("xdg-open: No such file or directory")); };
  const Launcher opened_nothing = [](const std::string&, const LaunchFailed& failed) {
    failed(core::Error("xdg-open endete mit Status 3"));
    return core::Status();
  };
  const Launcher opened = [](const std::string&, const LaunchFailed&) { return core::Status(); };
  for (const auto& [launch, shown] : {std::pair{not_started, note}, std::pair{opened_nothing, note}, std::pair{opened, std::string()}}) {
    auto window = std::make_shared<testing::RecordingWindow>();
    open_web_game(endpoint, launch, window);
    window->run_posted();
    EXPECT_EQ(window->view.text("play_note_text"), shown);
  }
}

TEST(UiWindowHandlers, TheImprintComesFromItsOwnThreadEachTime) {
  testing::TempFolder data("orv-ui-legal");
  testing::SignInDouble cloud(data.path() / "cloud");
  cloud.double_server().set_legal_info({{"legal_company_name", "Orvane GmbH"}, {"legal_email", "a@b.de"}});
  auto window = std::make_shared<testing::RecordingWindow>();
  load_legal_info(window, cloud.setup().endpoint);
  load_legal_info(window, cloud.setup().endpoint);
  ASSERT_TRUE(cloud::wait_for_detached_threads(60s));
  EXPECT_EQ(window->run_posted(), 2u);
  EXPECT_EQ(window->view.text("legal_info_text"), "Orvane GmbH\nE-Mail: a@b.de");
}

}  // namespace
}  // namespace orv::ui_controller
