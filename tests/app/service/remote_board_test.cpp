// Remote board commands end to end: the cloud double sends engine_start/stop/reset/calibrate over
// the board socket to a signed-in service whose runtime is the scripted stand-in library, and
// reads back the acknowledgements, progress and final messages. The service and the sessions
// share one manual clock, so deadlines pass only when a test moves it.
#include "service/service_harness.h"

#include "cloud/throw_payload.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "service/reference_guard.h"

#include "core/ids.h"
#include "localization/localization.h"
#include "preferences/preferences.h"
#include "remote_control/board_commands.h"
#include "service_client/service_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace orv::service {
namespace {

using testing::SignInDouble;
using testing::StandinLibrary;
using testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Three open cameras with fresh frames: a running runtime derives as a running board.
Json fresh_cameras() {
  Json camera = {{"opened", true}, {"running", true}, {"frame_age_ms", 10}};
  return Json::array({camera, camera, camera});
}

Json script_with(Json runtime) {
  return Json{{"status", {{"cameras", fresh_cameras()}}}, {"runtime", std::move(runtime)}};
}

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

class RemoteBoard : public ::testing::Test {
 protected:
  void start(const Json& runtime = Json::object()) {
    lib_.emplace(script_with(runtime));
    start_service();
    ASSERT_TRUE(client_->request({{"command", "login"}, {"username", "anna"}, {"password", "geheim"}}).ok());
    wait_connected();
    ASSERT_TRUE(preferences::accept_legal(data_, "42", false).ok());
    write_active_calibration();
  }
  void start_service() {
    auto client = service_client::ServiceClient::start_in(data_, lib_->path(), cloud_.clock(), cloud_.setup());
    ASSERT_TRUE(client.ok()) << client.error().full();
    client_.emplace(std::move(client).value());
  }
  void wait_connected() {
    ASSERT_TRUE(eventually([&] {
      auto status = client_->request({{"command", "cloud_status"}});
      return status.ok() && (*status)["authenticated"] == true && (*status)["connected"] == true;
    }));
  }
  // An active calibration whose configuration a remote start accepts.
  void write_active_calibration() {
    const fs::path folder = profile() / "calibrations" / "saved";
    fs::create_directories(folder);
    const fs::path config = folder / "native-config.json";
    std::ofstream(config) << R"({"reference_review":"CONFIRMED_EMPTY","lens_pipeline":"RAW","fourcc":"MJPG"})";
    ASSERT_TRUE(preferences::write_active_config(data_, "42", config.string()).ok());
  }
  fs::path profile() { return *preferences::profile_dir(data_, "42"); }

  void send(const std::string& type, const std::string& id, Json extra = Json::object()) {
    Json message = {{"type", type}, {"requestId", id}, {"expiresAt", cloud_.clock().wall_ms() + 60'000}};
    if (type == "engine_reset" || type == "engine_calibrate") message["emptyConfirmed"] = true;
    message.update(extra);
    cloud_.double_server().socket_send("/ws/board", core::json::write_compact(message));
  }
  // The board's command messages as "id status message", in arrival order.
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (const Json& m : cloud_.double_server().board_messages("board_command_result")) {
      out.push_back(m.value("requestId", "") + " " + m.value("status", "") + " " + m.value("message", ""));
    }
    return out;
  }
  // Waits until `count` messages arrived; the messages from `from` on.
  std::vector<std::string> wait_results(std::size_t count, std::size_t from = 0) {
    EXPECT_TRUE(cloud_.double_server().wait_for_board_messages("board_command_result", count, 60s)) << results().size();
    std::vector<std::string> all = results();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  // Waits until the last message is the final one of `id`.
  std::vector<std::string> wait_final(const std::string& id, std::size_t from = 0) {
    EXPECT_TRUE(eventually([&] {
      for (const Json& m : cloud_.double_server().board_messages("board_command_result")) {
        if (m.value("requestId", "") == id && (m["status"] == "completed" || m["status"] == "failed")) return true;
      }
      return false;
    }, 60s)) << id;
    std::vector<std::string> all = results();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  std::size_t runtime_calls(const std::string& command) const {
    return lib_->calls_of("orv_runtime_call", command).size();
  }
  // The final message of a remote start sent with the interface in English or German, as
  // "id status message" ("" when none came).
  std::string remote_start_result(const std::string& id, bool english) {
    localization::set_ui_english(english);
    const std::size_t before = results().size();
    send("engine_start", id);
    const auto got = wait_final(id, before);
    localization::set_ui_english(false);
    return got.empty() ? std::string() : got.back();
  }
  // Starts the board remotely.
  void remote_start(const std::string& id) {
    const std::size_t before = results().size();
    send("engine_start", id);
    const auto got = wait_final(id, before);
    ASSERT_EQ(got.back(), id + " completed Board gestartet und bereit.");
  }

  TempFolder temp_{"orv-remote-board"};
  SignInDouble cloud_{temp_.path() / "cloud"};
  fs::path data_ = temp_.path() / "data";
  std::optional<StandinLibrary> lib_;
  std::optional<service_client::ServiceClient> client_;
};

TEST_F(RemoteBoard, StartStopAndARepeatedIdAnsweredFromTheTable) {
  start();
  send("engine_start", "s-1");
  auto got = wait_final("s-1");
  EXPECT_EQ(got, (std::vector<std::string>{"s-1 accepted Am Board empfangen", "s-1 running Befehl wird ausgeführt",
                                           "s-1 completed Board gestartet und bereit."}));
  // The runtime was stopped and started with the active calibration, completed.
  const auto starts = lib_->calls_of("orv_runtime_call", "start");
  ASSERT_EQ(starts.size(), 1u);
  const Json& config = starts[0]["request"]["config"];
  EXPECT_EQ(config["surround_enabled"], true);
  EXPECT_EQ(config["settle_ms"], 200);
  EXPECT_EQ(config["adaptive_threshold"], false);
  EXPECT_TRUE(config["evidence_session"].get<std::string>().ends_with("-1"));
  auto status = client_->request({{"command", "cloud_status"}});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["remote_control"]["message"], "Board gestartet und bereit.");

  // A start while the board runs is done at once, without a restart.
  send("engine_start", "s-2");
  got = wait_final("s-2", 3);
  EXPECT_EQ(got.back(), "s-2 completed Board gestartet und bereit.");
  EXPECT_EQ(lib_->calls_of("orv_runtime_call", "start").size(), 1u);

  const std::size_t before = results().size();
  send("engine_stop", "t-1");
  got = wait_final("t-1", before);
  EXPECT_EQ(got.back(), "t-1 completed Board gestoppt. Kalibrierung bleibt gespeichert.");
  const std::size_t stops = runtime_calls("stop");

  // The same stop again: queued, then answered with its stored result; nothing runs.
  std::size_t count = results().size();
  send("engine_stop", "t-1");
  got = wait_results(count + 2, count);
  EXPECT_EQ(got, (std::vector<std::string>{"t-1 accepted Am Board empfangen",
                                           "t-1 completed Board gestoppt. Kalibrierung bleibt gespeichert."}));
  EXPECT_EQ(runtime_calls("stop"), stops);
  // The same id with another action conflicts.
  count = results().size();
  send("engine_start", "t-1");
  got = wait_results(count + 2, count);
  EXPECT_EQ(got.back(), "t-1 failed COMMAND_ID_CONFLICT");
}

TEST_F(RemoteBoard, StopCutsShortARunningCalibrateAndTheQueue) {
  start({{"quick_snapshot", Json::array({{{"reply", {{"status", "WAIT_CAMERA_FRAMES"}}}, {"times", 100000}}})}});
  remote_start("s-1");
  std::size_t before = results().size();
  send("engine_calibrate", "c-1");
  wait_results(before + 2);
  ASSERT_TRUE(eventually([&] { return runtime_calls("quick_snapshot") > 0; }));

  // While the calibrate runs the handler refuses what is not allowed; status still answers.
  auto refused = client_->request({{"command", "transport_review"}, {"key", "k"}, {"action", "send"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Fernsteuerung arbeitet gerade. Bitte Abschluss abwarten.");
  EXPECT_TRUE(client_->request({{"command", "status"}}).ok());

  // A start and a calibrate wait behind the calibrate; the stop overtakes them.
  send("engine_start", "s-2");
  send("engine_calibrate", "c-2");
  wait_results(before + 4);
  before = results().size();
  send("engine_stop", "t-1");
  auto got = wait_final("t-1", before);
  const std::string reason = " failed Durch Stopp abgebrochen. Kalibrierung bleibt gespeichert.";
  EXPECT_EQ(got, (std::vector<std::string>{"t-1 accepted Am Board empfangen", "s-2" + reason, "c-2" + reason,
                                           "c-1" + reason, "t-1 running Befehl wird ausgeführt",
                                           "t-1 completed Board gestoppt. Kalibrierung bleibt gespeichert."}));
  // The queued commands' answers were stored: a repetition is answered from the table.
  before = results().size();
  send("engine_start", "s-2");
  got = wait_results(before + 2, before);
  EXPECT_EQ(got.back(), "s-2" + reason);
}

TEST_F(RemoteBoard, MalformedExpiredAndWaitingTooLong) {
  start({{"quick_snapshot", Json::array({{{"reply", {{"status", "WAIT_CAMERA_FRAMES"}}}, {"times", 100000}}})}});
  const std::int64_t now = cloud_.clock().wall_ms();
  send("engine_stop", "e-1", {{"expiresAt", now}});
  send("engine_stop", "e-2", {{"expiresAt", now + 120'001}});
  send("engine_calibrate", "e-3", {{"emptyConfirmed", "yes"}});
  send("engine_stop", "a_b");
  const auto got = wait_results(4);
  EXPECT_EQ(got, (std::vector<std::string>{"e-1 failed COMMAND_EXPIRED_OR_CLOCK_MISMATCH",
                                           "e-2 failed COMMAND_EXPIRED_OR_CLOCK_MISMATCH",
                                           "e-3 failed EMPTY_BOARD_CONFIRMATION_REQUIRED",
                                           "a_b failed REQUEST_ID_REQUIRED"}));
  EXPECT_EQ(cloud_.double_server().board_messages("board_command_result")[2]["action"], "engine_calibrate");

  // A calibrate that sees no fresh frames for 8 s fails; a start that expired while it waited
  // behind it is refused when the service takes it, and is not stored.
  remote_start("s-1");
  std::size_t before = results().size();
  send("engine_calibrate", "c-1");
  wait_results(before + 2);
  send("engine_start", "s-2", {{"expiresAt", cloud_.clock().wall_ms() + 2'000}});
  wait_results(before + 3);
  cloud_.clock().advance(9s);
  auto tail = wait_final("s-2", before + 3);
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "c-1 failed Keine drei aktuellen Kamerabilder. Bitte Kameraverbindung prüfen und "
                      "Schnellkalibrierung erneut starten.",
                      "s-2 failed COMMAND_EXPIRED"}));
  auto table = remote_control::open_commands(data_ / "events.sqlite");
  ASSERT_TRUE(table.ok());
  auto recent = remote_control::recent_commands(*table, "42");
  ASSERT_TRUE(recent.ok());
  ASSERT_FALSE(recent->empty());
  EXPECT_EQ((*recent)[0].action, "calibrate");
  EXPECT_EQ((*recent)[0].status, "failed");
}

// A calibrate whose cameras deliver while something keeps moving in front of the board fails
// with the moving board as its reason, not with missing camera pictures, in the interface's
// language; a wait for frames before the movement does not decide the reason.
TEST_F(RemoteBoard, CalibrateOnABoardThatNeverBecomesStillSaysSomethingMoved) {
  start({{"quick_snapshot", Json::array({{{"reply", {{"status", "WAIT_CAMERA_FRAMES"}}}, {"times", 1}},
                                         {{"reply", {{"status", "WAIT_BOARD_STILL"}}}, {"times", 100000}}})}});
  remote_start("s-1");
  struct Case {
    const char* id;
    bool english;
    const char* text;
  };
  const Case cases[] = {
      {"c-1", false,
       "Keine Leerbilder aufgenommen: Vor dem Board hat sich etwas bewegt, das Board wurde nicht still. Bitte Hände "
       "und Pfeile vom Board fernhalten und Schnellkalibrierung erneut starten."},
      {"c-2", true,
       "No empty-board images taken: something moved in front of the board, and the board did not hold still. "
       "Please keep hands and darts away from the board and start the quick calibration again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    localization::set_ui_english(c.english);
    const std::size_t before = results().size();
    const std::size_t asked = runtime_calls("quick_snapshot");
    send("engine_calibrate", c.id);
    ASSERT_TRUE(eventually([&] { return runtime_calls("quick_snapshot") >= asked + 2; }));
    cloud_.clock().advance(9s);
    const auto got = wait_final(c.id, before);
    localization::set_ui_english(false);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::string(c.id) + " failed " + c.text);
  }
  EXPECT_EQ(runtime_calls("calibrate"), 0u);
}

TEST_F(RemoteBoard, ACommandCutOffByARestartAnswersInterrupted) {
  start({{"quick_snapshot", Json::array({{{"reply", {{"status", "WAIT_CAMERA_FRAMES"}}}, {"times", 100000}}})}});
  remote_start("s-1");
  send("engine_calibrate", "c-1");
  ASSERT_TRUE(eventually([&] { return runtime_calls("quick_snapshot") > 0; }));
  client_.reset();  // the application ends while the calibrate runs

  start_service();  // the stored session signs in again
  wait_connected();
  const std::size_t before = results().size();
  send("engine_calibrate", "c-1");
  const auto got = wait_results(before + 2, before);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "c-1 accepted Am Board empfangen",
                     "c-1 failed Ausführung unterbrochen. Boardstatus prüfen und bei Bedarf neu auslösen."}));
}

Json accepted_camera(bool accepted) { return Json{{"reply", {{"calibration", {{"accepted", accepted}}}}}}; }

TEST_F(RemoteBoard, CalibrateReportsEachCameraAndActivatesTheNewCalibration) {
  const fs::path folder = profile() / "calibrations" / "remote-c-1";
  const Json report = {{"accepted", true}};
  const Json result = {{"automatic_safe", true},
                       {"reports", Json::array({report, report, report})},
                       {"folder", folder.string()},
                       {"calibrations", Json::array({1, 2, 3})}};
  Json three = accepted_camera(true);
  three["times"] = 3;
  start({{"quick_snapshot", Json::array({{{"reply", {{"status", "CALIBRATION_FROZEN"}}}}})},
         {"calibrate", Json::array({three})},
         {"calibration_result", Json::array({{{"reply", result}}})}});
  remote_start("s-1");
  // What the runtime's snapshot leaves in the command's folder.
  fs::create_directories(folder);
  for (int k = 1; k <= 3; ++k) std::ofstream(folder / ("CAM_" + std::to_string(k) + ".png")) << "png " << k;

  const std::size_t before = results().size();
  send("engine_calibrate", "c-1");
  const auto got = wait_final("c-1", before);
  EXPECT_EQ(got, (std::vector<std::string>{"c-1 accepted Am Board empfangen", "c-1 running Befehl wird ausgeführt",
                                           "c-1 running Kamera 1 von 3 kalibriert",
                                           "c-1 running Kamera 2 von 3 kalibriert",
                                           "c-1 running Kamera 3 von 3 kalibriert",
                                           "c-1 completed Drei Kameras kalibriert und gespeichert. Board gestartet."}));
  const auto snapshots = lib_->calls_of("orv_runtime_call", "quick_snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0]["request"]["folder"], folder.string());
  EXPECT_EQ(snapshots[0]["request"]["empty_confirmed"], true);
  std::vector<int> cameras;
  for (const Json& call : lib_->calls_of("orv_runtime_call", "calibrate")) cameras.push_back(call["request"]["camera"]);
  EXPECT_EQ(cameras, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(runtime_calls("calibration_prepare_start"), 1u);
  const auto starts = lib_->calls_of("orv_runtime_call", "start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["request"]["config"]["calibrations"], Json::array({1, 2, 3}));
  EXPECT_TRUE(starts[1]["request"]["config"]["evidence_session"].get<std::string>().ends_with("-2"));
  auto prefs = preferences::load_preferences(data_, "42");
  ASSERT_TRUE(prefs.ok());
  EXPECT_EQ((*prefs)["active_config"], (folder / "native-config.json").string());
}

TEST_F(RemoteBoard, ACameraNotSafelyCalibratedStopsTheBoard) {
  start({{"quick_snapshot", Json::array({{{"reply", {{"status", "CALIBRATION_FROZEN"}}}}})},
         {"calibrate", Json::array({accepted_camera(true), accepted_camera(false)})}});
  remote_start("s-1");
  const std::size_t stops = runtime_calls("stop");
  const std::size_t before = results().size();
  send("engine_calibrate", "c-1");
  const auto got = wait_final("c-1", before);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], "c-1 running Kamera 1 von 3 kalibriert");
  EXPECT_EQ(got.back(), "c-1 failed Kamera 2 nicht sicher kalibriert. Gespeicherte Kalibrierung bleibt erhalten.");
  EXPECT_EQ(runtime_calls("stop"), stops + 1);
  auto snapshot = client_->request({{"command", "poll"}});
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ((*snapshot)["status"], "STOPPED");
  // A calibrate needs a started board.
  const std::size_t after = results().size();
  send("engine_calibrate", "c-2");
  EXPECT_EQ(wait_final("c-2", after).back(), "c-2 failed Board zuerst starten");
}

TEST_F(RemoteBoard, ResetsStartAStoppedBoardAndWaitForTheNewReference) {
  start({{"reset_reference", Json::array({{{"reply", Json::object()}},
                                          {{"reply", {{"status", "RESET_REFERENCE_PENDING"}}}}})}});
  send("engine_reset", "r-1");
  auto got = wait_final("r-1");
  EXPECT_EQ(got.back(), "r-1 completed Board gestoppt und wieder gestartet. Kalibrierung unverändert; bereit zum Werfen.");
  EXPECT_EQ(runtime_calls("reset_reference"), 0u);

  std::size_t before = results().size();
  send("engine_reset", "r-2");
  EXPECT_EQ(wait_final("r-2", before).back(), "r-2 failed Reset nicht angenommen: unbekannt");

  before = results().size();
  send("engine_reset", "r-3");
  ASSERT_TRUE(cloud_.double_server().wait_for_board_messages("board_command_result", before + 3, 60s));
  EXPECT_EQ(results()[before + 2], "r-3 running Neue Referenz wird aufgenommen");
  const auto requests = lib_->calls_of("orv_runtime_call", "reset_reference");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["request"]["user_requested"], true);
  // No reference for 30 s; time goes on while the service asks the runtime.
  cloud_.clock().advance(31s);
  EXPECT_TRUE(eventually([&] {
    cloud_.clock().advance(50ms);
    return results().back().starts_with("r-3 failed");
  }));
  EXPECT_EQ(wait_final("r-3", before).back(), "r-3 failed Neue Referenz nicht übernommen: keine aktuellen Kamerabilder.");
}


// A remote start used to read its stored files unchecked: a damaged preferences.json answered
// with the parser's text, `[]` (nothing accepted) still started, and an active-config.txt
// naming a file outside the profile was used.
TEST_F(RemoteBoard, ARemoteStartChecksTheStoredFilesItStartsFrom) {
  start();
  const fs::path outside = temp_.path() / "elsewhere" / "native-config.json";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << R"({"reference_review":"CONFIRMED_EMPTY","lens_pipeline":"RAW","fourcc":"MJPG"})";
  const std::string accepted = R"({"legal_accepted_version":"2026-10-01"})";
  const fs::path active = profile() / "calibrations" / "saved" / "native-config.json";
  struct Case {
    const char* name;
    std::string preferences;
    bool pointer_outside;
    bool damaged_calibration;
    bool english;
    std::string message;
  };
  const Case cases[] = {
      {"nothing accepted", "[]", false, false, false, preferences::kLegalNotAccepted},
      {"damaged preferences", "{\"legal_accepted_version\":", false, false, false, preferences::preferences_damaged_text(profile())},
      {"pointer outside the profile", accepted, true, false, false,
       "Zuerst Kameras und Kalibrierung in der Windows-App speichern"},
      // Regression: the parser's text ("[json.exception.parse_error.101] …") went to the web game.
      {"damaged active calibration", accepted, false, true, false,
       "Aktive Kalibrierung " + active.string() +
           " ist beschädigt oder nicht lesbar. Bitte in der Windows-App neu kalibrieren oder eine gespeicherte "
           "Kalibrierung laden."},
      // Regression: the refusal was German whatever the interface's language.
      {"in an English interface", accepted, true, false, true, "Save cameras and calibration in the Windows app first"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(profile() / "preferences.json", std::ios::trunc) << c.preferences;
    write_active_calibration();
    if (c.pointer_outside) std::ofstream(profile() / "active-config.txt", std::ios::trunc) << outside.string();
    if (c.damaged_calibration) std::ofstream(active, std::ios::trunc) << "{\"reference_review\":";
    const std::string id = "c-" + std::to_string(++n);
    EXPECT_EQ(remote_start_result(id, c.english), id + " failed " + c.message);
    EXPECT_EQ(lib_->calls_of("orv_runtime_call", "start").size(), 0u);
    // The user's file is kept as it was.
    std::ifstream kept(profile() / "preferences.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.preferences);
  }
  // With the terms accepted and the calibration inside the profile the start runs.
  std::ofstream(profile() / "preferences.json", std::ios::trunc) << accepted;
  write_active_calibration();
  remote_start("c-ok");
}

// Regression: a remote start refused by the calibration's checks answered the web game with the
// bare code ("REFERENCE_OR_LENS_NOT_SUPPORTED", "REFERENCE_CHANGED_AFTER_REVIEW"); it now says in
// the interface's language what is wrong and what to do.
TEST_F(RemoteBoard, AStartRefusedByTheCalibrationChecksSaysWhyInPlainWords) {
  start();
  std::ofstream(profile() / "preferences.json", std::ios::trunc) << R"({"legal_accepted_version":"2026-10-01"})";
  const fs::path folder = profile() / "calibrations" / "saved";
  fs::create_directories(folder);
  Json references = Json::array();
  for (int i = 1; i <= 3; ++i) {
    const fs::path picture = folder / ("CAM_" + std::to_string(i) + ".png");
    std::ofstream(picture) << "picture " << i;
    references.push_back(picture.string());
  }
  const Json reviewed = {{"reference_review", "CONFIRMED_EMPTY"}, {"lens_pipeline", "RAW"}, {"fourcc", "MJPG"}};
  Json unreviewed = reviewed;
  unreviewed.erase("reference_review");
  Json changed = reviewed;
  changed["references"] = references;
  changed["reference_sha256"] = Json::array({std::string(64, '0'), std::string(64, '0'), std::string(64, '0')});
  const struct {
    const char* name;
    Json config;
    bool english;
    std::string message;
  } cases[] = {
      {"not confirmed empty", unreviewed, false,
       "Die Leerbilder der Kalibrierung sind nicht als leer bestätigt oder ihr Linsenprofil wird nicht unterstützt. "
       "Bitte unter Einrichten neu kalibrieren oder nach dem Import die Leerbilder bestätigen."},
      {"not confirmed empty, English", unreviewed, true,
       "The calibration's empty-board pictures are not confirmed as empty, or its lens profile is not supported. "
       "Please calibrate again under Set up, or confirm the empty-board pictures after the import."},
      {"changed after the review", changed, false,
       "Ein Leerbild wurde geändert, nachdem es als leer bestätigt wurde. Bitte unter Einrichten neu kalibrieren "
       "oder die Kalibrierung erneut importieren und die Leerbilder bestätigen."},
      {"changed after the review, English", changed, true,
       "An empty-board picture was changed after it was confirmed as empty. Please calibrate again under Set up, or "
       "import the calibration again and confirm its empty-board pictures."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path config = folder / "native-config.json";
    std::ofstream(config, std::ios::trunc) << c.config.dump();
    ASSERT_TRUE(preferences::write_active_config(data_, "42", config.string()).ok());
    const std::string id = "r-" + std::to_string(++n);
    EXPECT_EQ(remote_start_result(id, c.english), id + " failed " + c.message);
  }
  EXPECT_EQ(runtime_calls("start"), 0u);
}

// The web game's reset and calibrate while the journal holds a visit whose dart is still in the
// board: neither takes a new reference, and each says why; once the board reads empty the
// calibrate goes ahead. Neither takes the board with the dart in it as the empty board.
TEST_F(RemoteBoard, ResetAndCalibrateTakeNoReferenceWithTheVisitsDartsInTheBoard) {
  Json darts_in = {{"reply", {{"status", "DARTS_IN_BOARD"}}}, {"times", 2}};
  start({{"check_darts", Json::array({darts_in, {{"reply", {{"status", "BOARD_EMPTY"}}}}})},
         {"quick_snapshot", Json::array({{{"reply", {{"status", "WAIT_CAMERA_FRAMES"}}}, {"times", 100000}}})}});
  auto status = client_->request({{"command", "cloud_status"}});
  ASSERT_TRUE(status.ok());
  {
    auto events = journal::open((data_ / "events.sqlite").string(), core::system_clock());
    ASSERT_TRUE(events.ok()) << events.error().full();
    const Json entry = {{"id", 1}, {"event", 1}, {"round", 1}, {"field", {{"selected_field", "T20"}}},
                        {"board_xy_nominal_mm", {0.0, 99.0}}, {"contact_position_valid", true}};
    core::Result<Json> data = cloud::throw_payload(entry, "old-run:1:1");
    ASSERT_TRUE(data.ok()) << data.error().full();
    ASSERT_TRUE(journal::record_event(*events, journal::testing::delivered("orv.throw", "old-run:1:1", 1, "1001",
                                                                           Json::array({1, 1, 1, 0}), *data, "42",
                                                                           (*status)["board_id"].get<std::string>()))
                    .ok());
    ASSERT_TRUE(events->db().exec("UPDATE events SET receipt='applied'").ok());
  }
  remote_start("s-1");
  const std::string refused = std::string(" failed ") + kDartsStillInBoard;
  for (const auto& [type, id] : {std::pair<std::string, std::string>{"engine_reset", "r-1"}, {"engine_calibrate", "c-1"}}) {
    SCOPED_TRACE(type);
    const std::size_t before = results().size();
    send(type, id);
    EXPECT_EQ(wait_final(id, before).back(), id + refused);
  }
  EXPECT_EQ(runtime_calls("reset_reference"), 0u);
  EXPECT_EQ(runtime_calls("quick_snapshot"), 0u);
  const auto checked = lib_->calls_of("orv_runtime_call", "check_darts");
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0]["request"]["darts"], Json::array({Json::array({0.0, 99.0})}));
  send("engine_calibrate", "c-2");
  EXPECT_TRUE(eventually([&] { return runtime_calls("quick_snapshot") > 0; }));
}

}  // namespace
}  // namespace orv::service
