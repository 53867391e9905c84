// The calibration commands through the line protocol, with the scripted stand-in as the runtime:
// snapshot folders and seeds, the calibration sample offer, saving and activating calibrations.
#include "service/command_lines.h"

#include "core/ids.h"
#include "preferences/setup_checks.h"
#include "support/regex.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::ServiceCommands;
using testing::TempFolder;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Three reference images in `folder`, as the runtime's snapshot leaves them.
void write_snapshot(const fs::path& folder) {
  fs::create_directories(folder);
  for (int k = 1; k <= 3; ++k) TempFolder::write_file(folder / ("CAM_" + std::to_string(k) + ".png"), "image " + std::to_string(k));
}

Json accepted_result(const fs::path& folder) {
  const Json report = {{"accepted", true}, {"board_to_image", {1, 0, 0, 0, 1, 0, 0, 0, 1}}};
  return {{"automatic_safe", false},
          {"calibrations", Json::array({report["board_to_image"], report["board_to_image"], report["board_to_image"]})},
          {"folder", folder.string()},
          {"lens_pipeline", "RAW"},
          {"reports", Json::array({report, report, report})}};
}

// The camera setup the preview runs with: three cameras the stand-in lists.
const Json kSetup = {{"device_bindings", {"path=/dev/video10", "path=/dev/video11", "path=/dev/video12"}},
                     {"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}};
const Json kCameras = {{"status", "OK"},
                       {"devices",
                        {{{"dshow_index", 0}, {"name", "A"}, {"device_path", "/dev/video10"}},
                         {{"dshow_index", 1}, {"name", "B"}, {"device_path", "/dev/video11"}},
                         {{"dshow_index", 2}, {"name", "C"}, {"device_path", "/dev/video12"}}}}};

TEST_F(ServiceCommands, SnapshotsNameAFreshFolderOfTheProfileAndNeedAnEmptyBoard) {
  start();
  EXPECT_EQ(ask({{"command", "calibration_snapshot"}})["error"],
            "Bitte erst alle Pfeile entfernen und das leere Board bestätigen");
  EXPECT_EQ(ask({{"command", "quick_snapshot"}, {"empty_confirmed", "yes"}})["error"],
            "Schnellkalibrierung bestätigt ein leeres Board. Bitte alle Pfeile entfernen.");
  EXPECT_TRUE(runtime_requests("calibration_snapshot").empty());
  EXPECT_TRUE(runtime_requests("quick_snapshot").empty());

  // A client's folder never reaches the runtime; a saved calibration that cannot be read is no
  // seed and no error.
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}, {"seed_saved", true}, {"folder", "/etc"}});
  result({{"command", "quick_snapshot"}, {"empty_confirmed", true}, {"folder", "/etc"}});
  const std::vector<Json> setup = runtime_requests("calibration_snapshot");
  const std::vector<Json> quick = runtime_requests("quick_snapshot");
  ASSERT_EQ(setup.size(), 1u);
  ASSERT_EQ(quick.size(), 1u);
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  const std::string calibrations = (profile() / "calibrations").string();
  EXPECT_EQ(setup[0].size(), 2u) << setup[0];  // command and folder: no seed
  EXPECT_TRUE(std::regex_match(setup[0]["folder"].get<std::string>(), std::regex(calibrations + "/setup-" + uuid)))
      << setup[0];
  EXPECT_EQ(quick[0]["empty_confirmed"], true);
  EXPECT_TRUE(std::regex_match(quick[0]["folder"].get<std::string>(), std::regex(calibrations + "/quick-" + uuid)))
      << quick[0];
}

// Regression: closing a quick calibration left its snapshot folder in the profile; an unsaved
// set-up's snapshot stayed after the stop too.
TEST_F(ServiceCommands, AStopRemovesASnapshotThatNeverBecameACalibration) {
  start();
  auto snapshot = [&](const char* command) {
    result({{"command", command}, {"empty_confirmed", true}});
    const fs::path folder = runtime_requests(command).back()["folder"].get<std::string>();
    write_snapshot(folder);
    return folder;
  };
  const fs::path closed = snapshot("quick_snapshot");
  result({{"command", "stop"}});
  EXPECT_FALSE(fs::exists(closed));

  const fs::path saved = snapshot("quick_snapshot");
  TempFolder::write_file(saved / "native-config.json", "{}");
  result({{"command", "stop"}});
  EXPECT_TRUE(fs::exists(saved)) << "a saved quick calibration stays";

  const fs::path setup = snapshot("calibration_snapshot");
  result({{"command", "stop"}});
  EXPECT_FALSE(fs::exists(setup)) << "an unsaved set-up's pictures go with the stop";
  EXPECT_TRUE(fs::exists(saved));
}

// Regression: a manual calibration left without saving kept its set-up folder (three references
// and the manual snapshots) across a restart. The service's end removes it; a start sweeps what
// an earlier run left (a crash); saved calibrations stay through both.
TEST_F(ServiceCommands, ASnapshotLeftUnsavedIsGoneAfterARestart) {
  const fs::path leftover = profile() / "calibrations" / "setup-left-by-a-crash";
  write_snapshot(leftover);
  TempFolder::write_file(leftover / "manual-0-1.png", "snapshot");
  const fs::path saved = profile() / "calibrations" / "setup-saved";
  write_snapshot(saved);
  TempFolder::write_file(saved / "native-config.json", "{}");
  start();
  EXPECT_FALSE(fs::exists(leftover)) << "swept at start";
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}});
  const fs::path unsaved = runtime_requests("calibration_snapshot").back()["folder"].get<std::string>();
  write_snapshot(unsaved);
  for (int n = 0; n < 10; ++n) {
    TempFolder::write_file(unsaved / ("manual-" + std::to_string(n % 3) + "-" + std::to_string(n) + ".png"), "x");
  }
  service_.reset();  // the program ends with the manual calibration open
  EXPECT_FALSE(fs::exists(unsaved));
  EXPECT_TRUE(fs::exists(saved / "CAM_1.png"));
  EXPECT_TRUE(fs::exists(saved / "native-config.json"));
}

// Regression: "Kalibrieren wiederholen" in a quick calibration takes new pictures; the earlier
// ones can no longer be saved (the runtime keeps the latest snapshot only) and stayed, with the
// later ones, after the close. Each snapshot removes the unsaved ones before it; a folder
// offered as a calibration sample stays, as does everything outside the snapshots.
TEST_F(ServiceCommands, ANewSnapshotRemovesTheUnsavedOnesBeforeIt) {
  // The fourth set-up snapshot finds no fresh camera frame.
  const Json frozen = {{"reply", {{"status", "CALIBRATION_FROZEN"}}}, {"times", 3}};
  const Json refused = {{"reply", {{"error", "NO_FRESH_CAMERA_FRAME"}}}};
  start({{"runtime", {{"calibration_snapshot", Json::array({frozen, refused})}}}});
  auto snapshot = [&](const char* command) {
    result({{"command", command}, {"empty_confirmed", true}});
    const fs::path folder = runtime_requests(command).back()["folder"].get<std::string>();
    write_snapshot(folder);
    return folder;
  };
  const fs::path other = profile() / "calibrations" / "setup-earlier";
  write_snapshot(other);
  const fs::path quick = snapshot("quick_snapshot");
  const fs::path again = snapshot("calibration_snapshot");
  EXPECT_FALSE(fs::exists(quick)) << "replaced by the second snapshot";
  EXPECT_TRUE(fs::exists(again));
  const fs::path third = snapshot("calibration_snapshot");
  EXPECT_FALSE(fs::exists(again));
  result({{"command", "stop"}});
  EXPECT_FALSE(fs::exists(third));
  EXPECT_TRUE(fs::exists(other / "CAM_1.png")) << "a folder no snapshot of this run named is never touched";

  // A snapshot the runtime refused keeps the one before it, which can still be saved.
  const fs::path kept = snapshot("calibration_snapshot");
  const Json failed = ask({{"command", "calibration_snapshot"}, {"empty_confirmed", true}});
  EXPECT_EQ(failed["ok"], false) << failed;
  EXPECT_TRUE(fs::exists(kept));
  result({{"command", "stop"}});
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(ServiceCommands, ASavedCalibrationOfTheSameCamerasSeedsTheSnapshot) {
  start({{"enumerate", kCameras}});
  result({{"command", "preview_start"}, {"config", kSetup}});
  Json saved = kSetup;
  saved["calibrations"] = {{1}, {2}, {3}};
  const fs::path file = data_.write(profile() / "calibrations" / "old" / "native-config.json", saved.dump());
  ASSERT_TRUE(preferences::write_active_config(data_.path(), "42", file.string()).ok());
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}, {"seed_saved", true}});
  // Other cameras: no seed.
  saved["device_bindings"][2] = "path=/dev/video13";
  data_.write(file, saved.dump());
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}, {"seed_saved", true}});
  // Unreadable: no seed either.
  data_.write(file, "{");
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}, {"seed_saved", true}});

  const std::vector<Json> sent = runtime_requests("calibration_snapshot");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["seed"]["calibrations"], saved["calibrations"]);
  EXPECT_FALSE(sent[1].contains("seed"));
  EXPECT_FALSE(sent[2].contains("seed"));
}

TEST_F(ServiceCommands, ARejectedCalibrationOfASnapshotIsOfferedOnceWhenTheAccountShares) {
  const Json rejected = {{"reply", {{"camera", 1}, {"calibration", {{"accepted", false}, {"rejection", "NO_BOARD"},
                                                                    {"geometry_valid", false}}}}}};
  const Json accepted = {{"reply", {{"camera", 1}, {"calibration", {{"accepted", true}}}}}};
  start({{"enumerate", kCameras}, {"runtime", {{"calibrate", {rejected, accepted, rejected, rejected, rejected, rejected}}}}});
  result({{"command", "preview_start"}, {"config", kSetup}});
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}});
  const fs::path first = runtime_requests("calibration_snapshot").back()["folder"].get<std::string>();
  write_snapshot(first);
  // Not shared yet: a rejection offers nothing and does not use up the folder.
  EXPECT_EQ(result({{"command", "calibrate"}, {"camera", 1}})["calibration"]["accepted"], false);
  result({{"command", "legal_accept"}, {"share_calibration_samples", true}});
  result({{"command", "calibrate"}, {"camera", 1}});              // accepted: nothing
  result({{"command", "calibrate"}, {"camera", 1}, {"x", 0.5}, {"y", 0.5}});  // a click: nothing
  result({{"command", "calibrate"}, {"camera", 1}});              // offered
  result({{"command", "calibrate"}, {"camera", 1}});              // the same folder: not again

  auto& cloud = cloud_->double_server();
  ASSERT_TRUE(cloud.wait_for_requests("/api/board-reports/file", 4, 30s));
  // Only the keys the runtime reads are forwarded.
  EXPECT_EQ(runtime_requests("calibrate")[2], Json({{"camera", 1}, {"command", "calibrate"}, {"x", 0.5}, {"y", 0.5}}));
  // Another snapshot is offered again; then every upload is there.
  result({{"command", "calibration_snapshot"}, {"empty_confirmed", true}});
  const fs::path second = runtime_requests("calibration_snapshot").back()["folder"].get<std::string>();
  write_snapshot(second);
  result({{"command", "calibrate"}, {"camera", 1}});
  ASSERT_TRUE(cloud.wait_for_requests("/api/board-reports/file", 8, 30s));
  result({{"command", "status"}});

  std::vector<Json> metas;
  for (const auto& [path, bytes] : cloud.reports()) {
    if (path.size() > 10 && path.substr(path.size() - 10) == "/meta.json") metas.push_back(Json::parse(bytes));
    if (path.size() > 10 && path.substr(path.size() - 10) == "/CAM_2.png") {
      EXPECT_EQ(bytes, "image 2");
    }
  }
  EXPECT_EQ(cloud.reports().size(), 8u);
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0], Json({{"schema", "orvane-calibration-sample-v1"},
                            {"app_version", metas[0]["app_version"]},
                            {"created_day", metas[0]["created_day"]},
                            {"camera", 2},
                            {"reason", "NO_BOARD"},
                            {"geometry_valid", false},
                            {"orientation_required", nullptr},
                            {"width", 1280},
                            {"height", 720},
                            {"image_space", "RAW_CAPTURE_PNG"}}));
  EXPECT_TRUE(std::regex_match(metas[0]["created_day"].get<std::string>(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
}

TEST_F(ServiceCommands, CalibrationSaveWritesTheConfigurationAndMakesItActive) {
  const fs::path run = profile() / "calibrations" / "run";
  write_snapshot(run);
  // The runtime's calibration results in order: good ones, one camera not accepted, then one
  // safe for the quick save.
  const Json good = accepted_result(run);
  Json safe = good;
  safe["automatic_safe"] = true;
  Json unaccepted = good;
  unaccepted["reports"][1]["accepted"] = false;
  // The runtime itself refuses a result without three accepted cameras.
  const Json three = {{"reply", {{"error", "THREE_ACCEPTED_CALIBRATIONS_REQUIRED"}}}};
  const Json steps = {three, three, {{"reply", good}}, {{"reply", good}}, {{"reply", unaccepted}}, {{"reply", safe}}};
  start({{"enumerate", kCameras}, {"runtime", {{"calibration_result", steps}}}});
  result({{"command", "preview_start"}, {"config", kSetup}});
  struct Case {
    Json request;
    std::string error;
  };
  const std::vector<Case> refused = {
      // Regression: the runtime's code reached the quick calibration's message as JSON.
      {{{"automatic", true}},
       "Schnellkalibrierung benötigt ein bestätigtes Leerbild und drei gültige automatische Kalibrierungen. "
       "Manuelle Änderungen bitte im Einrichtungsassistenten prüfen und speichern."},
      {{{"reviewed", true}}, "Drei bestätigte Kalibrierungen erforderlich"},
      {{{"automatic", true}, {"reviewed", true}},
       "Schnellkalibrierung benötigt ein bestätigtes Leerbild und drei gültige automatische Kalibrierungen. "
       "Manuelle Änderungen bitte im Einrichtungsassistenten prüfen und speichern."},
      {{{"automatic", false}}, "Bitte die Spinnenüberlagerung aller drei Kameras prüfen"},
      {{{"reviewed", true}}, "Drei bestätigte Kalibrierungen erforderlich"},
  };
  for (const Case& c : refused) {
    Json request = c.request;
    request["command"] = "calibration_save";
    EXPECT_EQ(ask(request)["error"], c.error) << request;
  }
  EXPECT_FALSE(fs::exists(run / "native-config.json"));
  EXPECT_FALSE(preferences().contains("active_config"));

  // The quick save ignores `reviewed`.
  const Json saved = result({{"command", "calibration_save"}, {"automatic", true}});
  const fs::path path = run / "native-config.json";
  EXPECT_EQ(saved, Json({{"path", path.string()}}));
  const Json config = Json::parse(TempFolder::read(path));
  EXPECT_EQ(config["reference_review"], "CONFIRMED_EMPTY");
  EXPECT_EQ(config["devices"], Json({"0|/dev/video10", "1|/dev/video11", "2|/dev/video12"}));
  EXPECT_EQ(config["references"][2], (run / "CAM_3.png").string());
  EXPECT_EQ(config["reference_sha256"][0], core::sha256_hex("image 1"));
  EXPECT_TRUE(fs::exists(run / "calibration-quality.json"));
  // The runtime prepared the start of exactly that file; the setup and the pointer follow.
  const std::vector<Json> prepared = runtime_requests("calibration_prepare_start");
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0]["config"], config);
  const Json prefs = preferences();
  EXPECT_EQ(prefs["active_config"], path.string());
  EXPECT_EQ(prefs["cameras"]["device_bindings"], kSetup["device_bindings"]);
}

// Once the configuration file is written, a later failure is reported as a calibration saved
// but not activated, with its path, and the file stays.
TEST_F(ServiceCommands, ACalibrationSavedButNotActivatedSaysSo) {
  const fs::path run = profile() / "calibrations" / "run";
  write_snapshot(run);
  const Json refused = {{"reply", {{"error", "SAVED_REFERENCE_CHANGED"}}}};
  start({{"enumerate", kCameras},
         {"runtime", {{"calibration_result", {{{"reply", accepted_result(run)}, {"times", 2}}}},
                      {"calibration_prepare_start", {refused}}}}});
  // A preview whose setup cannot be saved as the account's cameras.
  Json odd = kSetup;
  odd["fps"] = 1;
  result({{"command", "preview_start"}, {"config", odd}});
  const std::string path = (run / "native-config.json").string();
  EXPECT_EQ(ask({{"command", "calibration_save"}, {"reviewed", true}})["error"],
            "Kalibrierung gespeichert, aber nicht aktiviert: " + path +
                ": SAVED_REFERENCE_CHANGED");
  EXPECT_EQ(ask({{"command", "calibration_save"}, {"reviewed", true}})["error"],
            "Kalibrierung gespeichert, aber nicht aktiviert: " + path + ": Ungültiges Kameraformat");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(preferences().contains("active_config"));
}

TEST_F(ServiceCommands, ActivateCalibrationTakesOnlyConfirmedCalibrationsOfTheAccount) {
  start();
  const fs::path calibrations = profile() / "calibrations";
  Json confirmed = {{"reference_review", "CONFIRMED_EMPTY"}};
  const fs::path good = data_.write(calibrations / "good" / "native-config.json", confirmed.dump());
  const fs::path pending = data_.write(calibrations / "import" / "native-config.json",
                                       Json({{"reference_review", "REVIEW_REQUIRED"}}).dump());
  const fs::path unreviewed = data_.write(calibrations / "old" / "native-config.json", "{}");
  const fs::path broken = data_.write(calibrations / "broken" / "native-config.json", "{\"reference_review\":");
  const fs::path elsewhere = data_.write("elsewhere/native-config.json", confirmed.dump());
  struct Case {
    Json path;
    std::string error;
  };
  const std::vector<Case> refused = {
      {nullptr, "Kalibrierpfad fehlt"},
      {7, "Kalibrierpfad fehlt"},
      {elsewhere.string(), "CALIBRATION_PATH_OUTSIDE_PROFILE"},
      {(calibrations / ".." / ".." / ".." / "elsewhere" / "native-config.json").string(), "CALIBRATION_PATH_OUTSIDE_PROFILE"},
      {"calibrations/good/native-config.json", "CALIBRATION_PATH_OUTSIDE_PROFILE"},
      {pending.string(), "Leerbilder zuerst bestätigen"},
      {unreviewed.string(), "Leerbilder zuerst bestätigen"},
  };
  for (const Case& c : refused) {
    Json request = {{"command", "activate_calibration"}};
    if (!c.path.is_null()) request["path"] = c.path;
    EXPECT_EQ(ask(request)["error"], c.error) << request;
  }
  // Errors of reading and parsing pass through.
  EXPECT_EQ(ask({{"command", "activate_calibration"}, {"path", (calibrations / "none.json").string()}})["ok"], false);
  EXPECT_EQ(ask({{"command", "activate_calibration"}, {"path", broken.string()}})["ok"], false);
  EXPECT_FALSE(preferences().contains("active_config"));

  EXPECT_EQ(result({{"command", "activate_calibration"}, {"path", good.string()}}), Json({{"saved", true}}));
  EXPECT_EQ(preferences()["active_config"], good.string());
  EXPECT_EQ(ask({{"command", "activate_calibration"}, {"path", pending.string()}})["error"], "Leerbilder zuerst bestätigen");
  EXPECT_EQ(preferences()["active_config"], good.string());
}

}  // namespace
}  // namespace orv::service
