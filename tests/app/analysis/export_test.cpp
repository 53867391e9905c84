// The administrator's analysis export on round-report folders laid out as the library writes
// them, dated relative to a fixed "now", with links planted among them: what is copied, what is
// left out and why, the manifest, the page's data and the archive (checked by unzip and Python).
#include "analysis/export.h"

#include "analysis/archive_readers.h"
#include "core/ids.h"
#include "diagnostic_bundle/bundle_fixture.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

namespace orv::analysis {
namespace {

namespace fs = std::filesystem;
using core::Result;
using testing::dated_file;
using testing::folder_names;
using testing::ScopedEnv;
using testing::TempFolder;

// Ages handed to dated_file count back from here, and the fixture's clock stands at the same
// instant, so an age of 601'000 ms is exactly one second outside the export's 600-second window
// however long the test itself takes.
constexpr std::int64_t kNow = 1'700'000'000'000;
const Json kManifest = {{"schema", "orvane-round-evidence-v1"}};
const Json kDiagnosis = {{"schema", 1}, {"app_version", "0.55.174"}};
const Json kMotion = {{"frames", 2}, {"motionState", {{{"t", 1.5}}, {{"t", 2.0}}}}};

// The page data embedded in analysis.html.
Json page_data(const fs::path& html) {
  // Cuts out the text between the assignment and the first semicolon followed by a line break.
  // JSON escapes line breaks inside strings and has no semicolons outside them, so that pair
  // cannot occur within the value and the cut ends where the statement does. A missing prefix or
  // terminator, or text that does not parse, gives null, which then fails the caller's comparison.
  const std::string text = TempFolder::read(html);
  const std::string prefix = "window.ORV_ANALYSIS_DATA=";
  const std::size_t begin = text.find(prefix);
  const std::size_t end = text.find(";\n", begin);
  if (begin == std::string::npos || end == std::string::npos) return nullptr;
  auto parsed = core::json::parse(text.substr(begin + prefix.size(), end - begin - prefix.size()));
  return parsed.ok() ? *parsed : Json(nullptr);
}

Json read_json(const fs::path& file) { return *core::json::parse(TempFolder::read(file)); }

// Keeps the order of the list, so comparing the result also checks the order in which the export
// copied the files.
std::vector<std::string> names_of(const Json& files) {
  std::vector<std::string> names;
  for (const Json& f : files) names.push_back(f["file"]);
  return names;
}

// Every test gets its own fixture, hence an empty profile folder. The configured administrator
// matches the account that export_now passes; a test of refusal has to change one of the two.
class AnalysisExport : public ::testing::Test {
 protected:
  fs::path reports() const { return profile_ / "round-reports"; }
  // Makes a run folder the export accepts, with a manifest of the expected schema, and returns it
  // for the test to fill. The default manifest age of 1'000 seconds lies outside the 600-second
  // window on purpose: a run is exported for its recent records, however old its manifest is.
  fs::path run(const std::string& name, std::int64_t manifest_age_ms = 1'000'000) const {
    dated_file(reports() / name / "manifest.json", kManifest.dump(), kNow, manifest_age_ms);
    return reports() / name;
  }
  // Returns the whole result, not just the value, because some tests expect the export to fail and
  // compare its error text.
  Result<Json> export_now() const { return export_analysis(profile_.path(), "42", kDiagnosis, kMotion, clock_); }

  ScopedEnv admin_{"ORVANE_ADMIN_ACCOUNT_ID", "42"};
  TempFolder profile_{"orv-analysis"};
  core::ManualClock clock_{kNow};
};

TEST_F(AnalysisExport, OnlyTheConfiguredAdministratorAndNothingIsMadeForAnyoneElse) {
  for (const char* configured : {"7", ""}) {
    // Covers the fixture's variable during one pass of the loop. The account passed stays "42", so
    // only the configuration decides the outcome.
    ScopedEnv admin("ORVANE_ADMIN_ACCOUNT_ID", configured);
    const Result<Json> exported = export_analysis(profile_.path(), "42", kDiagnosis, kMotion, clock_);
    ASSERT_FALSE(exported.ok());
    EXPECT_EQ(exported.error().full(), "Adminanalyse ausschließlich für Pemmick verfügbar");
  }
  // The refusal has to come before any folder is made: even the parent of the exports must be
  // absent.
  EXPECT_FALSE(fs::exists(profile_ / "analysis"));
}

TEST_F(AnalysisExport, WithoutRoundReportsTheDocumentsThePageAndTheManifest) {
  const Result<Json> exported = export_now();
  ASSERT_TRUE(exported.ok()) << exported.error().full();
  const fs::path folder = (*exported)["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), profile_ / "analysis");
  EXPECT_EQ(folder.filename().string().size(), std::string("Orvane-Analyse-").size() + 36);
  EXPECT_EQ((*exported)["events"], 0);
  // Counts the two documents only. The manifest and the page are in the folder and in the archive
  // too, but they are not listed: the manifest would have to contain its own hash, and the page
  // embeds the manifest.
  EXPECT_EQ((*exported)["files"], 2);
  EXPECT_EQ((*exported)["omitted"], 0);
  EXPECT_TRUE((*exported)["zip_error"].is_null());
  const Json manifest = read_json(folder / "analysis-manifest.json");
  EXPECT_EQ(names_of(manifest["files"]), (std::vector<std::string>{"diagnosis.json", "state.json"}));
  EXPECT_EQ(manifest["files"][0]["sha256"], core::sha256_hex(TempFolder::read(folder / "diagnosis.json")));
  EXPECT_EQ(manifest["files"][1]["size"], fs::file_size(folder / "state.json"));
  EXPECT_EQ(read_json(folder / "state.json"), kMotion);
  EXPECT_EQ(manifest["created_at_unix_ms"], kNow);
  // The window that the record ages in the other tests are chosen around, here in seconds; the
  // limit below is 256 × 1024 × 1024 bytes.
  EXPECT_EQ(manifest["history_window_seconds"], 600);
  EXPECT_EQ(manifest["limit_bytes"], 268435456);
  EXPECT_EQ(manifest["schema"], "orvane-admin-analysis-v1");
  EXPECT_EQ(manifest["owner_id"], "42");
  EXPECT_EQ(manifest["local_only"], true);
  EXPECT_EQ(manifest["originals_unchanged"], true);
  EXPECT_EQ(manifest["automatic_learning"], false);

  const Json page = page_data(folder / "analysis.html");
  EXPECT_EQ(page["manifest"], manifest);
  // The page gets only the motionState list, while state.json above holds the whole motion
  // document, its frame count included.
  EXPECT_EQ(page["motion"], kMotion["motionState"]);
  EXPECT_EQ(page["diagnosis"], kDiagnosis);
  EXPECT_EQ(page["version"], "0.55.174");

  const fs::path archive = (*exported)["zip"].get<std::string>();
  EXPECT_EQ(archive, folder.string() + ".zip");
  const Json entries = testing::python_entries(archive);
  ASSERT_TRUE(entries.is_array());
  std::vector<std::string> zipped;
  for (const Json& e : entries) zipped.push_back(e["name"]);
  const std::string stem = folder.filename().string() + "/";
  // Entries carry the folder's name as a prefix, so unpacking gives one folder. They are expected
  // in byte order of their names, where "-" sorts before "." and puts the manifest ahead of the
  // page.
  EXPECT_EQ(zipped, (std::vector<std::string>{stem + "analysis-manifest.json", stem + "analysis.html",
                                              stem + "diagnosis.json", stem + "state.json"}));
  EXPECT_EQ(testing::unzip_test(archive).status, 0);
}

TEST_F(AnalysisExport, RecentRunsWithTheirImagesWhatIsLeftOutAndPlantedLinks) {
  const fs::path one = run("orv-1-1-1");
  // Names images in each of the places the export looks: a list, the lists inside motion frames, a
  // single field and the values of an object. The two names with a slash are refused and reported
  // as written, without the run's prefix. The number in image_view is no name, so it is neither
  // copied nor reported.
  dated_file(one / "event-1.json",
             Json{{"status", "DETECTION"},
                  {"result", {{"status", "DART_CANDIDATE"}, {"reason", "</script>"}}},
                  {"images", {"event-1-cam-1.png", "event-1-cam-2.png", "../x.png"}},
                  {"motion_frames", {{{"images", {"cam/1.png", "event-1-motion-0-cam-1.png"}}}}},
                  {"image_3d", "event-1-3d.jpg"},
                  {"image_view", 5},
                  {"dump_images", {{"image", "event-1-missing.jpg"}, {"dart", "event-1-dart.jpg"}}}}
                 .dump(),
             kNow, 30'000);
  // Shares an image with event-1.json. Being newer, this record is handled first, so the image is
  // listed after it and is not copied again for event-1.json. The missing image is not remembered
  // that way: both records name it, and it appears twice among the omitted.
  dated_file(one / "event-2.json", Json{{"images", {"event-1-cam-1.png", "event-1-missing.jpg", "event-1-link.png"}}}.dump(),
             kNow, 20'000);
  // Valid JSON but not an object. The file is still copied and listed, yet it also counts as
  // omitted and is no event of the page, which is why four copied records give three events.
  dated_file(one / "event-3.json", "[1, 2, 3]", kNow, 10'000);
  dated_file(one / "event-5.json", "{}", kNow, 601'000);  // too old
  for (const char* image : {"event-1-cam-1.png", "event-1-cam-2.png", "event-1-motion-0-cam-1.png", "event-1-3d.jpg",
                            "event-1-dart.jpg", "reference-1.png", "reference-3.png"}) {
    // Far older than the window, yet copied: the age limit applies to records, and images follow
    // the record that names them. There is no reference-2.png, so that name is expected among the
    // omitted.
    dated_file(one / image, std::string("image ") + image, kNow, 1'000'000);
  }
  const fs::path two = run("orv-2-2-2");
  dated_file(two / "event-1.json", Json{{"status", "READY"}}.dump(), kNow, 5'000);
  dated_file(run("orv-3-3-3") / "event-1.json", "{}", kNow, 601'000);  // contributes nothing at all
  // Recent and with the right schema, so only the folder's name keeps this run out; orv-4-4-4
  // below is the reverse, a fitting name with another schema. Neither shows up among the omitted.
  dated_file(reports() / "run-1" / "manifest.json", kManifest.dump(), kNow, 1'000);
  dated_file(reports() / "run-1" / "event-1.json", "{}", kNow, 1'000);
  dated_file(reports() / "orv-4-4-4" / "manifest.json", Json{{"schema", "other"}}.dump(), kNow, 1'000);
  dated_file(reports() / "orv-4-4-4" / "event-1.json", "{}", kNow, 1'000);
  // Links: to a secret file (as a record, as an image and as a manifest) and to a run folder.
  const fs::path outside = profile_ / "outside";
  // The link targets are recent and well formed, so nothing but the link itself can be the reason
  // they are left out.
  dated_file(outside / "secret.json", "{\"secret\":true}", kNow, 1'000);
  dated_file(outside / "run" / "manifest.json", kManifest.dump(), kNow, 1'000);
  dated_file(outside / "run" / "event-1.json", "{\"secret\":true}", kNow, 1'000);
  fs::create_symlink(outside / "secret.json", one / "event-4.json");
  fs::create_symlink(outside / "secret.json", one / "event-1-link.png");
  fs::create_directory_symlink(outside / "run", reports() / "orv-5-5-5");
  dated_file(reports() / "orv-6-6-6" / "event-1.json", "{}", kNow, 1'000);
  // The record beside this link is a real, recent file. It must stay out as well, since a run
  // whose manifest is a link is skipped as a whole.
  fs::create_symlink(outside / "run" / "manifest.json", reports() / "orv-6-6-6" / "manifest.json");
  // Taken after the links are planted, so the later comparison shows whether the export added or
  // removed anything in the run folder.
  const std::vector<std::string> originals = folder_names(one);

  const Result<Json> exported = export_now();
  ASSERT_TRUE(exported.ok()) << exported.error().full();
  const fs::path folder = (*exported)["path"].get<std::string>();
  const Json manifest = read_json(folder / "analysis-manifest.json");
  // Runs newest first, each with its run files, then its records newest first and their images.
  EXPECT_EQ(names_of(manifest["files"]),
            (std::vector<std::string>{"orv-2-2-2-manifest.json", "orv-2-2-2-event-1.json", "orv-1-1-1-manifest.json",
                                      "orv-1-1-1-reference-1.png", "orv-1-1-1-reference-3.png",
                                      "orv-1-1-1-event-3.json", "orv-1-1-1-event-2.json",
                                      "orv-1-1-1-event-1-cam-1.png", "orv-1-1-1-event-1.json",
                                      "orv-1-1-1-event-1-cam-2.png", "orv-1-1-1-event-1-motion-0-cam-1.png",
                                      "orv-1-1-1-event-1-3d.jpg", "orv-1-1-1-event-1-dart.jpg", "diagnosis.json",
                                      "state.json"}));
  // Each run is asked for three reference images, so orv-2-2-2, which has none, accounts for the
  // first three entries. The linked image is reported like a missing one, whereas the linked
  // record and the linked runs are passed over without an entry.
  EXPECT_EQ(manifest["omitted"],
            Json({"orv-2-2-2-reference-1.png", "orv-2-2-2-reference-2.png", "orv-2-2-2-reference-3.png",
                  "orv-1-1-1-reference-2.png", "orv-1-1-1-event-3.json", "orv-1-1-1-event-1-missing.jpg",
                  "orv-1-1-1-event-1-link.png", "../x.png", "cam/1.png", "orv-1-1-1-event-1-missing.jpg"}));
  // The 15 files are 13 copies and the two documents.
  EXPECT_EQ(*exported, Json({{"events", 3},
                             {"files", 15},
                             {"html", (folder / "analysis.html").string()},
                             {"omitted", 10},
                             {"path", folder.string()},
                             {"zip", folder.string() + ".zip"},
                             {"zip_error", nullptr}}));
  // Every listed copy is what it says, and equals its original.
  for (const Json& file : manifest["files"]) {
    const std::string name = file["file"];
    SCOPED_TRACE(name);
    const std::string bytes = TempFolder::read(folder / name);
    EXPECT_EQ(file["sha256"], core::sha256_hex(bytes));
    EXPECT_EQ(file["size"], bytes.size());
    // The prefix "orv-1-1-1-" is 10 characters long, so "orv-1-1-1-event-2.json" is compared with
    // "event-2.json" in the run folder.
    if (name.rfind("orv-1-1-1-", 0) == 0) { EXPECT_EQ(bytes, TempFolder::read(one / name.substr(10))); }
  }
  // Nothing of what the links point to came along; the originals are as they were.
  for (const std::string& name : folder_names(folder)) {
    EXPECT_EQ(TempFolder::read(folder / name).find("\"secret\""), std::string::npos) << name;
  }
  EXPECT_EQ(folder_names(one), originals);

  const Json page = page_data(folder / "analysis.html");
  ASSERT_EQ(page["events"].size(), 3u);
  EXPECT_EQ(page["events"][0]["name"], "orv-2-2-2-event-1.json");
  EXPECT_EQ(page["events"][1]["name"], "orv-1-1-1-event-2.json");
  EXPECT_EQ(page["events"][2]["name"], "orv-1-1-1-event-1.json");
  EXPECT_EQ(page["events"][2]["data"]["result"]["reason"], "</script>");
  EXPECT_EQ(page["files"], manifest["files"]);
  EXPECT_EQ(page["omitted"], manifest["omitted"]);

  const fs::path archive = (*exported)["zip"].get<std::string>();
  const testing::ReaderRun unzip = testing::unzip_test(archive);
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  const Json entries = testing::python_entries(archive);
  ASSERT_TRUE(entries.is_array());
  EXPECT_EQ(entries.size(), folder_names(folder).size());
}

// With more than 16 MiB of records the newest take the page budget; a record that would exceed
// it is reduced, a later smaller one still fits whole.
TEST_F(AnalysisExport, RecordsOverThePageBudgetAreEmbeddedReduced) {
  const fs::path r = run("orv-1-1-1");
  // Four such records take about 15.6 MiB and stay under the budget of 16; a fifth would bring
  // them to 19.5.
  const std::string pad((39u << 20) / 10, 'p');  // 3.9 MiB
  for (int i = 1; i <= 5; ++i) {
    const Json record = {{"status", "S" + std::to_string(i)},
                         {"result", {{"status", "DART"}, {"reason", "R"}, {"entries", Json::array()}}},
                         {"monotonic_seconds", i},
                         {"images", Json::array()},
                         {"pad", pad}};
    // Higher numbers are newer: event-5 is 5 seconds old and event-1 is 9, so event-1 is the one
    // that meets the used-up budget.
    dated_file(r / ("event-" + std::to_string(i) + ".json"), record.dump(), kNow, (10 - i) * 1'000);
  }
  // The oldest despite its number, so it comes after the reduced record and fits into the roughly
  // 0.4 MiB left.
  dated_file(r / "event-6.json", Json{{"status", "small"}}.dump(), kNow, 20'000);
  const Result<Json> exported = export_now();
  ASSERT_TRUE(exported.ok()) << exported.error().full();
  const Json page = page_data(fs::path((*exported)["html"].get<std::string>()));
  ASSERT_EQ(page["events"].size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(page["events"][i]["data"]["pad"], pad) << i;  // event-5 … event-2 whole
  EXPECT_EQ(page["events"][4]["name"], "orv-1-1-1-event-1.json");
  // The reduced form drops the padding and the result's entries, keeps the fields that identify
  // and explain the event, and adds a flag saying that details are missing.
  EXPECT_EQ(page["events"][4]["data"], Json({{"images", Json::array()},
                                             {"monotonic_seconds", 1},
                                             {"result", {{"reason", "R"}, {"status", "DART"}}},
                                             {"status", "S1"},
                                             {"viewer_details_omitted_due_to_budget", true}}));
  EXPECT_EQ(page["events"][5]["data"], Json({{"status", "small"}}));
  EXPECT_TRUE((*exported)["zip_error"].is_null());
}

TEST_F(AnalysisExport, AtMost2000CopiesTheDocumentsStillListedAfterThem) {
  const fs::path r = run("orv-1-1-1");
  // Ages run from 0 to 199.9 seconds, all within the window, so only the number of copies can
  // exclude a record.
  for (int i = 0; i < 2000; ++i) dated_file(r / ("event-" + std::to_string(i) + ".json"), "{}", kNow, i * 100);
  const Result<Json> exported = export_now();
  ASSERT_TRUE(exported.ok()) << exported.error().full();
  const Json manifest = read_json(fs::path((*exported)["path"].get<std::string>()) / "analysis-manifest.json");
  // The manifest and 1999 records are copied; the oldest record, small as it is, is not.
  ASSERT_EQ(manifest["files"].size(), 2002u);
  // The run's manifest has index 0 and event-0 index 1, so the 2000th copy, at index 1999, is
  // event-1998.
  EXPECT_EQ(manifest["files"][1999]["file"], "orv-1-1-1-event-1998.json");
  EXPECT_EQ(manifest["files"][2000]["file"], "diagnosis.json");
  EXPECT_EQ(manifest["files"][2001]["file"], "state.json");
  EXPECT_EQ(manifest["omitted"].back(), "orv-1-1-1-event-1999.json");
  EXPECT_EQ((*exported)["events"], 1999);
  EXPECT_TRUE((*exported)["zip_error"].is_null());
}

TEST_F(AnalysisExport, ARunNameTooLongForAnExportNameFailsTheExport) {
  // An export name joins run and file: 170 + 1 + 17 = 188 bytes for the record below. Such a name
  // fails the whole export instead of becoming one more omitted entry.
  const fs::path r = run("orv-" + std::string(166, 'a'));  // 170 bytes
  dated_file(r / "event-123456.json", "{}", kNow, 1'000);
  const Result<Json> exported = export_now();
  ASSERT_FALSE(exported.ok());
  EXPECT_EQ(exported.error().full(), "Ungültiger Exportname");
}

// An archive that cannot be written (here: larger than the process may write) is reported in
// zip_error; the folder export stands.
TEST_F(AnalysisExport, AFailedArchiveIsReportedAndTheFolderStands) {
  const fs::path r = run("orv-1-1-1");
  dated_file(r / "event-1.json", Json{{"images", {"event-1-cam-1.png", "event-1-cam-2.png"}}}.dump(), kNow, 1'000);
  // Each image stays under the 600'000 bytes set below, while the two together need 800'000.
  // Repeated letters would compress to very little, so the case depends on the archive storing
  // them uncompressed.
  dated_file(r / "event-1-cam-1.png", std::string(400'000, 'i'), kNow, 1'000);
  dated_file(r / "event-1-cam-2.png", std::string(400'000, 'j'), kNow, 1'000);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Lowers the soft limit only; the hard limit stays, which lets the process raise the soft one
  // again afterwards.
  limited.rlim_cur = 600'000;  // every file of the folder fits, the archive of them does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with EFBIG, whose text is the "File too large" expected in zip_error.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  const Result<Json> exported = export_now();
  ::signal(SIGXFSZ, old_handler);
  // Restored before the result is looked at, because a failing ASSERT leaves the test at once and
  // the limit would stay in force for the tests after it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  ASSERT_TRUE(exported.ok()) << exported.error().full();
  EXPECT_TRUE((*exported)["zip"].is_null());
  EXPECT_EQ((*exported)["zip_error"], "File too large");
  const fs::path folder = (*exported)["path"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(folder / "analysis.html"));
  EXPECT_EQ(fs::file_size(folder / "orv-1-1-1-event-1-cam-1.png"), 400'000u);
}

}  // namespace
}  // namespace orv::analysis
