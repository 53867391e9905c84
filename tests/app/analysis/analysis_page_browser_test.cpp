// The analysis page of a real export, opened in headless Chromium: it counts its stored events,
// shows text that tries to end its script or carry an onerror handler as text (nothing of it
// runs), loads the copied images from its folder under its content-security policy, refuses
// network access, and downloads the labels file. A page without data starts empty. Needs
// /usr/bin/chromium (CTest label "chromium").
#include "analysis/export.h"
#include "analysis/page.h"

#include "core/ids.h"
#include "diagnostic_bundle/bundle_fixture.h"
#include "support/browser.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace orv::analysis {
namespace {

namespace fs = std::filesystem;
using testing::dated_file;
using testing::Browser;
using testing::ScopedEnv;
using testing::TempFolder;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000'000;
// A 1 × 1 PNG.
constexpr const char* kPixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";

const std::string kScriptEnd = "</script><script>document.title='pwned-script'</script>";
const std::string kOnError = "<img src=x onerror=\"document.title='pwned-img'\">";

// An export of three events, two of them carrying markup in their texts; its analysis.html.
fs::path exported_page(const TempFolder& profile) {
  const fs::path run = profile / "round-reports" / "orv-1-1-1";
  dated_file(run / "manifest.json", Json{{"schema", "orvane-round-evidence-v1"}}.dump(), kNow, 100'000);
  dated_file(run / "event-1.json",
             Json{{"monotonic_seconds", 1.0},
                  {"images", {"event-1-cam-1.png"}},
                  {"result",
                   {{"status", "DART_CANDIDATE"}, {"reason", kScriptEnd}, {"entries", {{{"dart_id", "d-1"}, {"field", {{"selected_field", "T20"}}}}}}}}}
                 .dump(),
             kNow, 3'000);
  dated_file(run / "event-1-cam-1.png", *core::base64_decode(kPixel), kNow, 3'000);
  dated_file(run / "event-2.json", Json{{"monotonic_seconds", 2.0}, {"gate", {{"status", kOnError}}}}.dump(), kNow, 2'000);
  dated_file(run / "event-3.json", Json{{"monotonic_seconds", 3.0}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}}.dump(),
             kNow, 1'000);
  const auto exported = export_analysis(profile.path(), "42", Json{{"app_version", "0.55.174"}},
                                        Json{{"motionState", Json::array()}}, core::ManualClock(kNow));
  if (!exported.ok()) return {};
  return (*exported)["html"].get<std::string>();
}

std::string text_of(Browser& browser, const std::string& id) {
  const Json value = browser.evaluate("document.getElementById('" + id + "').textContent");
  return value.is_string() ? value.get<std::string>() : std::string();
}

TEST(AnalysisPageBrowser, ShowsTheEventsRunsNoneOfTheirTextAndDownloadsTheLabels) {
  ScopedEnv admin("ORVANE_ADMIN_ACCOUNT_ID", "42");
  TempFolder profile("orv-analysis-page");
  const fs::path page = exported_page(profile);
  ASSERT_FALSE(page.empty());
  // The same page without any embedded data.
  const std::string empty_page(page_template());
  TempFolder::write_file(page.parent_path() / "empty.html",
                         empty_page.substr(0, empty_page.find("/*ORV_DATA*/")) +
                             empty_page.substr(empty_page.find("/*ORV_DATA*/") + 12));

  Browser browser({profile / "browser", "file://" + page.string()});
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.attach()) << browser.log();
  ASSERT_TRUE(browser.wait_for("document.getElementById('status').textContent.includes('gespeicherte Ereignisse')"))
      << text_of(browser, "status") << "\n" << browser.log();
  EXPECT_EQ(text_of(browser, "status"), "3 gespeicherte Ereignisse · lokale Analyse, ohne Netzwerkübertragung.");
  EXPECT_EQ(text_of(browser, "count"), "3 von 3 Ereignissen");

  // The markup stayed text: no script of it ran, no element of it was made.
  EXPECT_EQ(browser.evaluate("document.title"), "Orvane · Adminanalyse");
  EXPECT_EQ(browser.evaluate("document.scripts.length"), 2);
  EXPECT_EQ(browser.evaluate("document.querySelectorAll('img[src=\"x\"]').length"), 0);
  const std::string list = text_of(browser, "list");
  EXPECT_NE(list.find(kScriptEnd), std::string::npos) << list;
  EXPECT_NE(list.find(kOnError), std::string::npos) << list;
  // The first event is selected; its copied camera image loads from the export folder.
  EXPECT_NE(text_of(browser, "detail").find("T20"), std::string::npos);
  EXPECT_TRUE(browser.wait_for(
      "(() => { const i = document.querySelector('#detail figure img'); return !!i && i.complete && i.naturalWidth === 1; })()"))
      << text_of(browser, "detail");
  // Its policy forbids every connection.
  EXPECT_EQ(browser.evaluate("new Promise(resolve => {"
                             " document.addEventListener('securitypolicyviolation', e => resolve(e.effectiveDirective));"
                             " fetch('http://127.0.0.1:9/').catch(() => {});"
                             " setTimeout(() => resolve('no violation'), 20000); })"),
            "connect-src");

  // A label for the first event, then the labels file.
  browser.evaluate("(() => { const s = document.getElementById('label-field'); s.value = 'S5';"
                   " s.dispatchEvent(new Event('change')); })()");
  browser.evaluate("document.getElementById('export-labels').click()");
  const fs::path labels_file = browser.downloads() / "Orvane-Sollfelder-und-Notizen.json";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(labels_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(labels_file)) << browser.log();
  const auto labels = core::json::parse(TempFolder::read(labels_file));
  ASSERT_TRUE(labels.ok()) << TempFolder::read(labels_file);
  EXPECT_EQ((*labels)["schema"], "orvane-analysis-labels-v1");
  EXPECT_EQ((*labels)["recording_manifest"]["schema"], "orvane-admin-analysis-v1");
  EXPECT_EQ((*labels)["original_files_preserved"], true);
  EXPECT_EQ((*labels)["automatic_learning"], false);
  const Json& label = (*labels)["labels"]["orv-1-1-1-event-1.json"];
  EXPECT_EQ(label["field"], "S5");
  EXPECT_EQ(label["original_field"], "T20");
  EXPECT_EQ(label["original_file"], "orv-1-1-1-event-1.json");
  EXPECT_EQ(label["source"], "MANUAL_OBSERVATION");
  EXPECT_EQ((*labels)["labels"].size(), 1u);
  EXPECT_EQ(text_of(browser, "status").rfind("Sollfelder und Notizen exportiert.", 0), 0u);

  // Without embedded data the page starts empty.
  const Json navigated = browser.call("Page.navigate", {{"url", "file://" + (page.parent_path() / "empty.html").string()}}, true);
  ASSERT_TRUE(navigated.contains("result")) << navigated;
  ASSERT_TRUE(browser.wait_for("document.getElementById('status').textContent.startsWith('0 gespeicherte')"))
      << text_of(browser, "status");
  EXPECT_EQ(text_of(browser, "detail"), "Keine auswertbaren Ereignisse im geladenen Material.");
}

}  // namespace
}  // namespace orv::analysis
