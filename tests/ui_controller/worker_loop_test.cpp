// The worker on its thread against the in-process service on the scripted stand-in library and
// the cloud double: sign-in from a command, the board started from a command, its rounds on the
// play page, a failing restart, a lost service restored with the session, the end of the loop.
// A scripted service stands in where today's service cannot say what the test needs (a silent
// camera in the diagnostics reply).
#include "ui_controller/ui_worker.h"
#include "ui_controller/worker_loop.h"

#include "core/ids.h"
#include "platform/thread_name.h"
#include "preferences/preferences.h"
#include "scripted_service.h"
#include "service/reference_guard.h"
#include "service/service_harness.h"
#include "ui_test_support.h"
#include "worker_run.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedService;
using testing::ServiceSlot;
using testing::SignInDouble;
using testing::StandinLibrary;
using testing::TempFolder;
using testing::WorkerRun;
namespace fs = std::filesystem;

Json entry(int id, const char* field) {
  return {{"id", id}, {"event", id}, {"round", 1}, {"field", {{"selected_field", field}}},
          {"board_xy_nominal_mm", {0.0, 99.0}}};
}
Json darts(Json entries) {
  return {{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"round", 1}, {"entries", std::move(entries)}}}};
}

// The preferences of an account whose profile is `data`'s "profile" and who accepted the terms.
Json profile_preferences(const TempFolder& data) {
  return {{"profile_root", (data.path() / "profile").string()}, {"legal_accepted_version", preferences::kLegalVersion}};
}

// The worker's loop on the test's thread against `service`, passed by hand on `clock`: the window
// it posts to, the sender of the window's commands and the loop.
class HandDrivenLoop {
 public:
  HandDrivenLoop(ScriptedService& service, const fs::path& data, const fs::path& library, core::ManualClock& clock)
      : loop_(window_, channel_, options(service, data, library, clock)) {
    loop_.start();
  }
  struct Parts {
    std::shared_ptr<testing::RecordingWindow>& window;
    UiCommandSender& sender;
    WorkerLoop& loop;
  };
  Parts& parts() { return parts_; }
  // Signs in from a command and passes the loop through the sign-in's follow-ups (the camera
  // search).
  void sign_in(core::ManualClock& clock) {
    ASSERT_EQ(sender_.try_send(command::Login{"anna", "geheim", false}), UiCommandChannel::SendResult::Sent);
    ASSERT_TRUE(loop_.pass());
    clock.advance(600ms);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(loop_.pass());
  }

 private:
  static WorkerOptions options(ScriptedService& service, const fs::path& data, const fs::path& library,
                               core::ManualClock& clock) {
    WorkerOptions options;
    options.clock = &clock;
    options.library = library;
    options.start_service = [&service, data] { return service.start(data); };
    return options;
  }
  std::shared_ptr<testing::RecordingWindow> window_ = std::make_shared<testing::RecordingWindow>();
  std::shared_ptr<UiCommandChannel> channel_ = std::make_shared<UiCommandChannel>(kUiCommandSlots);
  UiCommandSender sender_{channel_};
  WorkerLoop loop_;
  Parts parts_{window_, sender_, loop_};
};

class UiWorkerLoop : public ::testing::Test {
 protected:
  void start(const Json& script = Json::object()) {
    standin_ = std::make_unique<StandinLibrary>(script);
    slot_ = std::make_unique<ServiceSlot>(data_.path(), standin_->path(), cloud_.setup());
    WorkerOptions options;
    options.library = standin_->path();
    options.data_dir = data_.path();
    options.cloud_setup = cloud_.setup();
    options.start_service = slot_->starter();
    options.launch = [](const std::string&, const ui_controller::LaunchFailed&) { return core::Status(); };
    run_ = std::make_unique<WorkerRun>(std::move(options), &clock_);
  }
  // Signs in from a command, as the sign-in page does.
  void sign_in() {
    ASSERT_TRUE(run_->send(command::Login{"anna", "geheim", false}));
    ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("signed_in"); }))
        << run_->window->view.text("login_message");
  }
  // The account's reviewed calibration as a file in its profile folder.
  fs::path write_configuration() {
    const fs::path folder = *preferences::profile_dir(data_.path(), "42") / "calibrations" / "one";
    Json references = Json::array(), hashes = Json::array();
    for (int c = 0; c < 3; ++c) {
      const std::string bytes = "reference image " + std::to_string(c);
      references.push_back("empty-" + std::to_string(c) + ".png");  // relative to the configuration
      data_.write(folder / ("empty-" + std::to_string(c) + ".png"), bytes);
      hashes.push_back(core::sha256_hex(bytes));
    }
    const Json config = {{"devices", {"a", "b", "c"}}, {"width", 1280}, {"height", 720}, {"references", references},
                         {"reference_sha256", hashes}, {"reference_review", "CONFIRMED_EMPTY"}, {"lens_pipeline", "RAW"}};
    return data_.write(folder / "native-config.json", core::json::write_compact(config));
  }
  RecordingView& view() { return run_->window->view; }

  TempFolder data_{"orv-ui-worker"};
  SignInDouble cloud_{data_.path() / "cloud"};
  core::ManualClock clock_;
  std::unique_ptr<StandinLibrary> standin_;
  std::unique_ptr<ServiceSlot> slot_;
  std::unique_ptr<WorkerRun> run_;
};

TEST_F(UiWorkerLoop, SignsInStartsTheBoardAndShowsTheRoundWithItsExplanations) {
  const Json polls = Json::array({{{"gate", "visit"}, {"reply", darts({entry(1, "T20")})}},
                                  {{"reply", darts({entry(1, "T20"), entry(2, "S5")})}},
                                  {{"reply", darts({entry(1, "T20"), entry(2, "S5"), entry(3, "D1")})}}});
  start({{"runtime", {{"poll", polls}}}});
  EXPECT_EQ(view().text("login_message"), "Nicht angemeldet");
  sign_in();
  EXPECT_EQ(view().text("user_name"), "Anna");
  EXPECT_FALSE(view().flag("login_busy"));

  const fs::path config = write_configuration();
  ASSERT_TRUE(run_->send(command::StartBoard{config.string(), true}));
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("board_running"); }))
      << view().text("play_status_text");
  // The references went to the service made absolute against the configuration's folder.
  const std::vector<Json> starts = standin_->runtime_requests("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["config"]["references"][0], (config.parent_path() / "empty-0.png").string());
  EXPECT_DOUBLE_EQ(view().real("camera_aspect"), 1280.0 / 720.0);

  standin_->release("visit");
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.text("dart_3_label") == "D1"; }))
      << view().text("dart_1_label") << " " << view().text("play_status_text");
  EXPECT_EQ(view().text("dart_1_label"), "T20");
  EXPECT_EQ(view().text("dart_2_label"), "S5");
  EXPECT_EQ(view().number("round_dart_count"), 3);
  EXPECT_EQ(view().number("round_points"), 67);
  EXPECT_EQ(view().text("dart_1_status"), "Wartet auf Cloud") << "the board runs as a test, the worker's setting does not";
  ASSERT_TRUE(run_->until([](const RecordingView& v) {
    const StringList rows = v.list("hit_explanations");
    return rows.size() == 3 && rows[2].rfind("Dart 3 · D1\n", 0) == 0;
  }));
  const StringList explained = view().list("hit_explanations");
  EXPECT_EQ(explained[0].rfind("Dart 1 · T20\nPosition: 0,0 / 99,0 mm vom Bull\nErkannter Treffer\n", 0), 0u) << explained[0];
  EXPECT_EQ(view().text("engine_detail_text").rfind("\"DART_REFINED\"\nPfeile: ", 0), 0u);
}

TEST_F(UiWorkerLoop, AFailingRestartShowsTheBoardStopped) {
  // As the library does, a restart whose cameras fail to open leaves the runtime stopped: the
  // next cloud status must not show the board running again.
  start({{"runtime", {{"restart", {{{"reply", {{"error", "CAMERA_OPEN_FAILED_2"}}}, {"running", false}}}}}}});
  sign_in();
  ASSERT_TRUE(run_->send(command::StartBoard{write_configuration().string(), true}));
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("board_running"); }));
  ASSERT_TRUE(run_->send(command::RestartBoard{}));
  ASSERT_TRUE(run_->until([](const RecordingView& v) {
    return v.text("play_note_text").find("CAMERA_OPEN_FAILED_2") != std::string::npos;
  }));
  EXPECT_FALSE(view().flag("board_running"));
  EXPECT_EQ(view().text("calibration_message"), view().text("play_note_text"));
  const std::size_t statuses = standin_->runtime_requests("status").size();
  ASSERT_TRUE(run_->until([&](const RecordingView&) { return standin_->runtime_requests("status").size() >= statuses + 2; }));
  EXPECT_FALSE(view().flag("board_running")) << "a later status showed the board running again";
}

TEST_F(UiWorkerLoop, AKilledServiceIsRestartedAndTheSessionRestored) {
  start();
  sign_in();
  ASSERT_EQ(slot_->starts(), 1);
  slot_->kill();
  ASSERT_TRUE(run_->until([](const RecordingView& v) {
    return v.text("play_status_text").rfind("Boardsteuerung unterbrochen (", 0) == 0;
  })) << view().text("play_status_text");
  EXPECT_NE(view().text("play_status_text").find("Sitzung wird wiederhergestellt; Anmeldung bleibt erhalten …"),
            std::string::npos);
  ASSERT_TRUE(run_->until([&](const RecordingView&) { return slot_->starts() == 2; }));
  ASSERT_TRUE(run_->until([](const RecordingView& v) { return v.flag("signed_in") && !v.flag("login_busy"); }))
      << view().text("login_message");
  EXPECT_EQ(view().text("user_name"), "Anna");
  const auto restarting = std::find_if(view().writes.begin(), view().writes.end(), [](const auto& w) {
    return w.first == "login_message" &&
           std::get<std::string>(w.second) == "Erkennungsdienst wird neu gestartet · Sitzung wird wiederhergestellt …";
  });
  EXPECT_NE(restarting, view().writes.end());
}

TEST_F(UiWorkerLoop, AServiceThatDoesNotStartIsShownOnTheSignInPage) {
  WorkerOptions options;
  options.library = data_.path() / "missing" / "liborvane_native.so";
  options.data_dir = data_.path();
  options.cloud_setup = cloud_.setup();
  WorkerRun run(std::move(options), &clock_);
  ASSERT_TRUE(run.until([](const RecordingView& v) {
    return v.text("login_message").rfind("Dienst konnte nicht gestartet werden: ", 0) == 0;
  }));
  ASSERT_TRUE(run.send(command::StopBoard{}));
  run.finish();
  run.window->run_posted();
  EXPECT_EQ(run.window->view.text("play_note_text"), "Bitte zuerst anmelden");
}

TEST_F(UiWorkerLoop, QueuedCommandsStillRunWhenTheLastSenderGoesAndTheThreadHasItsName) {
  WorkerOptions options;
  options.start_service = [] { return core::Result<service_client::ServiceClient>(core::Error("kein Dienst")); };
  WorkerRun run(std::move(options), &clock_);
  ASSERT_TRUE(run.until([](const RecordingView& v) { return !v.text("login_message").empty() &&
                                                            v.text("login_message") != "Nicht angemeldet"; }));
  const auto threads = platform::registered_threads();
  EXPECT_TRUE(std::any_of(threads.begin(), threads.end(), [](const auto& t) { return t.second == "orv-ui-arbeit"; }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.send(command::ReviewCapture{"k", "send"}));
  run.finish();
  EXPECT_TRUE(run.ended());
  run.window->run_posted();
  const auto finished = std::count_if(run.window->view.writes.begin(), run.window->view.writes.end(),
                                      [](const auto& w) { return w.first == "play_note_text" &&
                                                                 std::get<std::string>(w.second) == "Bitte zuerst anmelden"; });
  EXPECT_EQ(finished, 3) << "every queued command ran";
}

// The lost-camera watch of a running board, against a service whose diagnostics report a
// camera that stopped: the board restarts once after 10 s.
TEST(UiWorkerCameraWatch, ASilentCameraRestartsTheBoard) {
  TempFolder data("orv-ui-camera-watch");
  core::ManualClock clock;
  ScriptedService service([](const Json& request) {
    ScriptedService::Answer answer;
    const std::string command = request["command"];
    if (command == "cloud_status") {
      answer.result = {{"authenticated", true}, {"owner", "42"}, {"connected", true},
                       {"board_runtime", {{"running", true}, {"setup_only", false}, {"width", 1280}, {"height", 720}}}};
    } else if (command == "diagnostics") {
      answer.result = {{"cameras", Json::array({{{"delivering", true}}, {{"delivering", false}}, {{"delivering", true}}})}};
    } else if (command == "snapshot") {
      answer.result = {{"status", "READY"}};
    } else if (command == "preferences_load") {
      answer.error = "nicht in diesem Test";
    }
    return answer;
  });
  WorkerOptions options;
  options.start_service = [&] { return service.start(data.path()); };
  WorkerRun run(std::move(options), &clock);
  ASSERT_TRUE(run.until([](const RecordingView& v) { return v.flag("board_running"); }));
  const auto said = [](const RecordingView& v) {
    return std::any_of(v.writes.begin(), v.writes.end(), [](const auto& w) {
      return w.first == "play_status_text" &&
             std::get<std::string>(w.second) == "Eine Kamera liefert kein Bild · Board wird automatisch neu gestartet …";
    });
  };
  ASSERT_TRUE(run.until([&](const RecordingView&) {
    const std::vector<std::string> commands = service.commands();
    return std::find(commands.begin(), commands.end(), "restart") != commands.end();
  }, 60s, 200ms));
  // The notice is posted before the restart goes out; it may still wait in the window's queue.
  EXPECT_TRUE(run.until(said, 5s));
  const std::vector<std::string> commands = service.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "restart"), 1);
  run.finish();
}

// The quick calibration on a running board whose visit still has darts in it: the service refuses
// the snapshot. The dialog stays usable (nothing runs), says why it waits, and looks again every
// second; once the darts are pulled, the pictures are taken. Before, the refusal ended the
// attempt: the dialog kept saying that darts were in the board, with its button off and no reason.
TEST(UiWorkerPasses, TheQuickCalibrationLooksAgainUntilTheDartsArePulled) {
  TempFolder data("orv-ui-passes");
  StandinLibrary standin(Json::object());
  core::ManualClock clock;
  std::atomic<bool> logged_in{false};
  std::atomic<int> refusals{2};
  std::atomic<bool> frozen{false};
  ScriptedService service([&](const Json& request) {
    ScriptedService::Answer answer;
    const std::string command = request["command"];
    if (command == "login") logged_in = true;
    if (command == "cloud_status" && logged_in) {
      // The runtime previews the frozen pictures once they are taken.
      answer.result = {{"authenticated", true}, {"owner", "42"}, {"state", "verbunden"},
                       {"board_runtime", {{"running", true}, {"setup_only", frozen.load()}}}};
    }
    if (command == "preferences_load") answer.result = {{"profile_root", (data.path() / "profile").string()}};
    if (command == "quick_snapshot") {
      if (refusals-- > 0) {
        answer.error = service::kDartsStillInBoard;
      } else {
        frozen = true;
        answer.result = {{"status", "CALIBRATION_FROZEN"}, {"references", {"a.png", "b.png", "c.png"}},
                         {"width", 1280}, {"height", 720}};
      }
    }
    return answer;
  });
  HandDrivenLoop hand(service, data.path(), standin.path(), clock);
  auto& [window, sender, loop] = hand.parts();
  ASSERT_EQ(sender.try_send(command::Login{"anna", "geheim", false}), UiCommandChannel::SendResult::Sent);
  ASSERT_TRUE(loop.pass());
  clock.advance(600ms);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(loop.pass());  // signed in, the board running, the search done
  const auto snapshots = [&] {
    const std::vector<std::string> all = service.commands();
    return std::count(all.begin(), all.end(), "quick_snapshot");
  };

  ASSERT_EQ(sender.try_send(command::StartQuickCalibration{}), UiCommandChannel::SendResult::Sent);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.pass());
  EXPECT_EQ(snapshots(), 1);
  window->run_posted();
  const RecordingView& view = window->view;
  EXPECT_FALSE(view.flag("busy")) << "the dialog can be closed while it waits";
  EXPECT_FALSE(view.flag("quick_calibration_running")) << "its buttons are shown";
  EXPECT_EQ(view.text("quick_snapshot_wait_reason"), "Erst wenn keine Pfeile mehr im Board stecken und es still ist");
  EXPECT_EQ(view.text("calibration_message"),
            "Im Board stecken noch Pfeile der laufenden Aufnahme · Pfeile ziehen, die Station schaut jede Sekunde nach");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.pass());
  EXPECT_EQ(snapshots(), 1) << "not again within the second";
  // Still in after a second; pulled after the next.
  for (int second = 0; second < 2; ++second) {
    clock.advance(1100ms);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.pass());
  }
  EXPECT_EQ(snapshots(), 3);
  window->run_posted();
  EXPECT_EQ(view.text("quick_snapshot_wait_reason"), "");
  EXPECT_TRUE(view.flag("preview_only")) << "the pictures are in";
  EXPECT_TRUE(view.flag("calibration_running"));
}

// Regression: a refused "Reset · neue Referenz" stayed on the play and settings pages (the note
// line, and the play status line when the recognition's line did not change) for as long as no
// other command ran: 79 s, and 33 minutes and some 270 rounds. It goes when its cause has gone: a
// refusal for a moving board once the board has been at rest for 3 s, any refusal once a new
// reference is taken or a reset is accepted; until then it stays, whatever else the board does.
TEST(UiWorkerPasses, ARefusedResetGoesWhenItsCauseHasGone) {
  struct Step {
    const char* poll;   // the runtime's status ("" for a new reference after a takeout), for `seconds`
    double seconds;
    bool still_shown;   // the refusal afterwards
  };
  const Json new_reference = {{"status", "DETECTION"},
                              {"result", {{"status", "EMPTY_RESET"}, {"reason", "TAKEOUT_DONE"}, {"entries", Json::array()}}}};
  const struct {
    const char* name;
    const char* refusal;
    std::vector<Step> steps;
    bool accepted_reset = false;  // a second reset, accepted, after the steps
  } cases[] = {
      {"a moving board comes to rest", service::kReferenceBoardMoving,
       {{"HAND_OR_MOTION", 10, true}, {"READY", 1, true}, {"HAND_OR_MOTION", 1, true}, {"READY", 3.2, false}}},
      {"a moving board's next reference", service::kReferenceBoardMoving, {{"HAND_OR_MOTION", 2, true}, {"", 0.2, false}}},
      {"darts in the board: rest is not enough", service::kDartsStillInBoard,
       {{"READY", 20, true}, {"HAND_OR_MOTION", 2, true}, {"", 0.2, false}}},
      {"an accepted reset", service::kDartsNotReadable, {{"READY", 5, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data("orv-ui-passes");
    StandinLibrary standin(Json::object());
    core::ManualClock clock;
    std::atomic<bool> logged_in{false};
    std::atomic<bool> refuse{true};
    std::mutex mutex;
    Json poll = {{"status", "HAND_OR_MOTION"}};
    ScriptedService service([&](const Json& request) {
      ScriptedService::Answer answer;
      const std::string command = request["command"];
      if (command == "login") logged_in = true;
      if (command == "cloud_status" && logged_in) {
        answer.result = {{"authenticated", true}, {"owner", "42"}, {"state", "verbunden"},
                         {"board_runtime", {{"running", true}, {"setup_only", false}}}};
      }
      if (command == "preferences_load") answer.result = {{"profile_root", (data.path() / "profile").string()}};
      if (command == "snapshot") {
        std::lock_guard lock(mutex);
        answer.result = poll;
      }
      if (command == "reset_reference" && refuse) answer.error = c.refusal;
      return answer;
    });
    HandDrivenLoop hand(service, data.path(), standin.path(), clock);
    auto& [window, sender, loop] = hand.parts();
    // Passes over `seconds` of the worker's clock, a poll in each.
    const auto run_for = [&](double seconds) {
      for (int i = 0; i < static_cast<int>(seconds * 20 + 0.5); ++i) {
        clock.advance(50ms);
        ASSERT_TRUE(loop.pass());
      }
      window->run_posted();
    };
    ASSERT_EQ(sender.try_send(command::Login{"anna", "geheim", false}), UiCommandChannel::SendResult::Sent);
    run_for(1);
    const RecordingView& view = window->view;
    ASSERT_TRUE(view.flag("board_running"));

    ASSERT_EQ(sender.try_send(command::ResetReference{}), UiCommandChannel::SendResult::Sent);
    run_for(0.2);
    ASSERT_EQ(view.text("play_note_text"), c.refusal) << "the settings page shows the same line";
    ASSERT_EQ(view.text("play_status_text"), c.refusal);
    for (const Step& step : c.steps) {
      {
        std::lock_guard lock(mutex);
        poll = std::string(step.poll).empty() ? new_reference : Json{{"status", step.poll}};
      }
      run_for(step.seconds);
      SCOPED_TRACE(std::string(step.poll) + " for " + std::to_string(step.seconds) + " s");
      EXPECT_EQ(view.text("play_note_text") == c.refusal, step.still_shown);
      EXPECT_EQ(view.text("camera_message") == c.refusal, step.still_shown);
    }
    if (c.accepted_reset) {
      refuse = false;
      ASSERT_EQ(sender.try_send(command::ResetReference{}), UiCommandChannel::SendResult::Sent);
      run_for(0.2);
    }
    // Gone from every line that showed it; the play status line is the recognition's again.
    for (const char* line : {"play_note_text", "play_status_text", "engine_detail_text", "camera_message",
                             "calibration_message"}) {
      EXPECT_NE(view.text(line), c.refusal) << line;
    }
    EXPECT_EQ(view.text("play_status_text"), "Bereit für deinen nächsten Wurf");
  }
}

}  // namespace
}  // namespace orv::ui_controller

namespace orv::ui_controller {
namespace {

// One pass at a time on this thread: the camera search that a sign-in makes pending comes before
// a command waiting in the channel, and the search's follow-up before the next one of the window.
TEST(UiWorkerPasses, TheCameraSearchAndFollowUpsComeBeforeTheWindowsCommands) {
  TempFolder data("orv-ui-passes");
  StandinLibrary standin(Json::object());
  core::ManualClock clock;
  std::atomic<bool> logged_in{false};
  ScriptedService service([&](const Json& request) {
    ScriptedService::Answer answer;
    const std::string command = request["command"];
    if (command == "login") logged_in = true;
    if (command == "cloud_status" && logged_in) {
      answer.result = {{"authenticated", true}, {"owner", "42"}, {"state", "verbunden"},
                       {"active_config", "/p/native-config.json"}};
    }
    if (command == "preferences_load") answer.result = {{"profile_root", (data.path() / "profile").string()}};
    return answer;
  });
  HandDrivenLoop hand(service, data.path(), standin.path(), clock);
  auto& [window, sender, loop] = hand.parts();

  ASSERT_EQ(sender.try_send(command::Login{"anna", "geheim", false}), UiCommandChannel::SendResult::Sent);
  ASSERT_TRUE(loop.pass());  // the sign-in; no status is due yet
  clock.advance(600ms);
  ASSERT_TRUE(loop.pass());  // the first status after it: signed in, a camera search pending
  ASSERT_EQ(sender.try_send(command::ReviewCapture{"k", "send"}), UiCommandChannel::SendResult::Sent);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(loop.pass());
  std::vector<std::string> commands;
  for (const std::string& c : service.commands()) {
    if (c != "cloud_status") commands.push_back(c);
  }
  // The search's new active configuration queued the saved calibrations' list, which ran before
  // the window's review.
  EXPECT_EQ(commands, (std::vector<std::string>{"login", "preferences_load", "preferences_load", "transport_review"}));
  window->run_posted();
  EXPECT_TRUE(window->view.flag("signed_in"));
}

// "Speichern & starten" of the quick calibration: the board starts in the worker's next passes,
// not when the next cloud status is due half a second later (darts thrown meanwhile would land
// before the board looks).
TEST(UiWorkerPasses, TheQuickCalibrationsSaveStartsTheBoardAtOnce) {
  TempFolder data("orv-ui-passes");
  StandinLibrary standin(Json::object());
  core::ManualClock clock;
  std::atomic<bool> logged_in{false};
  const fs::path config =
      data.write("profile/calibrations/quick/native-config.json",
                 R"({"devices":["a","b","c"],"width":1280,"height":720,"references":["CAM_1.png","CAM_2.png","CAM_3.png"],)"
                 R"("reference_review":"CONFIRMED_EMPTY","lens_pipeline":"RAW"})");
  for (int c = 1; c <= 3; ++c) data.write("profile/calibrations/quick/CAM_" + std::to_string(c) + ".png", "picture");
  ScriptedService service([&](const Json& request) {
    ScriptedService::Answer answer;
    const std::string command = request["command"];
    if (command == "login") logged_in = true;
    if (command == "cloud_status" && logged_in) {
      answer.result = {{"authenticated", true}, {"connected", true}, {"owner", "42"}, {"state", "verbunden"},
                       {"board_runtime", {{"running", true}, {"setup_only", true}}}};
    }
    if (command == "preferences_load") answer.result = profile_preferences(data);
    if (command == "calibration_save") answer.result = {{"path", config.string()}};
    if (command == "start") answer.result = {{"status", "CAPTURE_STARTED"}};
    return answer;
  });
  HandDrivenLoop hand(service, data.path(), standin.path(), clock);
  auto& [window, sender, loop] = hand.parts();
  ASSERT_NO_FATAL_FAILURE(hand.sign_in(clock));
  const auto started = [&] {
    const std::vector<std::string> all = service.commands();
    return std::count(all.begin(), all.end(), "start");
  };
  ASSERT_EQ(started(), 0);

  ASSERT_EQ(sender.try_send(command::SaveCalibration{}), UiCommandChannel::SendResult::Sent);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.pass());  // no time passes
  EXPECT_EQ(started(), 1) << ::testing::PrintToString(service.commands());
}

// Regression: right after a start (also the quick calibration's) the board line said "Bereit · wirf!"
// until the next cloud status, up to half a second later, told the window that the station still
// reads the board for an interrupted visit. The status after a start comes before the board's
// first poll, so the window knows of the check before the recognition says it is ready.
TEST(UiWorkerPasses, TheCheckOfAnInterruptedVisitIsKnownBeforeTheFirstPollAfterAStart) {
  TempFolder data("orv-ui-passes");
  StandinLibrary standin(Json::object());
  core::ManualClock clock;
  std::atomic<bool> logged_in{false};
  std::atomic<bool> started{false};
  const fs::path config =
      data.write("profile/calibrations/saved/native-config.json",
                 R"({"width":1280,"height":720,"references":["CAM_1.png","CAM_2.png","CAM_3.png"],)"
                 R"("reference_review":"CONFIRMED_EMPTY","lens_pipeline":"RAW"})");
  for (int c = 1; c <= 3; ++c) data.write("profile/calibrations/saved/CAM_" + std::to_string(c) + ".png", "picture");
  ScriptedService service([&](const Json& request) {
    ScriptedService::Answer answer;
    const std::string command = request["command"];
    if (command == "login") logged_in = true;
    if (command == "start") {
      started = true;
      answer.result = {{"status", "CAPTURE_STARTED"}};
    }
    if (command == "cloud_status" && logged_in) {
      answer.result = {{"authenticated", true}, {"connected", true}, {"owner", "42"}, {"state", "verbunden"},
                       {"board_runtime", {{"running", started.load()}, {"setup_only", false}}}};
      if (started) answer.result["interrupted_visit"] = {{"state", "checking"}, {"darts", 1}};
    }
    if (command == "preferences_load") answer.result = profile_preferences(data);
    if (command == "snapshot") answer.result = {{"status", "READY"}, {"board_state", {{"readyForNextThrow", true}}}};
    return answer;
  });
  HandDrivenLoop hand(service, data.path(), standin.path(), clock);
  auto& [window, sender, loop] = hand.parts();
  ASSERT_NO_FATAL_FAILURE(hand.sign_in(clock));
  window->run_posted();
  window->view.writes.clear();

  ASSERT_EQ(sender.try_send(command::StartBoard{config.string(), false}), UiCommandChannel::SendResult::Sent);
  for (int i = 0; i < 6; ++i) {
    clock.advance(40ms);
    ASSERT_TRUE(loop.pass());
  }
  window->run_posted();
  const auto first = [&](const char* name) {
    const auto& writes = window->view.writes;
    const auto found = std::find_if(writes.begin(), writes.end(), [&](const auto& w) {
      return w.first == name && std::holds_alternative<bool>(w.second) && std::get<bool>(w.second);
    });
    return static_cast<std::size_t>(found - writes.begin());
  };
  const std::size_t pending = first("visit_decision_pending");
  const std::size_t ready = first("recognition_ready");
  ASSERT_LT(ready, window->view.writes.size()) << ::testing::PrintToString(service.commands());
  EXPECT_LT(pending, ready) << "the check is known before the recognition's ready";
}

}  // namespace
}  // namespace orv::ui_controller
