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

}  // namespace
}  // namespace orv::ui_controller
