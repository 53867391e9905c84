// Automatic dumps: written by the thread "orv-autodump" from what the runtime gave at the
// release, with the round reports of the clamped window; the newest three are kept, manual
// bundles and links are never touched.
#include "diagnostic_bundle/auto_dump.h"

#include "cloud/threads.h"
#include "diagnostic_bundle/bundle_fixture.h"

#include <gtest/gtest.h>

namespace orv::diagnostic_bundle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The extra 250 ms are dropped in folder names, which carry whole seconds: 1700000000.
constexpr std::int64_t kNow = 1'700'000'000'250;

// Answers just the two commands an automatic dump sends; anything else gets an error, not an empty
// success.
ScriptedRuntime dump_runtime() {
  ScriptedRuntime runtime;
  runtime.answer = [](const Json& request) -> Result<Json> {
    if (request["command"] == "motion_dump") return Json{{"frames", 3}, {"motionState", Json::array()}};
    if (request["command"] == "diagnostic_snapshot") {
      // The image comes from the runtime's side: it writes into the folder named in the request,
      // and the dump code only passes that path on.
      TempFolder::write_file(fs::path(request["folder"].get<std::string>()) / "current-cam-1.jpg", "jpeg");
      return Json{{"cameras", {{{"saved", true}}}}, {"running", true}, {"setup_only", false}};
    }
    return Error("UNEXPECTED");
  };
  return runtime;
}

Json read_json(const fs::path& file) { return *core::json::parse(TempFolder::read(file)); }

TEST(AutoDumpFolder, WritesTheDumpOnItsThreadAndKeepsTheNewestThree) {
  TempFolder profile("orv-autodump");
  const fs::path diagnostics = profile / "diagnostics";
  // With the new dump there are four, one more than is kept, so the one with the lowest number in
  // its name must go. Each holds a file, so the removal has to take the contents too.
  for (const char* old : {"Orvane-autodump-1600000000-ERKENNUNGSFEHLER", "Orvane-autodump-1600000100-WURF_UNGEKLAERT",
                          "Orvane-autodump-1600000200-ENTNAHME_HAENGT"}) {
    dated_file(diagnostics / old / "bundle.json", "{}", kNow, 0);
  }
  dated_file(diagnostics / "Orvane-dump-manual" / "bundle.json", "{}", kNow, 0);
  // A link that sorts first, to a folder outside, and a file of a dump's name.
  const fs::path outside = profile / "outside";
  dated_file(outside / "keep.txt", "keep", kNow, 0);
  // Its number 1000 is below those of the real dumps. If links counted as dumps it would be the
  // first to go, and a removal that followed it would delete keep.txt.
  fs::create_directory_symlink(outside, diagnostics / "Orvane-autodump-1000-LINK");
  dated_file(diagnostics / "Orvane-autodump-1001-FILE", "file", kNow, 0);
  const fs::path run = profile / "round-reports" / "orv-1-1-1";
  // The window asked for below is 7 s, which is raised to 75 s: the event 70 s old is copied, the
  // one 80 s old is not.
  dated_file(run / "event-1.json", "{}", kNow, 70'000);
  dated_file(run / "event-2.json", "{}", kNow, 80'000);

  ScriptedRuntime runtime = dump_runtime();
  const Json diagnosis = {{"schema", 1}};
  const Result<fs::path> dump = start_auto_dump(runtime.access(), profile.path(), diagnosis, "ERKENNUNGSFEHLER", 7,
                                                core::ManualClock(kNow));
  ASSERT_TRUE(dump.ok()) << dump.error().full();
  EXPECT_EQ(*dump, diagnostics / "Orvane-autodump-1700000000-ERKENNUNGSFEHLER");
  // Asked on the caller's thread, at once.
  ASSERT_EQ(runtime.requests.size(), 2u);
  // Checked before the wait, so both requests were already made when the call returned. The motion
  // dump is asked for first, the snapshot second.
  EXPECT_EQ(runtime.requests[1], Json({{"command", "diagnostic_snapshot"}, {"folder", dump->string()}}));
  // The files are written on a detached thread. Reading them earlier would race with it, and the
  // profile folder must not be removed while it still writes.
  ASSERT_TRUE(cloud::wait_for_detached_threads(60s));

  EXPECT_EQ(folder_names(*dump), (std::vector<std::string>{"bundle.json", "current-cam-1.jpg", "current-images.json",
                                                           "diagnosis.json", "orv-1-1-1-event-1.json", "state.json"}));
  // The reason is added to the diagnosis as it is written.
  EXPECT_EQ(read_json(*dump / "diagnosis.json"), Json({{"auto_dump_reason", "ERKENNUNGSFEHLER"}, {"schema", 1}}));
  EXPECT_EQ(read_json(*dump / "state.json")["frames"], 3);
  EXPECT_EQ(read_json(*dump / "current-images.json")["running"], true);
  // One historical file is the 70 s event. Unlike a manual bundle's index, this one has the reason
  // and the automatic mark, and no classic evidence.
  EXPECT_EQ(read_json(*dump / "bundle.json"), Json({{"app_version", "0.55.174"},
                                                    {"automatic", true},
                                                    {"current_image_role", "CURRENT_AT_EXPORT_NOT_ORIGINAL_THROW"},
                                                    {"historical_files", 1},
                                                    {"historical_images", 0},
                                                    {"motion_frames", 3},
                                                    {"reason", "ERKENNUNGSFEHLER"},
                                                    {"schema", "orvane-diagnostic-bundle-v1"}}));

  // The oldest real dump went, with everything inside; the link, its target, the file of a
  // dump's name and the manual bundle stay.
  EXPECT_EQ(folder_names(diagnostics),
            (std::vector<std::string>{"Orvane-autodump-1000-LINK", "Orvane-autodump-1001-FILE",
                                      "Orvane-autodump-1600000100-WURF_UNGEKLAERT",
                                      "Orvane-autodump-1600000200-ENTNAHME_HAENGT",
                                      "Orvane-autodump-1700000000-ERKENNUNGSFEHLER", "Orvane-dump-manual"}));
  EXPECT_EQ(TempFolder::read(outside / "keep.txt"), "keep");
}

TEST(AutoDumpFolder, TheRoundReportWindowIsClampedTo75To900Seconds) {
  struct Case {
    std::uint64_t window_s;
    std::int64_t kept_age_ms;
    std::int64_t dropped_age_ms;
  };
  // The window is in seconds, the ages in milliseconds. 7 becomes 75, 300 stays, 1000 becomes 900;
  // each pair of ages lies one second inside and one second outside the resulting limit.
  const std::vector<Case> cases = {{7, 74'000, 76'000}, {300, 299'000, 301'000}, {1000, 899'000, 901'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_s);
    // Each case needs its own profile: clock and reason are the same, so the dumps would share one
    // folder name.
    TempFolder profile("orv-autodump");
    const fs::path run = profile / "round-reports" / "orv-1-1-1";
    dated_file(run / "event-1.json", "{}", kNow, c.kept_age_ms);
    dated_file(run / "event-2.json", "{}", kNow, c.dropped_age_ms);
    ScriptedRuntime runtime = dump_runtime();
    const Result<fs::path> dump =
        start_auto_dump(runtime.access(), profile.path(), Json::object(), "MISS_EINE_KAMERA", c.window_s,
                        core::ManualClock(kNow));
    ASSERT_TRUE(dump.ok()) << dump.error().full();
    // Must come before the end of the loop body, where the profile folder is removed.
    ASSERT_TRUE(cloud::wait_for_detached_threads(60s));
    EXPECT_TRUE(fs::exists(*dump / "orv-1-1-1-event-1.json"));
    EXPECT_FALSE(fs::exists(*dump / "orv-1-1-1-event-2.json"));
  }
}

TEST(AutoDumpFolder, ARuntimeFailureStartsNoThreadAndAnOddReasonNoFolder) {
  TempFolder profile("orv-autodump");
  ScriptedRuntime runtime;
  runtime.answer = [](const Json&) -> Result<Json> { return Error("RUNTIME_BUSY"); };
  const Result<fs::path> dump =
      start_auto_dump(runtime.access(), profile.path(), Json::object(), "ERKENNUNGSFEHLER", 10, core::ManualClock(kNow));
  ASSERT_FALSE(dump.ok());
  // The runtime's error reaches the caller unchanged.
  EXPECT_EQ(dump.error().text(), "RUNTIME_BUSY");
  ASSERT_TRUE(cloud::wait_for_detached_threads(60s));
  // The empty folder stays; it counts for the pruning of later dumps.
  EXPECT_TRUE(fs::is_empty(profile / "diagnostics" / "Orvane-autodump-1700000000-ERKENNUNGSFEHLER"));

  // The reason becomes part of the folder name, so one with path separators could name a place
  // outside the diagnostics folder. The temporary runtime lives until the end of this statement;
  // access() keeps a pointer to it.
  EXPECT_FALSE(start_auto_dump(dump_runtime().access(), profile.path(), Json::object(), "../../x", 10,
                               core::ManualClock(kNow))
                   .ok());
  // The one folder is left from the failed dump above; the refused reason added none.
  EXPECT_EQ(folder_names(profile / "diagnostics").size(), 1u);
}

}  // namespace
}  // namespace orv::diagnostic_bundle
