// Preferences, legal terms and local data through the line protocol, with the scripted stand-in
// as the runtime and the cloud double for the sign-in.
#include "service/command_lines.h"

#include "localization/localization.h"
#include "support/scoped_env.h"
#include "support/undeletable.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::ServiceCommands;
using testing::ScopedEnv;
namespace fs = std::filesystem;

// Three distinct bindings, so this setup passes both camera checks of preferences_save. Its width,
// height and bindings are also the values that later assertions compare against.
const Json kSetup = {{"device_bindings", {"a", "b", "c"}}, {"width", 1280}, {"height", 720}, {"fps", 30}};
// A preview that needs no camera list.
const Json kPreview = {{"devices", {"0", "1", "2"}}, {"width", 1280}, {"height", 720}};

TEST_F(ServiceCommands, PreferencesLoadAndSave) {
  start();
  // Written straight to the profile, bypassing the commands, because engine_options_save refuses
  // surround_enabled=false. The load then reports true for it while settle_ms comes back as
  // stored, so the flag is overridden on reading and not merely defaulted when absent.
  ASSERT_TRUE(preferences::write_preferences(profile(), {{"surround_enabled", false}, {"settle_ms", 100}}).ok());
  const Json loaded = result({{"command", "preferences_load"}});
  EXPECT_EQ(loaded["surround_enabled"], true);
  EXPECT_EQ(loaded["settle_ms"], 100);
  EXPECT_EQ(loaded["profile_root"], profile().string());
  EXPECT_EQ(loaded["preview_cache"], Json({{"removed", 0}}));

  // The list has three entries but only two different cameras, so the count alone is not enough.
  // The request without any config below gets the other message.
  EXPECT_EQ(ask({{"command", "preferences_save"}, {"config", {{"device_bindings", {"a", "a", "c"}}}}})["error"],
            "Drei unterschiedliche Kameras erforderlich");
  EXPECT_EQ(ask({{"command", "preferences_save"}})["error"], "Drei Kameras erforderlich");
  const Json saved = result({{"command", "preferences_save"}, {"config", kSetup}});
  EXPECT_EQ(saved["cameras"]["device_bindings"], kSetup["device_bindings"]);
  // The setup sent did not contain settle_ms. Its old value survives because saving cameras leaves
  // the other preferences in place.
  EXPECT_EQ(saved["settle_ms"], 100);

  // From here the cameras are in use, which changes the answer to the next save: a setup with
  // three valid bindings is now refused.
  result({{"command", "preview_start"}, {"config", kPreview}});
  Json other = kSetup;
  other["width"] = 1920;
  EXPECT_EQ(ask({{"command", "preferences_save"}, {"config", other}})["error"], "Kameras zuerst stoppen");
  // The refused save must leave the file alone: the width is still 1280 from the save before the
  // preview, not 1920.
  EXPECT_EQ(preferences()["cameras"]["width"], 1280);
}

TEST_F(ServiceCommands, EngineOptionsAreSavedAndAppliedWhileTheBoardRuns) {
  start();
  // The request is refused as a whole. The valid settle_ms sent along with the refused switch is
  // not stored either, which the next check shows.
  EXPECT_EQ(ask({{"command", "engine_options_save"}, {"surround_enabled", false}, {"settle_ms", 100}})["error"],
            "Die Engine nutzt dauerhaft den bisherigen Suchbereich; ein Surround-Schalter ist nicht verfügbar");
  EXPECT_FALSE(preferences().contains("settle_ms"));

  // Stopped: saved, nothing sent.
  Json reply = result({{"command", "engine_options_save"}, {"surround_enabled", true}, {"settle_ms", 100}});
  EXPECT_EQ(reply["saved"], true);
  // Saving and applying are reported separately: with no preview running the options are stored,
  // and the runtime gets no request at all.
  EXPECT_EQ(reply["applied_live"], false);
  EXPECT_EQ(reply["applied"]["settle_ms"], 100);
  EXPECT_EQ(preferences()["settle_ms"], 100);
  EXPECT_TRUE(runtime_requests("options").empty());

  // Running: the runtime gets the options but the record and lock switches.
  result({{"command", "preview_start"}, {"config", kPreview}});
  reply = result({{"command", "engine_options_save"}, {"record_reports", true}, {"auto_realign", false}});
  EXPECT_EQ(reply["applied_live"], true);
  const std::vector<Json> sent = runtime_requests("options");
  ASSERT_EQ(sent.size(), 1u);
  // The expected request is built from the reply, not from the two options sent: the runtime
  // receives the full applied set, so settle_ms=100 from the earlier save goes along too. Only the
  // two erased keys are held back and the command name is added.
  Json expected = reply["applied"];
  expected.erase("record_reports");
  expected.erase("lock_camera");
  expected["command"] = "options";
  EXPECT_EQ(sent[0], expected);
  // Erasing a missing key does nothing, so the comparison above would also hold if the reply had
  // never listed record_reports. This check proves that the option was applied and then withheld
  // from the runtime.
  EXPECT_TRUE(reply["applied"].contains("record_reports")) << reply;
}

TEST_F(ServiceCommands, WorkflowAndLegalTerms) {
  start();
  // The string "yes" is deliberately not a boolean. It raises no error and is stored as false,
  // while the real true beside it is kept.
  EXPECT_EQ(result({{"command", "workflow_save"}, {"auto_start", true}, {"local_test", "yes"}}), Json({{"saved", true}}));
  Json prefs = preferences();
  EXPECT_EQ(prefs["auto_start"], true);
  EXPECT_EQ(prefs["local_test"], false);
  EXPECT_EQ(result({{"command", "legal_accept"}, {"share_calibration_samples", true}}),
            Json({{"saved", true}, {"version", "2026-10-01"}}));
  prefs = preferences();
  EXPECT_EQ(prefs["legal_accepted_version"], "2026-10-01");
  EXPECT_EQ(prefs["share_calibration_samples"], true);
  // The number 1 does not count as consent. Since the previous accept stored true, the false read
  // back must come from this second command overwriting it.
  result({{"command", "legal_accept"}, {"share_calibration_samples", 1}});
  EXPECT_EQ(preferences()["share_calibration_samples"], false);
}

TEST_F(ServiceCommands, ResetAllIsTheConfiguredAdministratorsOnly) {
  // The signed-in account is 42, so 41 is somebody else. The variable changes twice after start(),
  // and the later answers follow it, so the id is not fixed at start.
  ScopedEnv admin("ORVANE_ADMIN_ACCOUNT_ID", "41");
  start();
  ASSERT_TRUE(preferences::write_preferences(profile(), {{"settle_ms", 100}}).ok());
  result({{"command", "preview_start"}, {"config", kPreview}});
  EXPECT_EQ(ask({{"command", "reset_all"}})["error"], "Nur für den Admin verfügbar");
  // The permission is checked before anything is touched: a refused reset must not stop the
  // running preview.
  EXPECT_TRUE(runtime_requests("stop").empty());
  {
    // An empty id means that nobody is the administrator, not that everybody is.
    ScopedEnv none("ORVANE_ADMIN_ACCOUNT_ID", "");
    EXPECT_EQ(ask({{"command", "reset_all"}})["error"], "Nur für den Admin verfügbar");
  }
  ScopedEnv anna("ORVANE_ADMIN_ACCOUNT_ID", "42");
  const Json reply = result({{"command", "reset_all"}});
  EXPECT_EQ(runtime_requests("stop").size(), 1u);
  EXPECT_EQ(reply["reset"], true);
  const fs::path backup = reply["backup"].get<std::string>();
  // The backup lies directly inside the profile folder, so a reset keeps the profile itself. The
  // old preferences.json is found in the backup, and the live preferences no longer contain its
  // settle_ms.
  EXPECT_EQ(backup.parent_path(), profile());
  EXPECT_TRUE(fs::exists(backup / "preferences.json"));
  EXPECT_FALSE(preferences().contains("settle_ms"));
  EXPECT_EQ(result({{"command", "snapshot"}})["status"], "STOPPED");
  // Stopped already: no second stop.
  result({{"command", "reset_all"}});
  // The requests add up over the test, so a count still at 1 means that the second reset sent
  // none.
  EXPECT_EQ(runtime_requests("stop").size(), 1u);
}

TEST_F(ServiceCommands, WipeLocalSignsOutAndDeletesTheProfile) {
  start();
  ASSERT_TRUE(preferences::write_preferences(profile(), {{"settle_ms", 100}}).ok());
  result({{"command", "preview_start"}, {"config", kPreview}});
  // Checked beforehand, so that the missing file after the wipe proves a deletion and not a
  // session that was never stored.
  ASSERT_TRUE(fs::exists(data_.path() / "session.dpapi"));
  EXPECT_EQ(result({{"command", "wipe_local"}}), Json({{"wiped", true}}));
  EXPECT_EQ(runtime_requests("stop").size(), 1u);
  EXPECT_FALSE(fs::exists(profile()));
  EXPECT_FALSE(fs::exists(data_.path() / "session.dpapi"));
  EXPECT_EQ(result({{"command", "cloud_status"}})["authenticated"], false);
  // The list includes wipe_local itself: a second wipe is answered like any other command that
  // needs a sign-in.
  for (const char* command : {"preferences_load", "wipe_local", "calibration_save", "diagnostics", "start"}) {
    EXPECT_EQ(ask({{"command", command}})["error"], "Bitte zuerst anmelden") << command;
  }
}

// The sign-in page offers to check the stored session again only while there is one: the cloud
// status says whether one is stored, before and after the sign-out that deletes it.
TEST_F(ServiceCommands, TheCloudStatusSaysWhetherASessionIsStored) {
  start();
  ASSERT_TRUE(fs::exists(data_.path() / "session.dpapi"));
  EXPECT_EQ(result({{"command", "cloud_status"}})["session_stored"], true);
  result({{"command", "logout"}});
  ASSERT_FALSE(fs::exists(data_.path() / "session.dpapi"));
  const Json signed_out = result({{"command", "cloud_status"}});
  EXPECT_EQ(signed_out["authenticated"], false);
  EXPECT_EQ(signed_out["session_stored"], false);
}

// Regression: once signed out, a deletion that fails was reported as success by the window. The
// reply names what stayed, the rest is deleted all the same, and the signed-out status says it
// until the next sign-in.
TEST_F(ServiceCommands, AWipeThatCannotDeleteEverythingSaysWhatStayed) {
  start();
  ASSERT_TRUE(preferences::write_preferences(profile(), {{"settle_ms", 100}}).ok());
  // The stored session cannot be deleted: something else stands at its name.
  const fs::path session = data_.path() / "session.dpapi";
  fs::remove(session);
  // A folder with something inside cannot be removed by a plain file deletion, so this blocks the
  // session's deletion without needing special permissions.
  fs::create_directories(session / "inside");
  const Json reply = result({{"command", "wipe_local"}});
  EXPECT_EQ(reply["wiped"], false);
  EXPECT_EQ(reply["signed_out"], true);
  EXPECT_EQ(reply["remaining"], Json({{"session", session.string()}}));
  const std::string text = "Abgemeldet, aber die gespeicherte Anmeldung blieb auf diesem PC: " + session.string();
  EXPECT_EQ(reply["error"], text);
  EXPECT_FALSE(fs::exists(profile())) << "the profile is deleted though the session stayed";
  const Json status = result({{"command", "cloud_status"}});
  EXPECT_EQ(status["authenticated"], false);
  // The status repeats the text of the wipe reply word for word, so a window that asks only for
  // the status still learns what stayed.
  EXPECT_EQ(status["status"], text);
  EXPECT_EQ(ask({{"command", "preferences_load"}})["error"], "Bitte zuerst anmelden");
}

// Regression: one file that could not be deleted (an immutable preferences.json) stopped the
// deletion there: the round reports' camera pictures and the calibrations stayed, and the text
// said only "settings and calibrations remained". Everything else is deleted; the text says how
// many files stayed and names the first few.
TEST_F(ServiceCommands, AWipeDeletesEverythingItCanAndCountsWhatStayed) {
  struct Case {
    const char* name;
    std::vector<std::string> fixed;  // relative to the profile
    std::string said;                // {n}th fixed file's path as {n}
    std::string english;
  };
  // The fixed files are listed in path order, because the text names the first three in that
  // order. With five files, {0} and {1} are the two calibration pictures and {2} is
  // preferences.json; the two report pictures appear only in the count and the ellipsis. A single
  // file has its own wording without a number.
  const std::vector<Case> cases = {
      {"one file", {"preferences.json"}, "Abgemeldet, aber eine Datei blieb auf diesem PC: {0}",
       "Signed out, but one file remained on this PC: {0}"},
      {"five files",
       {"calibrations/setup-1/CAM_1.png", "calibrations/setup-1/CAM_2.png", "preferences.json",
        "round-reports/orv-1-1/event-1-cam-1.png", "round-reports/orv-1-1/event-1-cam-2.png"},
       "Abgemeldet, aber 5 Dateien blieben auf diesem PC: {0}, {1}, {2}, …",
       "Signed out, but 5 files remained on this PC: {0}, {1}, {2}, …"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wipe of the previous case signed out, so each later case needs a new sign-in. The first
    // one uses the session from start().
    if (&c != &cases.front()) {
      ASSERT_TRUE(testing::sign_in(*service_));
    }
    ASSERT_TRUE(preferences::write_preferences(profile(), {{"settle_ms", 100}}).ok());
    std::vector<fs::path> files;
    for (const char* name : {"active-config.txt", "calibrations/setup-1/CAM_1.png", "calibrations/setup-1/CAM_2.png",
                             "calibrations/setup-1/native-config.json", "diagnostics/Orvane-dump-1/current-cam-1.jpg",
                             "round-reports/orv-1-1/event-1-cam-1.png", "round-reports/orv-1-1/event-1-cam-2.png",
                             "round-reports/orv-1-1/manifest.json"}) {
      files.push_back(profile() / name);
      fs::create_directories(files.back().parent_path());
      testing::TempFolder::write_file(files.back(), name);
    }
    files.push_back(profile() / "preferences.json");
    std::vector<std::unique_ptr<testing::Undeletable>> fixed;
    std::vector<fs::path> kept;
    for (const std::string& name : c.fixed) {
      kept.push_back(profile() / name);
      fixed.push_back(std::make_unique<testing::Undeletable>(kept.back()));
      if (!fixed.back()->set()) {
        // Ends the whole test, not just this case: without the flag nothing would resist deletion
        // and the expectations could not hold.
        GTEST_SKIP() << "the file system or the user cannot set the immutable flag";
      }
    }
    const fs::path folder = profile();
    const Json reply = result({{"command", "wipe_local"}});
    // Puts the real paths in place of the marks. With five kept files the marks {3} and {4} do not
    // occur in the text, and those rounds change nothing.
    const auto filled = [&](std::string text) {
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string mark = "{" + std::to_string(i) + "}";
        if (const std::size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), kept[i].string());
      }
      return text;
    };
    const std::string said = filled(c.said);
    EXPECT_EQ(reply["wiped"], false);
    EXPECT_EQ(reply["signed_out"], true);
    EXPECT_EQ(reply["remaining"], Json({{"profile", folder.string()}}));
    // Counts every file that stayed, so it is 5 in the second case although the text names only
    // three.
    EXPECT_EQ(reply["remaining_files"], kept.size());
    EXPECT_EQ(reply["error"], said);
    // The text is translated after the paths are filled in, so the translation must recognise the
    // sentence around them and carry the count and paths over unchanged.
    EXPECT_EQ(localization::translate_text(said), filled(c.english));
    for (const fs::path& file : files) {
      // Checks both directions: a fixed file must still exist, and every other file must be gone,
      // including those next to a fixed one in the same folder.
      EXPECT_EQ(fs::exists(file), std::find(kept.begin(), kept.end(), file) != kept.end()) << file;
    }
    EXPECT_FALSE(fs::exists(data_.path() / "session.dpapi"));
    EXPECT_FALSE(fs::exists(folder / "diagnostics")) << "emptied folders go too";
    EXPECT_EQ(result({{"command", "cloud_status"}})["status"], said);
    // The guards must go before the folder does, since remove_all throws on a file it cannot
    // delete. The next case then starts without leftovers that would raise its count.
    fixed.clear();
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace orv::service
