// The command dispatcher, command kind by command kind: the request(s) each makes of the service
// (as a scripted service logs them), its status text or error, the root properties its result
// writes and the follow-up commands it queues; then the gates: nobody signed in, no service, a
// service that has ended (busy), and the board running. Library calls go to the scripted stand-in.
#include "ui_controller/dispatcher.h"
#include "ui_controller/command_arms.h"
#include "ui_controller/status_updates.h"

#include "core/ids.h"
#include "localization/localization.h"
#include "migration/import.h"
#include "preferences/preferences.h"
#include "service/calibration_commands.h"
#include "service/reference_guard.h"
#include "scripted_service.h"
#include "support/standin.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
using testing::Expected;
using testing::ScriptedService;
using Answer = ScriptedService::Answer;
namespace fs = std::filesystem;

const Json kDevices = {{"status", "OK"},
                       {"devices",
                        {{{"dshow_index", 0}, {"name", "Cam A"}, {"device_path", "/dev/v4l/by-path/a"}},
                         {{"dshow_index", 1}, {"name", "Cam B"}, {"device_path", "/dev/v4l/by-path/b"}},
                         {{"dshow_index", 2}, {"name", "Cam C"}, {"device_path", "/dev/v4l/by-path/c"}}}}};
const Json kModes = {{"status", "OK"},
                     {"modes",
                      {{{"width", 1280}, {"height", 720}, {"fourcc", "MJPG"}, {"fps", 30}},
                       {{"width", 1920}, {"height", 1080}, {"fourcc", "MJPG"}, {"fps", 30}}}}};
const Json kBindings = Json::array({"path=/dev/v4l/by-path/a", "path=/dev/v4l/by-path/b", "path=/dev/v4l/by-path/c"});

// One dispatch against a fresh worker state, a scripted service and a recording window.
class Bench : public testing::WorkerFixture {
 public:
  explicit Bench(const fs::path& library) : library_(library) {
    env.library_path = [this]() -> core::Result<fs::path> { return library_; };
    env.launch = [this](const std::string& target, const LaunchFailed&) {
      launched.push_back(target);
      return core::Status();
    };
    env.start_service = [this] {
      ++service_starts;
      return service.start(data.path());
    };
    auto client = service.start(data.path());
    if (client.ok()) context.service.emplace(std::move(client).value());
    context.signed_in = true;
    context.account_id = "42";
    context.profile_root = (data.path() / "profile").string();
  }

  core::Result<std::string> dispatch(UiCommand command) {
    const std::size_t before = service.requests().size();
    core::Result<std::string> result = dispatch_ui_command(std::move(command), context, env);
    std::vector<Json> all = service.requests();
    sent.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    shown();
    return result;
  }
  std::vector<std::size_t> queued() const {
    std::vector<std::size_t> kinds;
    for (const UiCommand& c : context.pending_commands) kinds.push_back(c.index());
    return kinds;
  }
  // Three empty-board pictures and a calibration using them, in the account's profile.
  fs::path write_calibration(const std::string& name, Json extra = Json::object()) {
    const fs::path folder = fs::path(context.profile_root) / "calibrations" / name;
    Json references = Json::array(), hashes = Json::array();
    for (int c = 1; c <= 3; ++c) {
      const std::string bytes = "\x89PNG picture " + std::to_string(c);
      data.write(folder / ("CAM_" + std::to_string(c) + ".png"), bytes);
      references.push_back("CAM_" + std::to_string(c) + ".png");
      hashes.push_back(core::sha256_hex(bytes));
    }
    Json config = {{"width", 1280},          {"height", 960},         {"references", references},
                   {"reference_sha256", hashes}, {"reference_review", "CONFIRMED_EMPTY"}, {"lens_pipeline", "RAW"}};
    config.update(extra);
    return data.write(folder / "native-config.json", core::json::write_compact(config));
  }

  testing::TempFolder data{"orv-ui-dispatch"};
  std::map<std::string, Answer> answers;
  ScriptedService service{[this](const Json& request) {
    auto found = answers.find(service::request_command(request));
    return found == answers.end() ? Answer{} : found->second;
  }};
  std::vector<Json> sent;
  std::vector<std::string> launched;
  int service_starts = 0;

 private:
  fs::path library_;
};

std::size_t kind(UiCommand c) { return c.index(); }

// What a saved calibration needs besides its pictures to be shown on the tiles.
const Json kViewable = {{"calibrations", Json::array({Json::array({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                                                       Json::array({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
                                                       Json::array({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})})}};

struct Case {
  std::string name;
  UiCommand command;
  std::function<void(Bench&)> prepare{};
  std::vector<Json> requests{};  // in order; each holds the keys the request must carry
  std::string outcome{};         // the status text; "!" and the error text; "~" and the text's start
  Expected properties{};         // some of the root properties afterwards
  std::vector<std::size_t> queued{};
  std::function<void(Bench&)> check{};
};

void expect_row(const Case& row, Bench& bench, const core::Result<std::string>& result) {
  SCOPED_TRACE(row.name);
  if (row.outcome.rfind("!", 0) == 0) {
    ASSERT_FALSE(result.ok()) << *result;
    EXPECT_EQ(result.error().full(), row.outcome.substr(1));
  } else {
    ASSERT_TRUE(result.ok()) << result.error().full();
    if (row.outcome.rfind("~", 0) == 0) {
      EXPECT_EQ(result->rfind(row.outcome.substr(1), 0), 0u) << *result;
    } else {
      EXPECT_EQ(*result, row.outcome);
    }
  }
  ASSERT_EQ(bench.sent.size(), row.requests.size()) << [&] {
    std::string names;
    for (const Json& r : bench.sent) names += r["command"].get<std::string>() + " ";
    return names;
  }();
  for (std::size_t i = 0; i < row.requests.size(); ++i) {
    for (const auto& [key, value] : row.requests[i].items()) {
      EXPECT_EQ(bench.sent[i][key], value) << "request " << i << " key " << key;
    }
  }
  for (const auto& [name, value] : row.properties) {
    EXPECT_TRUE(testing::same_value(bench.window->view.get(name), value))
        << name << " is " << testing::describe(bench.window->view.get(name)) << ", expected " << testing::describe(value);
  }
  EXPECT_EQ(bench.queued(), row.queued);
  if (row.check) row.check(bench);
}

class UiDispatch : public ::testing::Test {
 protected:
  void run_rows(const std::vector<Case>& rows) {
    for (const Case& row : rows) {
      Bench bench(standin_.path());
      if (row.prepare) row.prepare(bench);
      core::Result<std::string> result = bench.dispatch(row.command);
      expect_row(row, bench, result);
    }
  }
  testing::StandinLibrary standin_{Json{{"enumerate", kDevices}, {"modes", kModes}}};
};

TEST_F(UiDispatch, BoardControlAndCaptureReview) {
  run_rows({
      {"StopBoard clears the queue and the automatic start a saved calibration left",
       command::StopBoard{},
       [](Bench& b) {
         b.context.board_running = true;
         b.context.preview_mode = true;
         b.context.auto_start_pending = true;
         b.context.pending_commands.push_back(command::CalibrateCamera{0});
       },
       {{{"command", "stop"}}},
       "Kameras gestoppt",
       {{"preview_only", false}, {"calibration_running", false}},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.board_running);
         EXPECT_FALSE(b.context.auto_start_pending);
       }},
      {"StopBoard without a service", command::StopBoard{}, [](Bench& b) { b.context.service.reset(); }, {},
       "Kameras gestoppt"},
      {"RestartBoard",
       command::RestartBoard{},
       [](Bench& b) { b.context.last_status_texts = {"x", "y"}; },
       {{{"command", "restart"}}},
       "Neustart · aktuelles Leerbild wird geprüft. Bitte Pfeile entfernen.",
       {{"recognition_ready", false}},
       {},
       [](Bench& b) {
         EXPECT_TRUE(b.context.board_running);
         EXPECT_EQ(b.context.last_status_texts.live, "");
       }},
      {"RestartBoard without a service", command::RestartBoard{}, [](Bench& b) { b.context.service.reset(); }, {},
       "!Board zuerst starten"},
      {"ResetReference",
       command::ResetReference{},
       [](Bench& b) { b.context.last_poll_result = {{"entries", Json::array()}}; },
       {{{"command", "reset_reference"}, {"user_requested", true}}},
       "Reset · aktuelle Kamerabilder werden als neue Referenz übernommen",
       {{"recognition_ready", false}},
       {},
       [](Bench& b) { EXPECT_TRUE(b.context.last_poll_result.is_null()); }},
      {"ResetAll",
       command::ResetAll{},
       [](Bench& b) {
         b.context.board_running = true;
         b.context.active_config_path = "/p/native-config.json";
         b.window->view.set("page", 4);
       },
       {{{"command", "reset_all"}}},
       "Alles zurückgesetzt · bitte das Board neu einrichten",
       {{"page", 0}, {"config_path", std::string()}, {"board_running", false}},
       {},
       [](Bench& b) {
         EXPECT_TRUE(b.context.camera_search_pending);
         EXPECT_TRUE(b.context.auto_start_check_pending);
         EXPECT_EQ(b.context.active_config_path, "");
       }},
      {"SaveStartBehaviour without automatic start",
       command::SaveStartBehaviour{false, true},
       [](Bench& b) { b.context.auto_start_pending = true; },
       {{{"command", "workflow_save"}, {"auto_start", false}, {"local_test", true}}},
       "Startverhalten gespeichert",
       {{"auto_start_board", false}, {"local_test", true}},
       {},
       [](Bench& b) { EXPECT_FALSE(b.context.auto_start_pending); }},
      {"SaveStartBehaviour refused puts the switches back",
       command::SaveStartBehaviour{false, true},
       [](Bench& b) {
         b.answers["workflow_save"] = {Json::object(), "Speichern fehlgeschlagen"};
         b.window->view.set("auto_start_board", false);  // the screen moved it at once
       },
       {{{"command", "workflow_save"}}},
       "!Speichern fehlgeschlagen",
       {{"auto_start_board", true}, {"local_test", false}}},
      {"ReviewCapture",
       command::ReviewCapture{"k-7", "discard"},
       {},
       {{{"command", "transport_review"}, {"key", "k-7"}, {"action", "discard"}}},
       "Aufnahme geprüft"},
  });
}

// The answer to the interrupted visit's question in words: taken as given, the station's notice
// says in a sentence whether the visit goes on or was ended; else the note line says what
// happened instead. Before, "in_board" after the game had ended the turn read "geht weiter", an
// answer the station no longer needed showed the bare INTERRUPTED_VISIT_NONE, and a taken answer
// only took the banner away.
TEST_F(UiDispatch, TheAnswerToTheInterruptedVisitSaysWhatBecameOfIt) {
  struct Outcome {
    const char* outcome;
    const char* action;
    const char* text;
    bool note;
  };
  const Outcome outcomes[] = {
      {"goes_on", "in_board",
       "Die Pfeile stecken noch: Die unterbrochene Aufnahme geht im selben Zug weiter, die nächsten Würfe zählen dazu.",
       false},
      {"ended", "empty",
       "Das Board ist leer: Die unterbrochene Aufnahme ist beendet, der nächste Wurf beginnt einen neuen Zug.", false},
      {"ended_by_game", "in_board", "Das Spiel hat den Zug inzwischen beendet · der nächste Wurf beginnt einen neuen Zug",
       true},
      {"still_checking", "empty", "Antwort nicht übernommen: Die Station prüft das Board noch selbst.", true},
      {"already_decided", "in_board", "Antwort nicht übernommen: Die Station hat bereits selbst entschieden.", true},
  };
  std::vector<Case> rows;
  for (const Outcome& o : outcomes) {
    rows.push_back({std::string("AnswerInterruptedVisit ") + o.outcome,
                    command::AnswerInterruptedVisit{o.action},
                    [o](Bench& b) {
                      b.answers["interrupted_visit"] = {{{"outcome", o.outcome}, {"interrupted_visit", nullptr}}};
                      b.window->view.set("interrupted_visit_text", std::string("Vor der Unterbrechung: …"));
                    },
                    {{{"command", "interrupted_visit"}, {"action", o.action}}},
                    o.text,
                    o.note ? Expected{{"interrupted_visit_text", std::string()}, {"play_note_text", std::string(o.text)}}
                           : Expected{{"interrupted_visit_text", std::string()}, {"play_note_text", std::string()},
                                      {"station_notice_text", std::string(o.text)}}});
  }
  run_rows(rows);
}

TEST_F(UiDispatch, StartBoardChecksTheConfigurationBeforeAnything) {
  struct Case {
    const char* what;
    Json extra;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"references not confirmed", {{"reference_review", "confirmed_empty"}},
       "Die gespeicherten Referenzen sind nicht als leer bestätigt."},
      {"lens pipeline in lower case", {{"lens_pipeline", "raw"}}, "Dieses Linsenprofil ist nicht unterstützt."},
      {"no lens pipeline", {{"lens_pipeline", nullptr}}, "Dieses Linsenprofil ist nicht unterstützt."},
      {"references missing", {{"references", nullptr}}, "Referenzen fehlen"},
      {"a reference that is not a text", {{"references", {"CAM_1.png", 3, "CAM_3.png"}}}, "Ungültiger Referenzpfad"},
  };
  for (const Case& c : cases) {
    Bench bench(standin_.path());
    const fs::path config = bench.write_calibration("one", c.extra);
    bench.context.auto_start_pending = true;
    const core::Result<std::string> result = bench.dispatch(command::StartBoard{config.string(), false});
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().text(), c.error) << c.what;
    EXPECT_TRUE(bench.sent.empty()) << c.what;
    EXPECT_FALSE(bench.context.auto_start_pending) << "cleared before any check";
  }
  Bench bench(standin_.path());
  const fs::path config = bench.write_calibration("one", {{"references", Json::array()}, {"width", "x"}});
  ASSERT_TRUE(bench.dispatch(command::StartBoard{config.string(), false}).ok()) << "no references pass";
  EXPECT_EQ(bench.sent[0]["config"]["references"], Json::array());
  EXPECT_EQ(bench.context.preview_size, (PreviewSize{320, 180})) << "no size: the usual quarter";
  EXPECT_FALSE(bench.dispatch(command::StartBoard{(bench.data.path() / "none.json").string(), false}).ok());
}

TEST_F(UiDispatch, StartBoardSendsTheConfigurationWithAbsoluteReferences) {
  Bench bench(standin_.path());
  const fs::path config = bench.write_calibration("one");
  // The path goes through a link: the relative references belong to the canonical folder.
  fs::create_directory_symlink(config.parent_path(), bench.data.path() / "link");
  bench.answers["start"] = {{{"status", "CAPTURE_STARTED"}}};
  bench.context.auto_start_pending = true;
  bench.context.last_poll_result = {{"entries", Json::array()}};
  bench.context.cloud_darts = Json::array();
  bench.context.last_status_texts = {"a", "b"};
  // The round of the run before, still on the cards.
  bench.window->view.set("dart_1_label", std::string("T20"));
  bench.window->view.set("dart_1_status", std::string("Wartet auf Cloud"));
  bench.window->view.set("round_points", 60);
  const core::Result<std::string> started =
      bench.dispatch(command::StartBoard{(bench.data.path() / "link" / "native-config.json").string(), true});
  ASSERT_TRUE(started.ok()) << started.error().full();
  EXPECT_EQ(*started, R"({"status":"CAPTURE_STARTED"})");
  ASSERT_EQ(bench.sent.size(), 1u);
  EXPECT_EQ(bench.sent[0]["command"], "start");
  EXPECT_EQ(bench.sent[0]["local_test"], true);
  EXPECT_EQ(bench.sent[0]["config"]["references"][0], (fs::canonical(config.parent_path()) / "CAM_1.png").string());
  EXPECT_EQ(bench.sent[0]["config"]["lens_pipeline"], "RAW");
  EXPECT_EQ(bench.context.preview_size, (PreviewSize{320, 240}));
  EXPECT_TRUE(bench.context.board_running);
  EXPECT_FALSE(bench.context.preview_mode);
  EXPECT_FALSE(bench.context.auto_start_pending);
  EXPECT_TRUE(bench.context.last_poll_result.is_null());
  EXPECT_TRUE(bench.context.cloud_darts.is_null());
  EXPECT_EQ(bench.context.last_status_texts.live, "");
  EXPECT_DOUBLE_EQ(bench.window->view.real("camera_aspect"), 1280.0 / 960.0);
  EXPECT_FALSE(bench.window->view.flag("preview_only"));
  // A new run's round starts empty: the old dart no longer waits for a confirmation that never comes.
  EXPECT_EQ(bench.window->view.text("dart_1_label"), "—");
  EXPECT_EQ(bench.window->view.text("dart_1_status"), "");
  EXPECT_EQ(bench.window->view.number("round_points"), 0);
}

// A refused "Reset · neue Referenz" goes with a new start of the board: the lines that still show
// it are emptied (before, a start put "Kalibrierung gespeichert · Board läuft." on the set-up
// pages' lines that showed it); a start the service refuses leaves it.
TEST_F(UiDispatch, ANewStartWithdrawsARefusedReset) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "refused");
    Bench bench(standin_.path());
    const fs::path config = bench.write_calibration("one");
    bench.answers["reset_reference"] = {Json::object(), std::string(service::kReferenceBoardMoving)};
    bench.context.board_running = true;
    const core::Result<std::string> reset = bench.dispatch(command::ResetReference{});
    ASSERT_FALSE(reset.ok());
    bench.context.shown_failure = reset.error().full();  // as the worker keeps it
    ui_status::command_finished(bench.window->view, {reset, false, true, false, false, false});
    ASSERT_EQ(bench.window->view.text("camera_message"), service::kReferenceBoardMoving);
    bench.answers["start"] = started ? Answer{{{"status", "CAPTURE_STARTED"}}} : Answer{Json::object(), std::string("START_REFUSED")};
    (void)bench.dispatch(command::StartBoard{config.string(), false});
    for (const char* line : {"play_note_text", "play_status_text", "engine_detail_text", "camera_message",
                             "calibration_message"}) {
      EXPECT_EQ(bench.window->view.text(line) == service::kReferenceBoardMoving, !started) << line;
    }
    EXPECT_NE(bench.window->view.text("camera_message"), "Kalibrierung gespeichert · Board läuft.");
    EXPECT_EQ(bench.context.reference_refusal.has_value(), !started);
  }
}

// The board starts on the cameras its calibration was made with. A tile's drop-down changed since
// (Kamera 02 set to the first camera) goes back to the camera that runs, and the camera page says
// why; choices that are what runs stay as they are. Before, the list kept showing the choice while
// the board ran on the saved camera.
TEST_F(UiDispatch, StartBoardShowsTheCamerasItRunsOn) {
  struct Tiles {
    const char* what;
    std::array<int, 3> before;
    std::array<int, 3> after;
    const char* message;
  };
  const char* kKept = "Gespeicherte Kameras und Einstellungen geladen.";
  const std::vector<Tiles> cases = {
      {"Kamera 02 set to the first camera", {1, 1, 3}, {1, 2, 3},
       "Kamerawahl nicht übernommen: Das Board läuft mit den gespeicherten Kameras, für die es kalibriert ist "
       "(Kamera 2). Eine andere Kamera: Board stoppen, wählen und mit »Board kalibrieren« neu einrichten."},
      {"two tiles swapped", {2, 1, 3}, {1, 2, 3},
       "Kamerawahl nicht übernommen: Das Board läuft mit den gespeicherten Kameras, für die es kalibriert ist "
       "(Kamera 1, 2). Eine andere Kamera: Board stoppen, wählen und mit »Board kalibrieren« neu einrichten."},
      {"the saved cameras", {1, 2, 3}, {1, 2, 3}, kKept},
  };
  for (const Tiles& c : cases) {
    Bench bench(standin_.path());
    bench.context.camera_devices = kDevices;
    const fs::path config = bench.write_calibration("one", {{"device_bindings", kBindings}});
    bench.answers["start"] = {{{"status", "CAPTURE_STARTED"}}};
    bench.window->view.set("camera_message", std::string(kKept));
    for (int slot = 0; slot < 3; ++slot) {
      bench.window->view.set("camera_choice_" + std::to_string(slot + 1), c.before[static_cast<std::size_t>(slot)]);
    }
    ASSERT_TRUE(bench.dispatch(command::StartBoard{config.string(), false}).ok()) << c.what;
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(bench.window->view.number("camera_choice_" + std::to_string(slot + 1)),
                c.after[static_cast<std::size_t>(slot)])
          << c.what << ": Kamera " << slot + 1;
    }
    EXPECT_EQ(bench.window->view.text("camera_message"), c.message) << c.what;
    EXPECT_EQ(localization::tr_for(true, bench.window->view.text("camera_message")).find("Kamera"), std::string::npos)
        << c.what << ": in English too";
    ASSERT_EQ(bench.context.selected_devices.size(), 3u);
    EXPECT_EQ(bench.context.selected_devices[1]["name"], "Cam B") << "the worker's choice is what runs";
  }
}

TEST_F(UiDispatch, CameraSearchSelectionModesAndPreview) {
  const Json saved = {{"device_bindings", kBindings}, {"width", 1280}, {"height", 720}, {"fps", 30},
                      {"fourcc", "MJPG"},             {"camera_rotations", {0, 180, 0}}};
  auto with_devices = [](Bench& b) {
    b.context.camera_devices = kDevices;
    b.context.selected_devices = kDevices["devices"];
    b.context.camera_modes = {kModes["modes"][0], kModes["modes"][1]};
  };
  run_rows({
      {"SearchCameras with a saved selection",
       command::SearchCameras{},
       [&](Bench& b) {
         b.answers["preferences_load"] = {{{"profile_root", b.context.profile_root},
                                           {"cameras", saved},
                                           {"active_config", "/p/native-config.json"},
                                           {"settle_ms", 150},
                                           {"auto_start", true}}};
       },
       {{{"command", "preferences_load"}}},
       "~Kamera-Inventar: {\"devices\":",
       {{"settle_ms", 200},
        {"consent_required", true},
        {"consent_share_calibration", false},
        {"needs_setup", false},
        {"camera_device_labels", StringList{"Kamera auswählen …", "0 · Cam A", "1 · Cam B", "2 · Cam C"}},
        {"camera_choice_1", 1},
        {"camera_choice_2", 2},
        {"camera_choice_3", 3},
        {"camera_2_rotation", 180},
        {"config_path", std::string("/p/native-config.json")},
        {"camera_selection_saved", true},
        {"camera_message", std::string("Gespeicherte Kameras und Einstellungen geladen.")},
        {"resolution_labels", StringList{"1280 × 720", "1920 × 1080"}},
        {"frame_rate_labels", StringList{"20 FPS · MJPG", "25 FPS · MJPG", "30 FPS · MJPG"}},
        {"selected_frame_rate", 2},
        {"selected_camera_mode", 2}},
       {},
       [](Bench& b) {
         EXPECT_EQ(b.context.selected_devices.size(), 3u);
         EXPECT_FALSE(b.context.local_test);
         EXPECT_TRUE(b.window->view.handlers.count("choose_resolution"));
       }},
      {"SearchCameras after a sign-in without a calibration after the camera reset",
       command::SearchCameras{},
       [&](Bench& b) {
         b.context.auto_start_check_pending = true;
         b.answers["preferences_load"] = {{{"profile_root", b.context.profile_root},
                                           {"camera_reset_generation", "camera-setup-2026-10-16-v1"},
                                           {"legal_accepted_version", preferences::kLegalVersion}}};
       },
       {{{"command", "preferences_load"}}},
       "~Kamera-Inventar: ",
       {{"needs_setup", true},
        {"setup_wizard_active", true},
        {"setup_wizard_step", 0},
        {"page", 8},
        {"consent_required", false},
        {"camera_choice_1", 0},
        {"camera_selection_saved", false},
        {"resolution_labels", StringList{"Kein gemeinsamer Kameramodus ab 640 × 480"}},
        {"camera_message", std::string("Kameraeinrichtung nach dem Update zurückgesetzt. Bitte die drei Kameras neu "
                                       "auswählen und einmal kalibrieren. Anmeldung und ausstehende Würfe bleiben "
                                       "erhalten.")}},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.auto_start_check_pending);
         EXPECT_FALSE(b.context.auto_start_pending) << "nothing to start";
       }},
      {"SearchCameras decides the automatic start after a service restart by the board it resumes",
       command::SearchCameras{},
       [&](Bench& b) {
         b.context.auto_start_check_pending = true;
         b.context.resume_after_restart = true;
         b.context.resume_board = true;
         b.answers["preferences_load"] = {
             {{"active_config", "/p/native-config.json"}, {"auto_start", false}, {"cameras", saved}}};
       },
       {{{"command", "preferences_load"}}},
       "~Kamera-Inventar: ",
       {},
       {},
       [](Bench& b) {
         EXPECT_TRUE(b.context.auto_start_pending);
         EXPECT_FALSE(b.context.resume_after_restart);
       }},
      {"SelectCameras stops the preview first",
       command::SelectCameras{3, 1, 2},
       [&](Bench& b) {
         b.context.camera_devices = kDevices;
         b.context.board_running = b.context.preview_mode = true;
         b.context.camera_selection = saved;
       },
       {{{"command", "stop"}}},
       "Kameramodi bereit",
       {{"camera_selection_saved", true},
        {"camera_mode_labels",
         StringList{"1280 × 720 · 20 FPS · MJPG", "1280 × 720 · 25 FPS · MJPG", "1280 × 720 · 30 FPS · MJPG",
                    "1920 × 1080 · 20 FPS · MJPG", "1920 × 1080 · 25 FPS · MJPG", "1920 × 1080 · 30 FPS · MJPG"}},
        {"selected_camera_mode", 2},
        {"camera_message",
         std::string("Gemeinsame Kameramodi gelesen. Wähle Auflösung und FPS und starte die Vorschau.")}},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.board_running);
         EXPECT_EQ(b.context.selected_devices[0]["name"], "Cam C");
       }},
      {"SelectCameras with a camera twice", command::SelectCameras{1, 1, 2},
       [&](Bench& b) { b.context.camera_devices = kDevices; }, {}, "!Jeder Kameraplatz benötigt eine andere Kamera"},
      {"SaveCameraSetup",
       command::SaveCameraSetup{1},
       with_devices,
       {{{"command", "preferences_save"}}},
       "Kameraeinstellungen gespeichert",
       {{"config_path", std::string()}, {"camera_message", std::string("Kameras, Auflösung und FPS gespeichert.")}},
       {},
       [](Bench& b) {
         EXPECT_EQ(b.sent[0]["config"]["width"], 1920);
         EXPECT_EQ(b.sent[0]["config"]["devices"], Json::array({"0", "1", "2"}));
         EXPECT_EQ(b.sent[0]["config"]["backend"], 700);
       }},
      {"SaveCameraSetup without modes", command::SaveCameraSetup{0}, {}, {}, "!Bitte zuerst Kameraformate laden"},
      {"RotateCamera during the preview",
       command::RotateCamera{1, 0},
       [&](Bench& b) {
         with_devices(b);
         b.context.board_running = b.context.preview_mode = true;
         b.answers["preferences_save"] = {{{"cameras", saved}, {"active_config", ""}}};
       },
       {{{"command", "stop"}}, {{"command", "preferences_save"}}},
       "Kamera 2: 180° gespeichert · bitte neu kalibrieren",
       {{"camera_2_rotation", 180},
        {"config_path", std::string()},
        {"camera_message", std::string("Drehung gespeichert. Vorschau prüfen und Board neu kalibrieren.")}},
       {kind(command::StartPreview{})},
       [](Bench& b) { EXPECT_EQ(b.sent[1]["config"]["camera_rotations"], Json::array({0, 180, 0})); }},
      // Regression: a turn back that brought the set-aside calibration back still asked to recalibrate.
      {"RotateCamera back to the calibrated turn",
       command::RotateCamera{1, 0},
       [&](Bench& b) {
         with_devices(b);
         b.answers["preferences_save"] = {{{"cameras", saved}, {"active_config", "/p/n.json"}}};
       },
       {{{"command", "preferences_save"}}},
       "Kamera 2: 180° gespeichert · Kalibrierung wieder aktiv",
       {{"config_path", std::string("/p/n.json")},
        {"camera_message", std::string("Drehung gespeichert. Die Kalibrierung dieser Kameras ist wieder aktiv.")}}},
      {"RotateCamera while the board scores", command::RotateCamera{0, 0},
       [](Bench& b) { b.context.board_running = true; }, {}, "!Board zuerst stoppen"},
      {"RotateCamera of a fourth camera", command::RotateCamera{3, 0}, {}, {}, "!Kamera ungültig"},
      {"StartPreview",
       command::StartPreview{0},
       [&](Bench& b) {
         with_devices(b);
         b.context.calibrate_all_armed = true;
         b.answers["preferences_save"] = {{{"cameras", saved}, {"active_config", "/p/n.json"}}};
         b.window->view.set("setup_wizard_active", true);
       },
       {{{"command", "preferences_save"}}, {{"command", "preview_start"}}},
       "Kameravorschau aktiv · keine Wertung",
       {{"config_path", std::string("/p/n.json")},
        {"preview_only", true},
        {"board_empty_confirmed", true},
        {"camera_aspect", 320.0 / 180.0},
        {"camera_message", std::string("Vorschau aktiv. Hier werden noch keine Würfe gezählt.")}},
       {},
       [](Bench& b) {
         EXPECT_TRUE(b.context.board_running && b.context.preview_mode);
         EXPECT_EQ(b.context.calibrate_all_due, b.clock.now() + 12s);
       }},
      {"StartPreview while the board scores", command::StartPreview{0},
       [](Bench& b) { b.context.board_running = true; }, {}, "!Kameras zuerst stoppen"},
      {"ChangeResolution",
       command::ChangeResolution{1},
       [](Bench& b) { b.context.board_running = true; },
       {{{"command", "stop"}}},
       "Auflösung geändert · Kameras starten neu und kalibrieren automatisch",
       {{"page", 5}, {"setup_wizard_active", true}, {"setup_wizard_step", 2}, {"calibration_stage", 0}},
       {kind(command::StartPreview{})},
       [](Bench& b) { EXPECT_TRUE(b.context.calibrate_all_armed); }},
      {"PrepareSetupCameras uses a running preview",
       command::PrepareSetupCameras{0},
       [](Bench& b) { b.context.board_running = b.context.preview_mode = true; },
       {},
       "Einrichtung: Kameras werden vorbereitet",
       {{"page", 5}, {"setup_wizard_step", 2}, {"board_empty_confirmed", true}},
       {},
       [](Bench& b) { EXPECT_TRUE(b.context.calibrate_all_armed); }},
      {"ApplyCameraConfig turns the upside-down cameras",
       command::ApplyCameraConfig{},
       [&](Bench& b) {
         b.context.camera_selection = saved;
         b.context.upside_down = {true, false, true};
         b.context.board_running = true;
         b.answers["preferences_save"] = {{{"cameras", saved}, {"active_config", "/p/n.json"}}};
       },
       {{{"command", "stop"}}, {{"command", "preferences_save"}}, {{"command", "preview_start"}}},
       "Kamera 1, Kamera 3 stand auf dem Kopf · automatisch um 180° gedreht und gespeichert · Kalibrierung läuft neu …",
       {{"camera_1_rotation", 180}, {"camera_3_rotation", 180}, {"preview_only", true}},
       {},
       [](Bench& b) {
         EXPECT_EQ(b.sent[1]["config"]["camera_rotations"], Json::array({180, 180, 180}));
         EXPECT_TRUE(b.context.calibrate_all_armed);
       }},
      {"SetPreviewCamera",
       command::SetPreviewCamera{2},
       [](Bench& b) { b.context.preview_frozen = true; },
       {},
       "Kameraansicht geändert",
       {{"preview_text", std::string("Livebild wird geladen …")}, {"preview_image_ready", false}},
       {},
       [](Bench& b) {
         EXPECT_EQ(b.context.preview_camera, 2);
         EXPECT_FALSE(b.context.preview_frozen);
         EXPECT_EQ(b.context.last_preview_fetch, b.clock.now() - 5s);
       }},
      {"HoldPreviewImage", command::HoldPreviewImage{true}, {}, {}, "Kameraansicht geändert", {{"preview_held", true}},
       {}, [](Bench& b) { EXPECT_TRUE(b.context.preview_hold); }},
  });
}

// Regression: every selection was built without the saved rotations, so a turn was lost at the
// next preview start and a second turn never went back to 0°.
TEST_F(UiDispatch, ACameraTurnIsKeptByEveryPreviewStartAndASecondTurnUndoesIt) {
  Bench bench(standin_.path());
  // The account's preferences file, as the service keeps it.
  bench.service.set_script([&](const Json& request) {
    const std::string command = service::request_command(request);
    Answer answer;
    if (command == "preferences_save") {
      if (core::Status saved = preferences::save_camera_setup(bench.data.path(), "42", request["config"]); !saved.ok()) {
        answer.error = saved.error().full();
        return answer;
      }
    }
    if (command == "preferences_save" || command == "preferences_load") {
      core::Result<Json> loaded = preferences::load_preferences(bench.data.path(), "42");
      if (loaded.ok()) answer.result = *loaded;
      else answer.error = loaded.error().full();
    }
    return answer;
  });
  auto stored = [&] {
    core::Result<Json> loaded = preferences::load_preferences(bench.data.path(), "42");
    return loaded.ok() ? (*loaded)["cameras"]["camera_rotations"] : Json();
  };
  auto started_with = [&]() -> Json {
    for (const Json& sent : bench.sent) {
      if (sent["command"] == "preview_start") return sent["config"]["camera_rotations"];
    }
    return Json();
  };
  // Runs the queued follow-ups (the preview's restart) as the worker does.
  auto follow_ups = [&] {
    std::vector<Json> all;
    while (!bench.context.pending_commands.empty()) {
      UiCommand next = bench.context.pending_commands.front();
      bench.context.pending_commands.erase(bench.context.pending_commands.begin());
      const core::Result<std::string> done = bench.dispatch(next);
      EXPECT_TRUE(done.ok()) << done.error().full();
      all.insert(all.end(), bench.sent.begin(), bench.sent.end());
    }
    bench.sent = all;
  };
  const Json turned = Json::array({180, 0, 0});

  ASSERT_TRUE(bench.dispatch(command::SearchCameras{}).ok());
  ASSERT_TRUE(bench.dispatch(command::SelectCameras{1, 2, 3}).ok());
  const int mode = static_cast<int>(bench.window->view.number("selected_camera_mode"));
  ASSERT_TRUE(bench.dispatch(command::StartPreview{mode}).ok());
  EXPECT_EQ(started_with(), Json::array({0, 0, 0}));

  const core::Result<std::string> first = bench.dispatch(command::RotateCamera{0, mode});
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(*first, "Kamera 1: 180° gespeichert · bitte neu kalibrieren");
  EXPECT_EQ(stored(), turned);
  follow_ups();
  EXPECT_EQ(started_with(), turned) << "the preview restarted after the turn";
  EXPECT_EQ(stored(), turned);
  EXPECT_EQ(bench.window->view.number("camera_1_rotation"), 180);

  // The program starts again: the search finds the turn, the next preview keeps it.
  bench.context.board_running = bench.context.preview_mode = false;
  bench.context.camera_selection = Json();
  bench.context.selected_devices = Json::array();
  bench.context.camera_modes.clear();
  bench.window->view.set("camera_1_rotation", 0);
  ASSERT_TRUE(bench.dispatch(command::SearchCameras{}).ok());
  EXPECT_EQ(bench.window->view.number("camera_1_rotation"), 180);
  ASSERT_TRUE(bench.dispatch(command::StartPreview{mode}).ok());
  EXPECT_EQ(started_with(), turned) << "the preview after a restart";
  EXPECT_EQ(stored(), turned);

  // A new resolution restarts the preview with the same turn.
  ASSERT_TRUE(bench.dispatch(command::ChangeResolution{mode}).ok());
  follow_ups();
  EXPECT_EQ(started_with(), turned) << "the preview after a resolution change";
  EXPECT_EQ(stored(), turned);

  // A second turn of the same camera goes back to 0°.
  const core::Result<std::string> second = bench.dispatch(command::RotateCamera{0, mode});
  ASSERT_TRUE(second.ok()) << second.error().full();
  EXPECT_EQ(*second, "Kamera 1: 0° gespeichert · bitte neu kalibrieren");
  EXPECT_EQ(stored(), Json::array({0, 0, 0}));
  follow_ups();
  EXPECT_EQ(started_with(), Json::array({0, 0, 0}));
  EXPECT_EQ(bench.window->view.number("camera_1_rotation"), 0);
}

TEST_F(UiDispatch, AutomaticAndQuickCalibration) {
  auto references = [](Bench& b) {
    Json paths = Json::array();
    for (int c = 1; c <= 3; ++c) paths.push_back(b.data.write("CAM_" + std::to_string(c) + ".png", "\x89PNG").string());
    return paths;
  };
  run_rows({
      {"CaptureEmptyReferences", command::CaptureEmptyReferences{}, {}, {}, "Leere Referenzbilder werden aufgenommen", {},
       {kind(command::TakeCalibrationSnapshot{}), kind(command::OpenManualEditor{})}},
      {"TakeCalibrationSnapshot for the manual step",
       command::TakeCalibrationSnapshot{true},
       [&](Bench& b) { b.answers["calibration_snapshot"] = {{{"references", references(b)}}}; },
       {{{"command", "calibration_snapshot"}, {"empty_confirmed", true}, {"seed_saved", true}}},
       "Drei unveränderliche Kalibrierungsbilder aufgenommen",
       {{"calibration_running", true},
        {"page", 5},
        {"calibration_message",
         std::string("Leerbilder gespeichert. Vier Punkte je Kamera setzen und die Spinne prüfen.")}},
       {},
       [](Bench& b) { EXPECT_EQ(b.window->view.loaded.size(), 3u); }},
      {"TakeCalibrationSnapshot without a service", command::TakeCalibrationSnapshot{false},
       [](Bench& b) { b.context.service.reset(); }, {}, "!Kameravorschau zuerst starten"},
      {"CalibrateAllCameras in the quick calibration", command::CalibrateAllCameras{},
       [](Bench& b) {
         b.context.quick_calibration_open = true;
         b.context.upside_down = {true, true, true};
       },
       {}, "Drei Kameras werden nacheinander automatisch kalibriert", {},
       {kind(command::TakeCalibrationSnapshot{}), kind(command::CalibrateCamera{}), kind(command::CalibrateCamera{}),
        kind(command::CalibrateCamera{}), kind(command::SaveCalibration{})},
       [](Bench& b) { EXPECT_EQ(b.context.upside_down, (std::array<bool, 3>{})); }},
      {"CalibrateCamera of the third camera upside down queues the rotation fix",
       command::CalibrateCamera{2},
       [](Bench& b) {
         b.context.upside_down = {true, false, false};
         b.context.pending_commands = {command::SaveCalibration{}, command::StopBoard{}};
         b.window->view.set("setup_wizard_active", true);
         b.window->view.set("camera_1_calibrated", true);
         b.window->view.set("camera_2_calibrated", true);
         b.answers["calibrate"] = {{{"calibration", {{"accepted", true}, {"orientation", {{"upside_down", false}}}}}}};
       },
       {{{"command", "calibrate"}, {"camera", 2}}},
       R"({"calibration":{"accepted":true,"orientation":{"upside_down":false}}})",
       {{"camera_3_calibrated", true},
        {"camera_3_result", std::string("Spinne & 20 erkannt")},
        {"calibration_stage", 3},
        {"setup_wizard_step", 3},
        {"calibration_checked", true},
        {"calibration_message",
         std::string("Alle drei Kameras sicher erkannt. Kurz prüfen, dann Speichern & Board starten.")}},
       {kind(command::StopBoard{}), kind(command::ApplyCameraConfig{})},
       [](Bench& b) { EXPECT_TRUE(b.context.rotation_fix_done); }},
      {"MarkTwenty refused with a reason; the upside-down flags stay",
       command::MarkTwenty{0, 0.5F, 0.25F},
       [](Bench& b) {
         b.answers["calibrate"] = {{{"calibration",
                                     {{"accepted", false}, {"orientation_required", true},
                                      {"orientation", {{"upside_down", true}}}, {"rejection", "20 verdeckt"}}}}};
       },
       {{{"command", "calibrate"}, {"camera", 0}, {"x", 0.5}, {"y", 0.25}}},
       "~{\"calibration\":",
       {{"camera_1_calibrated", false},
        {"camera_1_result", std::string("20 nicht sicher · im Bild auf das 20er-Feld des Boards klicken")},
        {"calibration_message", std::string("Kamera 1: 20 verdeckt")},
        {"calibration_stage", 0}},
       {},
       [](Bench& b) { EXPECT_EQ(b.context.upside_down, (std::array<bool, 3>{})); }},
      {"CalibrateCamera answered without a calibration",
       command::CalibrateCamera{1},
       {},
       {{{"command", "calibrate"}, {"camera", 1}}},
       "{}",
       {{"camera_2_result", std::string("Board nicht sicher erkannt")},
        {"calibration_message", std::string("Kamera 2: Qualitätsprüfung fehlgeschlagen")}}},
      {"CalibrateCamera refused with only an error",
       command::CalibrateCamera{0},
       [](Bench& b) { b.answers["calibrate"] = {{{"calibration", {{"accepted", false}, {"error", "Kein Board"}}}}}; },
       {{{"command", "calibrate"}}},
       "~{",
       {{"calibration_message", std::string("Kamera 1: Kein Board")}}},
      {"SaveCalibration",
       command::SaveCalibration{},
       [](Bench& b) {
         b.answers["calibration_save"] = {{{"path", "/p/setup-1/native-config.json"}}};
         b.context.calibration_busy = true;
       },
       {{{"command", "calibration_save"}, {"reviewed", true}, {"automatic", false}}},
       "Kalibrierung gespeichert. Board kann gestartet werden.",
       {{"config_path", std::string("/p/setup-1/native-config.json")}, {"page", 0}, {"needs_setup", false}},
       {},
       [](Bench& b) {
         EXPECT_TRUE(b.context.auto_start_pending);
         EXPECT_EQ(b.context.active_config_path, "/p/setup-1/native-config.json");
         EXPECT_FALSE(b.context.calibration_busy);
         EXPECT_TRUE(b.context.board_running && b.context.preview_mode);
       }},
      {"StartQuickCalibration needs the scoring board", command::StartQuickCalibration{}, {}, {},
       "!Für Schnellkalibrierung zuerst das gespeicherte Board starten."},
      {"StartQuickCalibration",
       command::StartQuickCalibration{},
       [](Bench& b) {
         b.context.board_running = true;
         // What the last attempt left: its results and check are not this one's.
         b.window->view.set("camera_2_result", std::string("Spinne & 20 erkannt"));
         b.window->view.set("calibration_checked", true);
       },
       {},
       "Schnellkalibrierung gestartet · Board leer bestätigt",
       {{"quick_calibration_open", true}, {"quick_calibration_running", true},
        {"camera_2_result", std::string("Livebild")}, {"calibration_checked", false}},
       {},
       [](Bench& b) {
         EXPECT_EQ(b.context.quick_snapshot_due, b.clock.now());
         EXPECT_EQ(b.context.quick_snapshot_deadline, b.clock.now() + 8s);
       }},
      {"TakeQuickSnapshot waits for frames",
       command::TakeQuickSnapshot{},
       [](Bench& b) {
         b.context.quick_snapshot_deadline = b.clock.now() + 1s;
         b.answers["quick_snapshot"] = {{{"status", "WAIT_CAMERA_FRAMES"}}};
       },
       {{{"command", "quick_snapshot"}, {"empty_confirmed", true}}},
       "Board leer bestätigt · warte auf aktuelle Kamerabilder",
       {},
       {},
       [](Bench& b) { EXPECT_EQ(b.context.quick_snapshot_due, b.clock.now() + 100ms); }},
      {"TakeQuickSnapshot waits while the board moves, past the frames' window",
       command::TakeQuickSnapshot{},
       [](Bench& b) {
         b.context.quick_snapshot_deadline = b.clock.now() + 1s;
         b.answers["quick_snapshot"] = {{{"status", "WAIT_BOARD_STILL"}, {"stable_steps", 1}, {"hand", false}}};
       },
       {{{"command", "quick_snapshot"}, {"empty_confirmed", true}}},
       "Vor dem Board bewegt sich etwas · Leerbilder erst, wenn das Board still ist",
       {{"calibration_message", std::string("Vor dem Board bewegt sich etwas · Leerbilder erst, wenn das Board still ist")}},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.quick_snapshot_due) << "no pending command: the dialog stays usable";
         EXPECT_EQ(b.context.quick_look_due, b.clock.now() + 100ms);
         EXPECT_EQ(b.context.quick_snapshot_deadline, b.clock.now() + 100ms + 8s);
       }},
      {"TakeQuickSnapshot waits for the visit's darts to be pulled",
       command::TakeQuickSnapshot{},
       [](Bench& b) {
         b.context.quick_calibration_open = true;
         b.context.quick_snapshot_deadline = b.clock.now() + 1s;
         b.answers["quick_snapshot"] = {Json::object(), std::string(service::kDartsStillInBoard)};
       },
       {{{"command", "quick_snapshot"}, {"empty_confirmed", true}}},
       "Im Board stecken noch Pfeile der laufenden Aufnahme · Pfeile ziehen, die Station schaut jede Sekunde nach",
       {{"calibration_message",
         std::string("Im Board stecken noch Pfeile der laufenden Aufnahme · Pfeile ziehen, die Station schaut jede "
                     "Sekunde nach")},
        {"quick_snapshot_wait_reason", std::string("Erst wenn keine Pfeile mehr im Board stecken und es still ist")},
        {"quick_calibration_running", false}},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.quick_snapshot_due) << "no pending command: the dialog stays usable";
         EXPECT_EQ(b.context.quick_look_due, b.clock.now() + 1s);
         EXPECT_EQ(b.context.quick_snapshot_deadline, b.clock.now() + 9s);
       }},
      {"TakeQuickSnapshot frozen",
       command::TakeQuickSnapshot{},
       [&](Bench& b) {
         b.context.quick_snapshot_deadline = b.clock.now() + 1s;
         b.answers["quick_snapshot"] = {
             {{"status", "CALIBRATION_FROZEN"}, {"references", references(b)}, {"width", 1280}, {"height", 960.0}}};
       },
       {{{"command", "quick_snapshot"}}},
       "Leeres Board bestätigt. Automatische Kalibrierung läuft.",
       {{"camera_aspect", 1280.0 / 960.0}, {"preview_only", true}, {"calibration_running", true}},
       {kind(command::CalibrateCamera{}), kind(command::CalibrateCamera{}), kind(command::CalibrateCamera{}),
        kind(command::SaveCalibration{})}},
      {"TakeQuickSnapshot after its window", command::TakeQuickSnapshot{},
       [](Bench& b) { b.context.quick_snapshot_deadline = b.clock.now() - 1ms; }, {},
       "!Keine drei aktuellen Kamerabilder. Bitte Kameraverbindung prüfen und Schnellkalibrierung erneut starten."},
      {"TakeQuickSnapshot with another answer", command::TakeQuickSnapshot{},
       [](Bench& b) {
         b.context.quick_snapshot_deadline = b.clock.now() + 1s;
         b.answers["quick_snapshot"] = {{{"status", "NOPE"}}};
       },
       {{{"command", "quick_snapshot"}}}, "!Unerwartete Kameraantwort bei Schnellkalibrierung: \"NOPE\""},
      {"CloseQuickCalibration restarts the saved board",
       command::CloseQuickCalibration{},
       [](Bench& b) {
         b.context.board_running = b.context.preview_mode = true;
         b.context.quick_calibration_open = true;
         b.context.active_config_path = "/p/native-config.json";
         b.context.pending_commands.push_back(command::CalibrateCamera{1});
       },
       {{{"command", "stop"}}},
       "Schnellkalibrierung geschlossen. Gespeicherte Kalibrierung bleibt erhalten.",
       {{"quick_calibration_open", false}},
       {},
       [](Bench& b) { EXPECT_TRUE(b.context.auto_start_pending); }},
      {"CloseQuickCalibration without a preview", command::CloseQuickCalibration{}, {}, {},
       "Schnellkalibrierung geschlossen. Gespeicherte Kalibrierung bleibt erhalten.", {}, {},
       [](Bench& b) { EXPECT_FALSE(b.context.auto_start_pending); }},
  });
}

// The three cameras' automatic calibrations, the service answering each with its result.
void calibrate_each(Bench& b, const std::array<Json, 3>& results) {
  for (int camera = 0; camera < 3; ++camera) {
    b.answers["calibrate"] = {results[static_cast<std::size_t>(camera)]};
    ASSERT_TRUE(b.dispatch(command::CalibrateCamera{camera}).ok());
  }
}

// Regression: after a quick calibration whose 20 was not sure in a camera, the dialog's line said
// "Schnellkalibrierung benötigt ein bestätigtes Leerbild und drei gültige automatische
// Kalibrierungen. Manuelle Änderungen bitte im Einrichtungsassistenten prüfen und speichern." while
// each card asked for the click on the 20, and that click was all that was missing. The refused
// save names what is missing, as the cameras' results say it; a click that settles a camera takes
// it off the list. A refusal without a known cause, and a save outside the quick calibration,
// keep the service's text.
TEST_F(UiDispatch, ARefusedQuickSaveNamesWhatIsMissing) {
  const Json twenty_unsure = {{"calibration", {{"accepted", false}, {"orientation_required", true}}}};
  const Json board_unsure = {{"calibration", {{"accepted", false}, {"rejection", "Spinne nicht sicher"}}}};
  const Json found = {{"calibration", {{"accepted", true}}}};
  const std::string twenty_line = "Es fehlt nur noch die 20: im Bild von Kamera {} auf das 20er-Feld des Boards klicken";
  const std::string twenties_line =
      "Es fehlt nur noch die 20: in den Bildern der Kameras {} auf das 20er-Feld des Boards klicken";
  const auto with = [](std::string line, const char* cameras) { return line.replace(line.find("{}"), 2, cameras); };
  const struct {
    const char* name;
    bool quick;
    std::array<Json, 3> results;
    std::optional<std::array<float, 2>> click_on_2;  // then a click that settles camera 2
    std::string line;
  } cases[] = {
      {"every 20 unsure", true, {twenty_unsure, twenty_unsure, twenty_unsure}, std::nullopt, with(twenties_line, "1, 2, 3")},
      {"one camera's 20 unsure", true, {found, twenty_unsure, found}, std::nullopt, with(twenty_line, "2")},
      {"a click settles camera 2", true, {twenty_unsure, twenty_unsure, found}, std::array<float, 2>{0.5F, 0.2F},
       with(twenty_line, "1")},
      {"a board not found comes first", true, {twenty_unsure, found, board_unsure}, std::nullopt,
       "Kamera 3 hat das Board nicht sicher erkannt · »Erneut kalibrieren« oder »Spinne manuell nachstellen«"},
      {"two boards not found", true, {board_unsure, found, board_unsure}, std::nullopt,
       "Kameras 1, 3 haben das Board nicht sicher erkannt · »Erneut kalibrieren« oder »Spinne manuell nachstellen«"},
      {"nothing known to miss", true, {found, found, found}, std::nullopt, service::kQuickNotSafe},
      {"outside the quick calibration", false, {twenty_unsure, twenty_unsure, twenty_unsure}, std::nullopt,
       service::kQuickNotSafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(standin_.path());
    b.context.quick_calibration_open = c.quick;
    b.context.board_running = b.context.preview_mode = true;
    ASSERT_NO_FATAL_FAILURE(calibrate_each(b, c.results));
    if (c.click_on_2) {
      b.answers["calibrate"] = {found};
      ASSERT_TRUE(b.dispatch(command::MarkTwenty{1, (*c.click_on_2)[0], (*c.click_on_2)[1]}).ok());
    }
    b.answers["calibration_save"] = {Json::object(), std::string(service::kQuickNotSafe)};
    core::Result<std::string> saved = b.dispatch(command::SaveCalibration{});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().full(), c.line);
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0]["automatic"], c.quick);
    // The window's lines show it: the quick calibration's status line is the calibration message.
    ui_status::command_finished(b.window->view, {saved, false, true, false, true, false});
    EXPECT_EQ(b.window->view.text("calibration_message"), c.line);
    // In English too, the cameras' numbers as they stand.
    EXPECT_EQ(localization::tr_for(true, c.line).find("Kamera"), std::string::npos) << localization::tr_for(true, c.line);
  }
  // A new start of the quick calibration forgets the findings of the attempt before.
  Bench b(standin_.path());
  b.context.quick_calibration_open = true;
  b.answers["calibrate"] = {twenty_unsure};
  ASSERT_TRUE(b.dispatch(command::CalibrateCamera{0}).ok());
  b.context.board_running = true;
  b.context.preview_mode = false;
  ASSERT_TRUE(b.dispatch(command::StartQuickCalibration{}).ok());
  b.answers["calibration_save"] = {Json::object(), std::string(service::kQuickNotSafe)};
  EXPECT_EQ(b.dispatch(command::SaveCalibration{}).error().full(), service::kQuickNotSafe);
}

// Regression: once one camera's 20 was clicked the quick calibration's line said "Kamera 1 erkannt.
// Prüfe, ob rote 20 und Spinne stimmen." while cameras 2 and 3 still lacked theirs and their cards
// said "20 nicht sicher". Each camera recognised says what the others still lack, until nothing
// is missing; in the guided set-up (whose tiles open the editor) the line stays as it was.
TEST_F(UiDispatch, AClickedTwentyNamesWhatTheOtherCamerasStillLack) {
  const Json twenty_unsure = {{"calibration", {{"accepted", false}, {"orientation_required", true}}}};
  const Json board_unsure = {{"calibration", {{"accepted", false}, {"rejection", "Spinne nicht sicher"}}}};
  const Json found = {{"calibration", {{"accepted", true}}}};
  const struct {
    const char* name;
    bool quick;
    std::array<Json, 3> results;
    std::vector<std::pair<int, std::string>> clicks;  // a click that settles the camera, and the line after it
  } cases[] = {
      {"every 20 unsure",
       true,
       {twenty_unsure, twenty_unsure, twenty_unsure},
       {{0, "Erkannt: Kamera 1 · Es fehlt nur noch die 20: in den Bildern der Kameras 2, 3 auf das 20er-Feld des "
            "Boards klicken"},
        {2, "Erkannt: Kamera 3 · Es fehlt nur noch die 20: im Bild von Kamera 2 auf das 20er-Feld des Boards klicken"},
        {1, "Alle drei Kameras sicher erkannt. Kurz prüfen, dann Speichern & Board starten."}}},
      {"a board not found is named",
       true,
       {twenty_unsure, found, board_unsure},
       {{0, "Erkannt: Kamera 1 · Kamera 3 hat das Board nicht sicher erkannt · »Erneut kalibrieren« oder »Spinne "
            "manuell nachstellen«"}}},
      {"the guided set-up",
       false,
       {twenty_unsure, twenty_unsure, found},
       {{0, "Kamera 1 erkannt. Prüfe, ob rote 20 und Spinne stimmen."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(standin_.path());
    // The dialog open (the window's flag: a refused save has the worker forget it) or the set-up.
    b.window->view.set("quick_calibration_open", c.quick);
    b.window->view.set("setup_wizard_active", !c.quick);
    b.context.board_running = b.context.preview_mode = true;
    ASSERT_NO_FATAL_FAILURE(calibrate_each(b, c.results));
    for (const auto& [camera, line] : c.clicks) {
      b.answers["calibrate"] = {found};
      ASSERT_TRUE(b.dispatch(command::MarkTwenty{camera, 0.5F, 0.2F}).ok());
      EXPECT_EQ(b.window->view.text("calibration_message"), line);
      const std::string english = localization::tr_for(true, b.window->view.text("calibration_message"));
      EXPECT_EQ(english.find("Kamera"), std::string::npos) << english;
    }
  }
  EXPECT_EQ(localization::tr_for(true, "Erkannt: Kamera 1 · Es fehlt nur noch die 20: in den Bildern der Kameras 2, 3 "
                                       "auf das 20er-Feld des Boards klicken"),
            "Detected: camera 1 · Only the 20 is missing: click the board's own 20 segment in the pictures of cameras 2, 3");
}

TEST_F(UiDispatch, ManualCalibration) {
  run_rows({
      {"PrepareManualCalibration stops the scoring board",
       command::PrepareManualCalibration{1},
       [](Bench& b) {
         b.context.board_running = true;
         b.context.pending_commands.push_back(command::SaveCalibration{});
       },
       {{{"command", "stop"}}},
       "Manuelle Kalibrierung vorbereitet",
       {{"manual_calibration_mode", true}, {"page", 5}, {"manual_correction_active", false}},
       {kind(command::StartPreview{})},
       [](Bench& b) { EXPECT_EQ(std::get<command::StartPreview>(b.context.pending_commands[0]).mode, 1); }},
      {"OpenManualEditor",
       command::OpenManualEditor{1},
       [](Bench& b) {
         b.answers["manual_calibration"] = {{{"raw", b.data.write("raw.png", "\x89PNG").string()},
                                             {"points", {{0.1, 0.2}, {0.3, "x"}}},
                                             {"width", 1280},
                                             {"height", 960}}};
       },
       {{{"command", "manual_calibration"}, {"action", "begin"}, {"camera", 1}}},
       "Manueller Editor geöffnet",
       {{"manual_editor_open", true},
        {"manual_editor_camera", 1},
        {"manual_camera", 1},
        {"manual_image_height", 960},
        {"manual_message", std::string("Vier Punkte auf die echten Drähte setzen. Ohne Linsenprofil: Bull und alle "
                                       "Ringe sorgfältig prüfen.")},
        {"manual_points", Rows{Row{{{"label", std::string("20/1")}, {"x", 0.1}, {"y", 0.2}}},
                               Row{{{"label", std::string("6/10")}, {"x", 0.3}, {"y", 0.5}}},
                               Row{{{"label", std::string("3/19")}, {"x", 0.5}, {"y", 0.5}}},
                               Row{{{"label", std::string("11/14")}, {"x", 0.5}, {"y", 0.5}}}}}},
       {kind(command::PreviewManualPoints{})}},
      {"PreviewManualPoints",
       command::PreviewManualPoints{Json::array({{0.1, 0.2}})},
       [](Bench& b) {
         b.answers["manual_calibration"] = {{{"calibration", {{"overlay", b.data.write("o.png", "\x89PNG").string()}}}}};
       },
       {{{"command", "manual_calibration"}, {"action", "preview"}, {"points", Json::array({{0.1, 0.2}})}}},
       "Manuelle Vorschau aktualisiert",
       {{"manual_points_changed", true}}},
      {"FinishManualEdit commits camera 0 and opens the next",
       command::FinishManualEdit{true, true},
       [](Bench& b) { b.answers["manual_calibration"] = {{{"camera", 0}}}; },
       {{{"command", "manual_calibration"}, {"action", "commit"}, {"reviewed", true}}},
       "Manuelle Änderung übernommen; endgültiges Speichern folgt",
       {{"manual_editor_open", false}},
       {kind(command::OpenManualEditor{})}},
      {"FinishManualEdit commits camera 2 and is done",
       command::FinishManualEdit{true, true},
       [](Bench& b) { b.answers["manual_calibration"] = {{{"camera", 2}}}; },
       {{{"command", "manual_calibration"}, {"action", "commit"}}},
       "Manuelle Änderung übernommen; endgültiges Speichern folgt"},
      {"FinishManualEdit cancelled never opens the next",
       command::FinishManualEdit{false, true},
       [](Bench& b) { b.answers["manual_calibration"] = {{{"camera", 0}}}; },
       {{{"command", "manual_calibration"}, {"action", "cancel"}, {"reviewed", false}}},
       "Änderung verworfen"},
      {"OpenCalibrationForCorrection of a fourth camera", command::OpenCalibrationForCorrection{3}, {}, {},
       "!Kamera ungültig"},
      {"OpenCalibrationForCorrection without a calibration", command::OpenCalibrationForCorrection{0}, {},
       {{{"command", "preferences_load"}}}, "!Keine gespeicherte Kalibrierung"},
  });
}

// A correction of the saved calibration in a runtime of its own: committing writes a new
// configuration, activates it and restarts the board; another account cannot commit it.
TEST_F(UiDispatch, ACorrectionOfTheSavedCalibration) {
  testing::TempFolder result_folder("orv-ui-correction");
  for (int c = 1; c <= 3; ++c) result_folder.write("CAM_" + std::to_string(c) + ".png", "\x89PNG " + std::to_string(c));
  const Json accepted = {{"accepted", true}};
  testing::StandinLibrary runtime(Json{
      {"runtime",
       {{"manual_calibration",
         {{{"reply", {{"raw", "/r.png"}, {"points", Json::array()}, {"width", 1280}, {"height", 720}}}},
          {{"reply", {{"camera", 0}}}}}},
        {"calibration_result",
         {{{"reply", {{"reports", {accepted, accepted, accepted}}, {"folder", result_folder.path().string()},
                      {"calibrations", Json::array()}}}}}}}}});
  Bench bench(runtime.path());
  const fs::path config = bench.write_calibration("saved", kViewable);
  bench.answers["preferences_load"] = {{{"active_config", config.string()}, {"profile_root", bench.context.profile_root}}};
  // The tiles show the saved calibration that the click corrects.
  ASSERT_TRUE(bench.dispatch(command::LoadSavedCalibrations{}).ok());
  bench.context.pending_commands.clear();
  ASSERT_TRUE(bench.dispatch(command::ShowSavedCalibration{0}).ok());
  ASSERT_TRUE(bench.dispatch(command::OpenCalibrationForCorrection{0}).ok());
  ASSERT_TRUE(bench.context.open_correction);
  EXPECT_TRUE(bench.window->view.flag("manual_correction_active"));
  ASSERT_EQ(bench.queued(), std::vector<std::size_t>{kind(command::OpenManualEditor{})});
  bench.context.pending_commands.clear();
  ASSERT_TRUE(bench.dispatch(command::OpenManualEditor{0}).ok());
  EXPECT_TRUE(bench.sent.empty()) << "the editor talks to the correction's runtime";
  EXPECT_EQ(runtime.runtime_requests("calibration_edit_saved").size(), 1u);

  bench.context.account_id = "43";
  core::Result<std::string> refused = bench.dispatch(command::FinishManualEdit{true, false});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Konto geändert; Kalibrierung erneut öffnen");
  bench.context.account_id = "42";

  bench.context.pending_commands.clear();
  bench.context.board_running = true;
  const core::Result<std::string> saved = bench.dispatch(command::FinishManualEdit{true, false});
  ASSERT_TRUE(saved.ok()) << saved.error().full();
  EXPECT_EQ(*saved, "Korrektur gespeichert. Board wird mit der gespeicherten Kalibrierung neu gestartet.");
  const fs::path written = result_folder.path() / "native-config.json";
  EXPECT_TRUE(fs::exists(written));
  ASSERT_EQ(bench.sent.size(), 3u);
  EXPECT_EQ(bench.sent[0]["command"], "preferences_load");
  EXPECT_EQ(bench.sent[1]["command"], "stop");
  EXPECT_EQ(bench.sent[2], Json({{"command", "activate_calibration"}, {"path", written.string()},
                                 {"id", bench.sent[2]["id"]}, {"_client_deadline_ms", bench.sent[2]["_client_deadline_ms"]}}));
  EXPECT_FALSE(bench.context.open_correction);
  EXPECT_FALSE(bench.context.board_running);
  EXPECT_EQ(bench.queued(), (std::vector<std::size_t>{kind(command::StartBoard{}), kind(command::LoadSavedCalibrations{})}));
  EXPECT_EQ(bench.window->view.text("config_path"), written.string());
  EXPECT_EQ(bench.window->view.number("page"), 1);
}

// Regression: the correction always opened the active calibration, whichever calibration the
// tiles showed.
TEST_F(UiDispatch, ACorrectionOpensTheCalibrationOnScreenOnly) {
  Bench bench(standin_.path());
  const fs::path first = bench.write_calibration("first", kViewable);
  auto activate = [&](const fs::path& config) {
    bench.answers["preferences_load"] = {{{"profile_root", bench.context.profile_root}, {"active_config", config.string()}}};
  };
  auto show_active = [&] {
    ASSERT_TRUE(bench.dispatch(command::LoadSavedCalibrations{}).ok());
    bench.context.pending_commands.clear();
    const core::Result<std::string> shown = bench.dispatch(command::ShowSavedCalibration{0});
    ASSERT_TRUE(shown.ok()) << shown.error().full();
    ASSERT_TRUE(bench.window->view.flag("saved_view_shown")) << bench.window->view.text("saved_view_status");
  };
  activate(first);
  show_active();
  ASSERT_TRUE(bench.dispatch(command::OpenCalibrationForCorrection{1}).ok());
  ASSERT_TRUE(bench.context.open_correction);
  EXPECT_EQ(bench.context.open_correction->config_path, fs::canonical(first));
  // Regression: a cancelled correction left its folder behind. The runtime keeps the edit there.
  const fs::path edit = bench.context.open_correction->edit_folder;
  EXPECT_EQ(edit.parent_path(), fs::path(bench.context.profile_root) / "calibrations");
  EXPECT_EQ(edit.filename().string().rfind("manual-", 0), 0u) << edit;
  bench.data.write(edit / "manual-1.png", "\x89PNG edit");
  ASSERT_TRUE(bench.dispatch(command::FinishManualEdit{false, false}).ok());
  EXPECT_FALSE(fs::exists(edit));
  bench.context.pending_commands.clear();

  // Another calibration became active while the tiles still show the first one.
  const fs::path second = bench.write_calibration("second", kViewable);
  activate(second);
  const core::Result<std::string> refused = bench.dispatch(command::OpenCalibrationForCorrection{1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), "Kalibrierung wurde inzwischen geändert. Bitte aktuelle Ansicht erneut öffnen.");
  EXPECT_FALSE(bench.context.open_correction);
  EXPECT_TRUE(bench.queued().empty());

  // Shown again, the second one opens.
  show_active();
  ASSERT_TRUE(bench.dispatch(command::OpenCalibrationForCorrection{0}).ok());
  ASSERT_TRUE(bench.context.open_correction);
  EXPECT_EQ(bench.context.open_correction->config_path, fs::canonical(second));
}

TEST_F(UiDispatch, SavedAndImportedCalibrations) {
  run_rows({
      {"LoadSavedCalibrations with the active calibration",
       command::LoadSavedCalibrations{},
       [](Bench& b) {
         const fs::path config = b.write_calibration("one");
         b.write_calibration("older");
         b.answers["preferences_load"] = {{{"profile_root", b.context.profile_root}, {"active_config", config.string()}}};
       },
       {{{"command", "preferences_load"}}},
       "Gespeicherte Kalibrierungen gelesen",
       {{"saved_calibration_index", 0},
        {"saved_view_index", -1},
        {"saved_view_status", std::string("Gespeicherte Bilder werden geladen …")}},
       {kind(command::ShowSavedCalibration{})},
       [](Bench& b) {
         const StringList rows = b.window->view.list("saved_calibrations");
         ASSERT_EQ(rows.size(), 1u) << "only the active one is listed";
         EXPECT_EQ(rows[0].rfind("Aktiv gespeichert · ", 0), 0u) << rows[0];
       }},
      {"LoadSavedCalibrations without any",
       command::LoadSavedCalibrations{},
       [](Bench& b) { b.answers["preferences_load"] = {{{"profile_root", b.context.profile_root}}}; },
       {{{"command", "preferences_load"}}},
       "Gespeicherte Kalibrierungen gelesen",
       {{"saved_calibrations", StringList{}},
        {"saved_view_status", std::string("Noch keine gespeicherte Kalibrierung vorhanden")}}},
      {"LoadSavedCalibrations without a profile", command::LoadSavedCalibrations{}, {},
       {{{"command", "preferences_load"}}}, "!Profilordner fehlt"},
      {"ShowSavedCalibration beyond the list", command::ShowSavedCalibration{0}, {}, {},
       "!Kalibrierungsliste erneut laden"},
      {"ChooseCalibrationFile while the board runs", command::ChooseCalibrationFile{},
       [](Bench& b) { b.context.board_running = true; }, {}, "!Board zuerst stoppen"},
      // The refusal shows on the import page, where the user asked for the import.
      {"ImportCalibration while the board runs", command::ImportCalibration{"/x.orvcal"},
       [](Bench& b) { b.context.board_running = true; }, {}, "!Bitte das Board zuerst stoppen",
       {{"import_message", std::string("Bitte das Board zuerst stoppen")}}},
      // Regression: without a profile folder the import wrote into "calibrations" of the working
      // directory.
      {"ImportCalibration without a profile folder", command::ImportCalibration{"/x.orvcal"},
       [](Bench& b) { b.context.profile_root.clear(); }, {}, "!Profilordner fehlt", {}, {},
       [](Bench&) { EXPECT_FALSE(fs::exists("calibrations")); }},
      {"ImportCalibration with a relative profile folder", command::ImportCalibration{"/x.orvcal"},
       [](Bench& b) { b.context.profile_root = "profile"; }, {}, "!Profilordner fehlt"},
      {"ConfirmImportedCalibration while the board runs", command::ConfirmImportedCalibration{"/x"},
       [](Bench& b) { b.context.board_running = true; }, {}, "!Board ist aktiv"},
      {"ConfirmImportedCalibration of another file", command::ConfirmImportedCalibration{"/x"},
       [](Bench& b) { b.context.imported_calibration = ImportedCalibration{"/y"}; }, {},
       "!Bitte die angezeigte Kalibrierung bestätigen"},
  });
}

// Regression: a refused import showed nothing on the import page (only after "Zur automatischen
// Kalibrierung"), and a file that is no JSON document showed the parser's text.
TEST_F(UiDispatch, ARefusedImportShowsOnTheImportPageInPlainWords) {
  Bench bench(standin_.path());
  const fs::path file = bench.write_calibration("notes").parent_path() / "notes.json";
  std::ofstream(file) << "no calibration";
  bench.context.profile_root = fs::absolute(bench.context.profile_root).string();
  bench.window->view.set("import_message", std::string("Bitte das Board zuerst stoppen"));
  const core::Result<std::string> refused = bench.dispatch(command::ImportCalibration{file.string()});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full(), migration::kNotACalibrationFile);
  bench.window->run_posted();
  EXPECT_EQ(bench.window->view.text("import_message"), migration::kNotACalibrationFile);
  EXPECT_FALSE(bench.window->view.flag("calibration_imported"));
}

TEST_F(UiDispatch, AnImportedCalibrationIsConfirmedOnceThroughReviewTmp) {
  Bench bench(standin_.path());
  const fs::path config = bench.write_calibration("import-1", {{"reference_review", "REVIEW_REQUIRED"}, {"source_sha256", "ab"}});
  bench.context.imported_calibration = ImportedCalibration{config};
  bench.window->view.set("needs_setup", true);
  ASSERT_EQ(*bench.dispatch(command::ConfirmImportedCalibration{config.string()}),
            "Leerbilder bestätigt. Das Board kann gestartet werden.");
  // Active now: the board no longer needs setting up, so the title bar's board button works.
  EXPECT_FALSE(bench.window->view.flag("needs_setup"));
  ASSERT_EQ(bench.sent.size(), 1u);
  EXPECT_EQ(bench.sent[0]["command"], "activate_calibration");
  EXPECT_EQ(bench.sent[0]["path"], config.string());
  const std::string text = testing::TempFolder::read(config);
  EXPECT_NE(text.find("\n  \"reference_review\": \"CONFIRMED_EMPTY\""), std::string::npos) << "indented: " << text;
  EXPECT_FALSE(fs::exists(config.parent_path() / "review.tmp"));
  const core::Result<std::string> again = bench.dispatch(command::ConfirmImportedCalibration{config.string()});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "Bitte zuerst eine Kalibrierung importieren");

  const fs::path unsigned_import = bench.write_calibration("import-2", {{"reference_review", "REVIEW_REQUIRED"}});
  bench.context.imported_calibration = ImportedCalibration{unsigned_import};
  const core::Result<std::string> no_digest = bench.dispatch(command::ConfirmImportedCalibration{unsigned_import.string()});
  ASSERT_FALSE(no_digest.ok());
  EXPECT_EQ(no_digest.error().text(), "Bitte zuerst eine Kalibrierung importieren");
}

// The file dialog is the window's; the worker waits for the choice, which starts the import.
TEST_F(UiDispatch, TheChosenCalibrationFileIsImportedWithoutAFurtherClick) {
  Bench bench(standin_.path());
  core::Result<std::string> result = std::string();
  std::thread worker([&] { result = dispatch_ui_command(command::ChooseCalibrationFile{}, bench.context, bench.env); });
  ASSERT_TRUE(bench.window->run_until([](const RecordingView& v) { return static_cast<bool>(v.held_dialog); }));
  EXPECT_EQ(bench.window->view.dialogs[0].title, "Kalibrierungsdatei auswählen");
  EXPECT_EQ(bench.window->view.dialogs[0].filters, std::vector<std::string>{"Orvane Kalibrierung (*.json)"});
  bench.window->view.held_dialog(std::string("/home/a/kalibrierung.json"));
  worker.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "Dateiauswahl beendet");
  bench.window->run_posted();
  EXPECT_EQ(bench.window->view.text("import_path"), "/home/a/kalibrierung.json");
  ASSERT_EQ(bench.window->view.invoked.size(), 1u);
  EXPECT_EQ(bench.window->view.invoked[0].first, "import_calibration");

  // Cancelled: nothing; a window that drops the dialog: the dialog could not be opened.
  bench.window->view.answer_dialog = std::optional<std::string>();
  std::thread cancelled([&] { result = dispatch_ui_command(command::ChooseCalibrationFile{}, bench.context, bench.env); });
  ASSERT_TRUE(bench.window->run_until([&](const RecordingView& v) { return v.dialogs.size() == 2; }));
  cancelled.join();
  EXPECT_EQ(*result, "Dateiauswahl beendet");
  bench.window->close();
  result = dispatch_ui_command(command::ChooseCalibrationFile{}, bench.context, bench.env);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Dateiauswahl konnte nicht geöffnet werden");
}

// Regression: a dialog that never answered held the worker (and every later command) for good.
TEST_F(UiDispatch, TheWorkerGivesUpADialogThatNeverAnswers) {
  Bench bench(standin_.path());
  core::Result<std::string> result = std::string();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = dispatch_ui_command(command::ChooseCalibrationFile{}, bench.context, bench.env);
    done = true;
  });
  ASSERT_TRUE(bench.window->run_until([](const RecordingView& v) { return static_cast<bool>(v.held_dialog); }));
  bench.advance(arms::kFileChoiceWait - 1s);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done) << "given up before the bound";
  bench.advance(1s);
  worker.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Dateiauswahl konnte nicht geöffnet werden");
  // The late answer goes nowhere and changes nothing.
  bench.window->view.held_dialog(std::string("/home/a/spaet.json"));
  bench.window->run_posted();
  EXPECT_EQ(bench.window->view.text("config_path"), "");
  EXPECT_TRUE(bench.window->view.invoked.empty());
}

TEST_F(UiDispatch, OptionsAreWrittenBackOnceTheServiceAnswered) {
  run_rows({
      {"SetSettleTime 150 is the short choice",
       command::SetSettleTime{150},
       [](Bench& b) { b.answers["engine_options_save"] = {{{"applied_live", true}}}; },
       {{{"command", "engine_options_save"}, {"settle_ms", 150}}},
       "Ruhezeit kurz · 3 Bilder (100 ms), mit früher Auswertung · sofort wirksam",
       {{"settle_ms", 150}}},
      {"SetSettleTime 200", command::SetSettleTime{200}, {}, {{{"settle_ms", 200}}},
       "Ruhezeit lang · 6 Bilder (200 ms), ohne frühe Auswertung · gilt ab dem nächsten Boardstart"},
      {"SetDart3d reports what was applied",
       command::SetDart3d{true},
       [](Bench& b) { b.answers["engine_options_save"] = {{{"applied", {{"dart_3d", false}}}}}; },
       {{{"dart_3d", true}}},
       "3D-Pfeilprüfung aus · gilt ab dem nächsten Boardstart",
       {{"dart_3d", false}}},
      {"SetRecordReports", command::SetRecordReports{false}, {}, {{{"record_reports", false}}},
       "Rundenberichte aus · gilt ab dem nächsten Boardstart"},
      {"SetRecordReports refused flips the switch back",
       command::SetRecordReports{false},
       [](Bench& b) {
         b.answers["engine_options_save"] = {Json::object(), "Bitte zuerst anmelden"};
         b.window->view.set("record_reports", false);
       },
       {{{"record_reports", false}}},
       "!Bitte zuerst anmelden",
       {{"record_reports", true}}},
      {"SetShareCalibrationSamples", command::SetShareCalibrationSamples{true}, {},
       {{{"share_calibration_samples", true}}}, "Kalibrierbilder werden bei Fehlschlägen zur Verbesserung gesendet",
       {{"share_calibration_samples", true}}},
      {"SetShareCorrectionSamples", command::SetShareCorrectionSamples{false}, {},
       {{{"share_correction_samples", false}}}, "Automatisches Teilen von Korrekturbildern aus"},
      {"SetAutoRealign", command::SetAutoRealign{false}, {}, {{{"auto_realign", false}}},
       "Automatische Nachausrichtung aus · bei verschobener Kamera nur ein Hinweis", {{"auto_realign", false}}},
      {"SetAdaptiveThreshold", command::SetAdaptiveThreshold{true}, {}, {{{"adaptive_threshold", true}}},
       "Experiment automatische Schwelle an", {{"adaptive_threshold", true}}},
      {"SetAnalysisRecording", command::SetAnalysisRecording{true}, {},
       {{{"command", "analysis_record"}, {"enabled", true}}},
       "Admin-Bewegungsaufzeichnung läuft höchstens 5 Minuten. Nach dem Problem Board stoppen und Analyse exportieren."},
  });
}

TEST_F(UiDispatch, AccountLegalAndLocalData) {
  run_rows({
      {"Login starts the service",
       command::Login{"anna", "", true},
       [](Bench& b) {
         b.context.service.reset();
         b.context.signed_in = false;
       },
       {{{"command", "login"}, {"username", "anna"}, {"password", ""}, {"takeover", true}}},
       "Cloud-Anmeldung gestartet",
       {},
       {},
       [](Bench& b) { EXPECT_EQ(b.service_starts, 1); }},
      {"RestoreSession", command::RestoreSession{}, [](Bench& b) { b.context.signed_in = false; },
       {{{"command", "restore_session"}}}, "Sitzung wird geprüft"},
      {"Logout",
       command::Logout{},
       [](Bench& b) {
         b.context.board_running = true;
         b.context.pending_commands.push_back(command::StartBoard{});
         b.context.preview_camera = 1;
         // Signed out in the middle of the first set-up.
         b.window->view.set("setup_wizard_active", true);
         b.window->view.set("setup_wizard_step", 2);
         b.window->view.set("page", 1);
       },
       {{{"command", "logout"}}},
       "Abgemeldet",
       {{"signed_in", false}, {"config_path", std::string()}, {"saved_view_index", -1},
        {"setup_wizard_active", false}, {"setup_wizard_step", 0}, {"page", 0}},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.signed_in);
         EXPECT_EQ(b.context.account_id, "");
         EXPECT_EQ(b.context.preview_camera, -1);
         EXPECT_FALSE(b.context.board_running);
       }},
      {"Logout without a service", command::Logout{}, [](Bench& b) { b.context.service.reset(); }, {}, "Abgemeldet",
       {{"signed_in", false}}},
      {"WipeLocalData", command::WipeLocalData{}, {}, {{{"command", "wipe_local"}}},
       "Lokale Daten gelöscht und abgemeldet"},
      // Regression: a wipe that left data behind was reported as done.
      {"WipeLocalData that left the stored sign-in",
       command::WipeLocalData{},
       [](Bench& b) {
         b.answers["wipe_local"] = {{{"wiped", false},
                                     {"signed_out", true},
                                     {"remaining", {{"session", "/d/session.dpapi"}}},
                                     {"error", "Abgemeldet, aber die gespeicherte Anmeldung blieb auf diesem PC: /d/session.dpapi"}}};
       },
       {{{"command", "wipe_local"}}},
       "!Abgemeldet, aber die gespeicherte Anmeldung blieb auf diesem PC: /d/session.dpapi",
       {{"signed_in", false}},
       {},
       [](Bench& b) { EXPECT_FALSE(b.context.signed_in); }},
      {"AcceptLegal", command::AcceptLegal{true}, [](Bench& b) { b.context.consent_required = true; },
       {{{"command", "legal_accept"}, {"share_calibration_samples", true}}}, "Datenschutzhinweise bestätigt",
       {{"consent_required", false}, {"share_calibration_samples", true}}},
      {"AcceptLegal without a service still hides the consent",
       command::AcceptLegal{false},
       [](Bench& b) {
         b.context.service.reset();
         b.context.consent_required = true;
       },
       {},
       "!Dienst fehlt",
       {},
       {},
       [](Bench& b) { EXPECT_FALSE(b.context.consent_required); }},
  });
}

TEST_F(UiDispatch, TwoDataRequestsPostTheirOwnMessages) {
  Bench bench(standin_.path());
  bench.env.cloud_setup = [] { return core::Result<cloud::CloudSetup>(core::Error("Profilordner fehlt")); };
  EXPECT_EQ(*bench.dispatch(command::DataRequest{"export"}), "Anfrage wird gesendet");
  EXPECT_EQ(*bench.dispatch(command::DataRequest{"delete"}), "Anfrage wird gesendet");
  ASSERT_TRUE(bench.window->run_until([](const RecordingView& v) {
    return std::count_if(v.writes.begin(), v.writes.end(), [](const auto& w) { return w.first == "data_request_text"; }) == 2;
  }));
  EXPECT_EQ(bench.window->view.text("data_request_text"), "Anfrage fehlgeschlagen: Profilordner fehlt");
}

TEST_F(UiDispatch, UpdatesDiagnosticsAndReports) {
  run_rows({
      {"CheckForUpdate", command::CheckForUpdate{}, {}, {{{"command", "update_check"}}}, "Update-Anfrage verarbeitet"},
      {"DownloadUpdate", command::DownloadUpdate{}, {}, {{{"command", "update_download"}}}, "Update-Anfrage verarbeitet"},
      {"InstallUpdate refused leaves the board",
       command::InstallUpdate{},
       [](Bench& b) {
         b.context.board_running = true;
         b.answers["update_install"] = {Json::object(), "Update zuerst herunterladen"};
       },
       {{{"command", "update_install"}}},
       "!Update zuerst herunterladen",
       {},
       {},
       [](Bench& b) { EXPECT_TRUE(b.context.board_running); }},
      {"InstallUpdate whose installer cannot start calls the installation off once",
       command::InstallUpdate{},
       [](Bench& b) {
         b.context.board_running = true;
         b.context.calibrate_all_armed = true;
         b.answers["update_install"] = {{{"path", "/not/prepared.exe"}}};
       },
       {{{"command", "update_install"}}, {{"command", "update_install_cancel"}}},
       "!Update-Installation nicht vorbereitet",
       {},
       {},
       [](Bench& b) {
         EXPECT_FALSE(b.context.board_running);
         EXPECT_FALSE(b.context.calibrate_all_armed);
       }},
      {"ExportDiagnostics",
       command::ExportDiagnostics{},
       [](Bench& b) { b.answers["diagnostics_export"] = {{{"path", "/d/diagnostics/1"}}}; },
       {{{"command", "diagnostics_export"}, {"ui_cpu", nullptr}}},
       "Diagnose exportiert",
       {{"diagnostics_file", std::string("/d/diagnostics/1")},
        {"diagnostics_message", std::string("Diagnoseordner gespeichert: Messwerte, Bewegungsverlauf und aktuelle "
                                            "Kamerabilder. Fehlende Bilder sind je Kamera begründet.")}},
       {},
       // The help page's "Datei im Ordner zeigen" opens the folder it names.
       [](Bench& b) { EXPECT_EQ(b.context.last_dump_file, fs::path("/d/diagnostics/1")); }},
      {"ExportDiagnostics without a path", command::ExportDiagnostics{}, [](Bench& b) { b.context.ui_cpu = 4.5; },
       {{{"ui_cpu", 4.5}}}, "!Exportpfad fehlt"},
      {"SaveDump",
       command::SaveDump{},
       [](Bench& b) { b.answers["dump_save"] = {{{"path", "/d/dump-1"}, {"frames", 40}, {"images", 3}}}; },
       {{{"command", "dump_save"}}},
       "Dump gespeichert",
       {{"diagnostics_message", std::string("Dump gespeichert: 40 Bewegungszustände und 3 Bilder. Aktuelle Exportbilder "
                                            "und ursprüngliche Wurfbilder sind gekennzeichnet.")}},
       {},
       [](Bench& b) { EXPECT_EQ(b.context.last_dump_file, fs::path("/d/dump-1")); }},
      {"SaveDump without pictures",
       command::SaveDump{},
       [](Bench& b) { b.answers["dump_save"] = {{{"path", "/d/dump-2"}, {"frames", -1}}}; },
       {{{"command", "dump_save"}}},
       "Dump gespeichert",
       {{"diagnostics_message", std::string("Dump gespeichert. Keine frischen Kamerabilder verfügbar; Gründe stehen in "
                                            "current-images.json und bundle.json.")}}},
      {"ShowDiagnosticsFile before any", command::ShowDiagnosticsFile{}, {}, {}, "!Zuerst Diagnose exportieren"},
      {"ShowDiagnosticsFile of a file gone", command::ShowDiagnosticsFile{},
       [](Bench& b) { b.context.last_dump_file = b.data.path() / "gone.zip"; }, {}, "!Zuerst Diagnose exportieren"},
      {"ShowDiagnosticsFile of a file opens its folder",
       command::ShowDiagnosticsFile{},
       [](Bench& b) { b.context.last_dump_file = b.data.write("dumps/dump.json", "{}"); },
       {},
       "Diagnoseordner geöffnet",
       {},
       {},
       [](Bench& b) { EXPECT_EQ(b.launched, std::vector<std::string>{(b.data.path() / "dumps").string()}); }},
      {"OpenRoundReports",
       command::OpenRoundReports{},
       [](Bench& b) { b.answers["round_reports"] = {{{"path", "/p/round-reports"}}}; },
       {{{"command", "round_reports"}}},
       "Lokale Rundenberichte geöffnet",
       {},
       {},
       [](Bench& b) { EXPECT_EQ(b.launched, std::vector<std::string>{"/p/round-reports"}); }},
      {"OpenRoundReports without a folder", command::OpenRoundReports{}, {}, {{{"command", "round_reports"}}},
       "!Berichtsordner fehlt"},
      {"ExportAnalysis shows the archive and opens the folder",
       command::ExportAnalysis{},
       [](Bench& b) {
         b.answers["analysis_export"] = {
             {{"zip", "/a/analysis.zip"}, {"path", "/a/analysis"}, {"events", 12}, {"files", 30}, {"zip_error", "zu groß"}}};
       },
       {{{"command", "analysis_export"}}},
       "Adminanalyse exportiert",
       {{"diagnostics_file", std::string("/a/analysis.zip")},
        {"diagnostics_message", std::string("Analyse gespeichert: 12 Ereignisse, 30 Dateien, null ausgelassen. zu groß")}},
       {},
       [](Bench& b) {
         EXPECT_EQ(b.launched, std::vector<std::string>{"/a/analysis"});
         EXPECT_EQ(b.context.last_dump_file, fs::path("/a/analysis.zip"));
       }},
      {"ExportAnalysis as the service answers today",
       command::ExportAnalysis{},
       [](Bench& b) { b.answers["analysis_export"] = {Json::object(), "FACILITY_NOT_AVAILABLE: analysis export"}; },
       {{{"command", "analysis_export"}}},
       "!FACILITY_NOT_AVAILABLE: analysis export"},
  });
}

// Every command but the three of the sign-in page is refused while nobody is signed in, before
// anything is asked or changed.
template <std::size_t... I>
std::vector<UiCommand> every_command(std::index_sequence<I...>) {
  return {UiCommand(std::in_place_index<I>)...};
}

TEST_F(UiDispatch, TheGates) {
  int refused = 0;
  for (UiCommand command : every_command(std::make_index_sequence<std::variant_size_v<UiCommand>>())) {
    const bool passes = std::holds_alternative<command::Login>(command) ||
                        std::holds_alternative<command::Logout>(command) ||
                        std::holds_alternative<command::RestoreSession>(command);
    if (passes) continue;
    Bench bench(standin_.path());
    bench.context.signed_in = false;
    bench.context.board_running = true;
    const std::size_t index = command.index();
    const core::Result<std::string> result = bench.dispatch(std::move(command));
    ASSERT_FALSE(result.ok()) << index;
    EXPECT_EQ(result.error().full(), "Bitte zuerst anmelden") << index;
    EXPECT_TRUE(bench.sent.empty()) << index;
    EXPECT_TRUE(bench.context.board_running) << index;
    EXPECT_TRUE(bench.window->view.writes.empty()) << index;
    ++refused;
  }
  EXPECT_EQ(refused, 56);

  // No service, and a service that has ended: its client refuses at once.
  run_rows({
      {"no service", command::ResetAll{}, [](Bench& b) { b.context.service.reset(); }, {}, "!Dienst fehlt"},
      {"no service for an option", command::SetAutoRealign{true}, [](Bench& b) { b.context.service.reset(); }, {},
       "!Dienst fehlt"},
      {"a service that has ended",
       command::ResetAll{},
       [](Bench& b) {
         b.service.die();
         while (b.context.service->is_alive()) std::this_thread::sleep_for(1ms);
       },
       {},
       "!Erkennungsdienst ist beendet"},
      {"board running: selection", command::SelectCameras{1, 2, 3}, [](Bench& b) { b.context.board_running = true; },
       {}, "!Kameras zuerst stoppen"},
      {"board running: saving the set-up", command::SaveCameraSetup{0},
       [](Bench& b) { b.context.board_running = true; }, {}, "!Kameras zuerst stoppen"},
  });
}

}  // namespace
}  // namespace orv::ui_controller
