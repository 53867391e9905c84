// The UI-thread handlers: translation and the language switch, documents and the web game in the
// browser (through a launcher that records instead of opening), the imprint fetched from the
// cloud double on its own thread, and the window controls.
#include "ui_controller/window_handlers.h"

#include "cloud/threads.h"
#include "localization/localization.h"
#include "platform/open_external.h"
#include "service/service_harness.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(UiWindowHandlers, TranslateFollowsTheCodeExactly) {
  EXPECT_EQ(translate("en", "Board stoppen"), "Stop board");
  EXPECT_EQ(translate("english", "Board stoppen"), "Stop board");
  for (const char* code : {"EN", "de", "german", ""}) EXPECT_EQ(translate(code, "Board stoppen"), "Board stoppen") << code;
  EXPECT_EQ(translate("en", ""), "");
}

TEST(UiWindowHandlers, TheLanguageSwitchSavesTheChoiceOrSaysWhyNot) {
  testing::TempFolder data("orv-ui-language");
  RecordingView view;
  auto folder = [&]() -> core::Result<fs::path> { return data.path() / "data"; };
  change_language(view, "fr", true, folder);
  EXPECT_FALSE(fs::exists(data.path() / "data" / "ui-language.txt"));
  EXPECT_TRUE(view.writes.empty());

  change_language(view, "en", true, folder);
  EXPECT_TRUE(localization::ui_is_english());
  EXPECT_EQ(testing::TempFolder::read(data.path() / "data" / "ui-language.txt"), "en");
  change_language(view, "german", false, folder);
  EXPECT_FALSE(localization::ui_is_english());
  EXPECT_EQ(testing::TempFolder::read(data.path() / "data" / "ui-language.txt"), "en") << "not saved";

  change_language(view, "english", true, [] { return core::Result<fs::path>(core::Error("Profilordner fehlt")); });
  EXPECT_TRUE(localization::ui_is_english()) << "the switch still happens";
  EXPECT_EQ(view.text("play_status_text"), "Sprache konnte nicht gespeichert werden: Profilordner fehlt");
  localization::set_ui_english(false);
}

TEST(UiWindowHandlers, DocumentsAndTheGameOpenInTheBrowserByExactName) {
  std::vector<std::string> opened;
  Launcher launch = [&](const std::string& target) {
    opened.push_back(target);
    return core::Status();
  };
  cloud::CloudEndpoint endpoint;
  endpoint.host = "cloud.example";
  auto folder = []() -> core::Result<fs::path> { return fs::path("/opt/kelmora"); };
  for (const char* name : {"impressum.html", "datenschutz.html", "agb.html", "Impressum.html", "licenses", "x.html"}) {
    open_document(name, endpoint, launch, folder);
  }
  open_web_game(endpoint, launch);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://cloud.example/impressum.html",
                                              "https://cloud.example/datenschutz.html", "https://cloud.example/agb.html",
                                              "/opt/kelmora/licenses", "https://cloud.example/games/"}));
}

TEST(UiWindowHandlers, TheDesktopOpenerTakesNoTargetThatReadsAsAnOption) {
  // xdg-open would take these for its own options; nothing is started for them.
  for (const char* target : {"--help", "-v", ""}) EXPECT_FALSE(platform::open_with_desktop(target).ok()) << target;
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

TEST(UiWindowHandlers, TheWindowControlsFollowTheWindowsOwnState) {
  RecordingView view;
  toggle_maximized(view);
  EXPECT_TRUE(view.maximized);
  EXPECT_TRUE(view.flag("window_maximized"));
  toggle_maximized(view);
  EXPECT_FALSE(view.maximized);
  EXPECT_FALSE(view.flag("window_maximized"));
  view.maximized = true;  // the window was maximised some other way
  toggle_maximized(view);
  EXPECT_FALSE(view.maximized);
  EXPECT_FALSE(view.flag("window_maximized"));
  minimize_window(view);
  drag_window(view);
  close_window(view);
  EXPECT_EQ(view.minimized, 1);
  EXPECT_EQ(view.moves, 1);
  EXPECT_EQ(view.quits, 1);
}

}  // namespace
}  // namespace orv::ui_controller
