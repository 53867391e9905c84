// The worker's reading of the cloud status: board runtime and remote commands, the capture
// review and delivery lines, sign-in and sign-out with what follows them, the automatic start.
#include "ui_controller/cloud_status_poll.h"

#include "cloud/cloud_fixture.h"
#include "cloud/session.h"
#include "localization/localization.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;

class UiCloudStatus : public ::testing::Test, public testing::WorkerFixture {
 protected:
  void apply(const Json& document) { apply_cloud_status(document, state, env); }
  Json signed_in(Json extra = Json::object()) {
    Json d = {{"authenticated", true}, {"auth_pending", false}, {"owner", "42"}, {"username", "Anna"},
              {"board_id", "board-7"}, {"connected", true},     {"state", "Mit Web-Spiel verbunden"}};
    d.update(extra);
    return d;
  }
  std::vector<std::size_t> queued() const {
    std::vector<std::size_t> kinds;
    for (const UiCommand& c : context.pending_commands) kinds.push_back(c.index());
    return kinds;
  }
};

TEST_F(UiCloudStatus, TheBoardRuntimeSetsTheBoardStateAndThePreviewSize) {
  context.board_running = true;
  apply({{"authenticated", false}});
  EXPECT_TRUE(context.board_running) << "no board_runtime: unchanged";
  shown();
  EXPECT_EQ(std::count_if(window->view.writes.begin(), window->view.writes.end(),
                          [](const auto& w) { return w.first == "remote_controlled"; }),
            0);

  apply({{"board_runtime", {{"running", true}, {"setup_only", true}, {"width", 1280}, {"height", 720}}}});
  EXPECT_TRUE(context.board_running);
  EXPECT_TRUE(context.preview_mode);
  EXPECT_EQ(context.preview_size, (PreviewSize{320, 180}));
  apply({{"board_runtime", {{"running", false}, {"width", 0}, {"height", 960}}}});
  EXPECT_FALSE(context.board_running);
  EXPECT_FALSE(context.preview_mode);
  EXPECT_EQ(context.preview_size, (PreviewSize{320, 180})) << "a width of 0 keeps the size";
  EXPECT_FALSE(shown().flag("board_running"));
  EXPECT_TRUE(shown().written().size() > 0);
}

TEST_F(UiCloudStatus, RemoteCommandsCancelThePendingStartOnceAndACalibrationSetsTheConfiguration) {
  const Json runtime = {{"running", false}};
  context.auto_start_pending = true;
  apply({{"board_runtime", runtime}, {"remote_control", {{"requestId", "r1"}, {"status", "failed"}}}});
  EXPECT_TRUE(context.auto_start_pending) << "a failed command is not recorded";
  EXPECT_EQ(state.last_remote_request_id, "");
  apply({{"board_runtime", runtime}, {"remote_control", {{"requestId", "r1"}, {"status", "running"}}}});
  EXPECT_FALSE(context.auto_start_pending);
  EXPECT_EQ(state.last_remote_request_id, "r1");
  EXPECT_EQ(shown().text("play_status_text"), "Board wird über das Web gesteuert …");
  EXPECT_TRUE(window->view.flag("remote_controlled"));
  context.auto_start_pending = true;
  apply({{"board_runtime", runtime}, {"remote_control", {{"requestId", "r1"}, {"status", "completed"}}}});
  EXPECT_TRUE(context.auto_start_pending) << "the same request counts once";

  context.active_config_text = "/old/native-config.json";
  apply(signed_in({{"board_runtime", runtime},
                   {"active_config", "/new/native-config.json"},
                   {"remote_control", {{"requestId", "r2"}, {"status", "completed"}, {"action", "calibrate"}}}}));
  EXPECT_EQ(context.active_config_path, "/new/native-config.json");
  EXPECT_EQ(context.active_config_text, "/new/native-config.json");
  EXPECT_EQ(queued(), std::vector<std::size_t>{UiCommand(command::LoadSavedCalibrations{}).index()});
  EXPECT_TRUE(context.camera_search_pending) << "the first signed-in status";
  EXPECT_EQ(shown().text("config_path"), "/new/native-config.json");

  // Regression: a calibration that ended and came back (its cameras saved again) was never shown
  // again on the tiles.
  context.pending_commands.clear();
  apply(signed_in({{"active_config", nullptr}}));
  EXPECT_TRUE(queued().empty());
  apply(signed_in({{"active_config", "/new/native-config.json"}}));
  EXPECT_EQ(queued(), std::vector<std::size_t>{UiCommand(command::LoadSavedCalibrations{}).index()});
}

// Regression: every status wrote the active calibration's path over the import page's path field,
// so a file chosen in the dialog or typed there was gone within a second.
TEST_F(UiCloudStatus, TheActivePathIsShownOnceAndAChosenFileStaysOnTheImportPage) {
  const Json runtime = {{"running", false}};
  context.active_config_path = "/p/native-config.json";
  apply(signed_in({{"board_runtime", runtime}}));
  EXPECT_EQ(shown().text("config_path"), "/p/native-config.json");
  window->view.set("config_path", std::string("/home/anna/orvanecali.json"));  // chosen or typed
  for (int i = 0; i < 3; ++i) apply(signed_in({{"board_runtime", runtime}}));
  EXPECT_EQ(shown().text("config_path"), "/home/anna/orvanecali.json");
  // A new active calibration is shown again.
  context.active_config_path = "/p/other-config.json";
  apply(signed_in({{"board_runtime", runtime}}));
  EXPECT_EQ(shown().text("config_path"), "/p/other-config.json");
}

TEST_F(UiCloudStatus, TheWebGameIsInSyncOnlyWithNothingPendingHeldOrWaiting) {
  const Json synced = signed_in({{"game_connected", true}, {"transport", {{"pending", 0}}}, {"darts", Json::array()}});
  struct Case {
    const char* what;
    Json change;
    bool synced;
  };
  const std::vector<Case> cases = {
      {"all clear", Json::object(), true},
      {"pending 0.0", {{"transport", {{"pending", 0.0}}}}, false},
      {"pending 1", {{"transport", {{"pending", 1}}}}, false},
      {"no game", {{"game_connected", false}}, false},
      {"waiting round", {{"transport", {{"pending", 0}, {"waiting_rounds", 1}}}}, false},
      {"round context wait", {{"transport", {{"pending", 0}, {"round_context_wait", true}}}}, false},
      {"held", {{"transport", {{"pending", 0}, {"held_recent", 2}}}}, false},
      {"review", {{"journal_recovery", {{"review_required", true}}}}, false},
      {"rejected dart", {{"darts", Json::array({{{"status", "applied"}}, {{"status", "rejected"}}})}}, false},
      {"applied darts", {{"darts", Json::array({{{"status", "applied"}}})}}, true},
  };
  for (const Case& c : cases) {
    Json d = synced;
    d.update(c.change);
    apply(d);
    EXPECT_EQ(shown().flag("web_game_synced"), c.synced) << c.what;
  }
}

// Throws are held back while recognised results wait in memory for a full disk, rounds are
// parked or a visit with darts waits for the review; a review of a takeout alone holds no throw.
TEST_F(UiCloudStatus, ThrowsAreHeldWhileRoundsAreParkedOrDartsWaitForTheReview) {
  const auto review = [](Json rows) { return Json{{"requires_review", !rows.empty()}, {"reviews", std::move(rows)}}; };
  struct Case {
    const char* what;
    Json change;
    bool held;
  };
  const std::vector<Case> cases = {
      {"nothing held", {{"transport", {{"pending", 0}, {"waiting_rounds", 0}}}, {"transport_review", review(Json::array())}},
       false},
      {"a parked round", {{"transport", {{"pending", 0}, {"waiting_rounds", 2}}}}, true},
      {"a held visit", {{"transport_review", review(Json::array({{{"key", "run:2"}, {"darts", 3}}}))}}, true},
      {"a held takeout alone", {{"transport_review", review(Json::array({{{"key", "@takeout:t"}, {"darts", 0}}}))}}, false},
      {"darts, but no review required",
       {{"transport_review", {{"requires_review", false}, {"reviews", Json::array({{{"darts", 3}}})}}}}, false},
      {"results waiting for a full disk", {{"unstored_results", 4}}, true},
      {"a dart given up at a restart waits for the game's state",
       {{"transport", {{"pending", 0}, {"waiting_rounds", 0}, {"waiting_darts", {{"given_up", 1}}}}}}, true},
  };
  for (const Case& c : cases) {
    Json d = signed_in({{"game_connected", true}});
    d.update(c.change);
    apply(d);
    EXPECT_EQ(shown().flag("throws_held"), c.held) << c.what;
  }
}

// The connection card names how many darts the game does not get for now: parked, held for the
// review and given up at a restart until the game's state decides; the status bar counts those
// on their way as well. While the cloud was out the bar read "3 Würfe warten" from the pending
// events with eight parked rounds of 24 darts in the journal.
TEST_F(UiCloudStatus, TheWindowCountsEveryDartThatWaitsForTheGame) {
  struct Case {
    const char* what;
    Json transport;
    Json unstored;
    std::uint64_t waiting;
    int held;
  };
  const std::vector<Case> cases = {
      {"parked rounds while the cloud is out",
       {{"pending", 3}, {"waiting_rounds", 8}, {"waiting_darts", {{"on_the_way", 3}, {"parked", 24}}}}, 0, 27, 24},
      {"the open turn's given-up dart beside held rounds",
       {{"pending", 0}, {"waiting_rounds", 2}, {"waiting_darts", {{"parked", 6}, {"given_up", 1}}}}, 0, 7, 7},
      {"held for the review", {{"pending", 0}, {"waiting_darts", {{"held", 2}}}}, 0, 2, 0},
      {"results in memory are no darts of the journal",
       {{"pending", 0}, {"waiting_rounds", 1}, {"waiting_darts", {{"parked", 3}}}}, 2, 3, 0},
      {"nothing waits", {{"pending", 0}, {"waiting_darts", Json::object()}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Json d = signed_in({{"game_connected", true}, {"transport", c.transport}, {"unstored_results", c.unstored}});
    apply(d);
    EXPECT_EQ(state.cloud_facts.pending, c.waiting) << c.what;
    EXPECT_EQ(shown().number("held_throw_count"), c.held) << c.what;
  }
}

// The station asks whether an interrupted visit's darts are still in the board only when the
// board could not tell; a visit the user sent while the turn was in use says it waits.
TEST_F(UiCloudStatus, TheInterruptedVisitsQuestionAndAQueuedSend) {
  struct Case {
    const char* what;
    Json interrupted;
    const char* question;
  };
  const std::vector<Case> cases = {
      {"none", nullptr, ""},
      {"the board is read", {{"state", "checking"}, {"darts", 1}, {"fields", {"T20"}}}, ""},
      {"asked", {{"state", "ask"}, {"darts", 2}, {"fields", {"T20", "S5"}}},
       "Vor der Unterbrechung: 2 Pfeil(e) im Zug (T20, S5). Das Board kann nicht selbst erkennen, ob sie noch stecken. "
       "Neue Würfe warten auf die Antwort."},
  };
  for (const Case& c : cases) {
    apply(signed_in({{"interrupted_visit", c.interrupted}}));
    EXPECT_EQ(shown().text("interrupted_visit_text"), c.question) << c.what;
  }
  // The English window asks in English (before, the composed German text went through as it was).
  localization::set_ui_english(true);
  apply(signed_in({{"interrupted_visit", cases[2].interrupted}}));
  const std::string english = shown().text("interrupted_visit_text");
  localization::set_ui_english(false);
  EXPECT_EQ(english,
            "Before the interruption: 2 dart(s) in the turn (T20, S5). The board cannot tell by itself whether they are "
            "still in it. New throws wait for your answer.");
  const Json review = {{"requires_review", true},
                       {"can_send", true},
                       {"reviews", Json::array({{{"key", "k-1"}, {"reason", "GAME_CHANGED"}, {"darts", 2}}})}};
  apply(signed_in({{"transport_review", review}, {"review_queued", {"k-1"}}}));
  EXPECT_NE(shown().text("review_summary_text").find("Gesendet: Die Würfe gehen ins Spiel, sobald der laufende Zug endet."),
            std::string::npos)
      << shown().text("review_summary_text");
  EXPECT_FALSE(shown().flag("review_can_send"));
  apply(signed_in({{"transport_review", review}, {"review_queued", Json::array()}}));
  EXPECT_TRUE(shown().flag("review_can_send"));
}

TEST_F(UiCloudStatus, TheCaptureReviewTheTakeoutGuardAndTheCorrectionLine) {
  apply(signed_in({{"transport_review",
                    {{"requires_review", true},
                     {"can_send", true},
                     {"reviews", Json::array({{{"key", "k-1"},
                                               {"reason", "GAME_CHANGED"},
                                               {"bound_game", "g1"},
                                               {"bound_turn", 3},
                                               {"current_game", "g2"},
                                               {"can_send", false}}})},
                     {"counters", {{"held_context_changed_total", 4}, {"rejected_takeouts_total", 1}}}}},
                   {"miss_proof", {{"count", 2}, {"last", "Pfeil fehlt"}}},
                   {"correction_samples", {{"last_error", "CORRECTION_OUTBOX_FULL"}}}}));
  RecordingView& v = shown();
  EXPECT_EQ(v.text("review_key"), "k-1");
  EXPECT_EQ(v.text("review_counters_text"), "Kontext-Sperren: 4 · offen: 0 · abgelehnte Entnahmen: 1");
  EXPECT_EQ(v.text("review_summary_text").rfind(
                "1 Aufnahme(n). Geworfen in einem früheren Zug; inzwischen läuft ein anderes Spiel. ", 0),
            0u)
      << v.text("review_summary_text");
  EXPECT_NE(v.text("review_summary_text").find(". Die erkannten Würfe bleiben gespeichert."), std::string::npos);
  EXPECT_FALSE(v.flag("review_can_send")) << "the first review says it cannot be sent";
  EXPECT_EQ(v.text("miss_proof_text"), "Takeout-Guard · 2× gesperrt · Pfeil fehlt");
  EXPECT_EQ(v.text("correction_text"), "Korrektur-Warteschlange voll · Internetverbindung prüfen");

  apply(signed_in({{"transport_review", {{"requires_review", false}}},
                   {"miss_proof", {{"count", 0}}},
                   {"correction_samples", {{"received", 3}, {"uploaded", 1}}}}));
  EXPECT_EQ(shown().text("review_summary_text"), "");
  EXPECT_EQ(v.text("review_counters_text"), "Kontext-Sperren: 0 · offen: 0 · abgelehnte Entnahmen: 0");
  EXPECT_EQ(v.text("miss_proof_text"), "");
  EXPECT_EQ(v.text("correction_text"), "3 Korrekturen empfangen · 1 Belege hochgeladen");
}

// The review line says in words in which round of the game the held visit was thrown, that the
// game has moved on, and the fields of the darts the game has not got, in German and English; no
// turn array, and nothing that changes while the game's turn moves on under the banner.
TEST_F(UiCloudStatus, TheReviewLineSaysWhereTheVisitWasThrownInWords) {
  struct Case {
    const char* what;
    Json bound_game, bound_turn, current_game, current_turn;
    const char* german;   // the line between "1 Aufnahme(n). " and ". Der aktuelle …"
    const char* english;  // the same between "1 recording(s). " and ". Checking …"
    Json not_in_game = nullptr;  // the fields of the darts the game has not got
  };
  const std::vector<Case> cases = {
      {"the game went on", "g", {1, 1, 44, 0}, "g", {1, 1, 87, 0}, "Geworfen in Runde 44; das Spiel ist inzwischen weiter",
       "Thrown in round 44; the game has moved on since"},
      {"a turn as JSON text, a later leg", "g", "[1,2,5,1]", "g", {1, 3, 1, 0},
       "Geworfen in Runde 5 von Leg 2; das Spiel ist inzwischen weiter",
       "Thrown in round 5 of leg 2; the game has moved on since"},
      {"still the same turn", "g", {2, 1, 3, 0}, "g", {2, 1, 3, 0}, "Geworfen in Runde 3 von Leg 1 in Satz 2",
       "Thrown in round 3 of leg 1 in set 2"},
      {"the game went back", "g", {1, 1, 9, 0}, "g", {1, 1, 4, 1},
       "Geworfen in Runde 9; das Spiel steht inzwischen in einem anderen Zug",
       "Thrown in round 9; the game is at another turn now"},
      {"another game", "g", {1, 1, 9, 0}, "h", {1, 1, 1, 0}, "Geworfen in Runde 9; inzwischen läuft ein anderes Spiel",
       "Thrown in round 9; another game is running now"},
      {"no game now", "g", {1, 1, 9, 0}, nullptr, nullptr, "Geworfen in Runde 9; gerade ist kein Spiel verbunden",
       "Thrown in round 9; no game is connected right now"},
      {"a parked round without its turn", "g", nullptr, "g", {1, 1, 9, 0}, "Geworfen in einem früheren Zug",
       "Thrown in an earlier turn"},
      {"a parked round of another game", 1001, nullptr, 1002, {1, 1, 1, 0},
       "Geworfen in einem früheren Zug; inzwischen läuft ein anderes Spiel",
       "Thrown in an earlier turn; another game is running now"},
      {"darts the game has not got", "g", {1, 1, 2, 0}, "g", {1, 1, 3, 0},
       "Geworfen in Runde 2; das Spiel ist inzwischen weiter. Noch nicht im Spiel: S13, T20",
       "Thrown in round 2; the game has moved on since. Not in the game yet: S13, T20", Json({"S13", "T20"})},
      {"a dart of the open turn", "g", {1, 1, 2, 0}, "g", {1, 1, 2, 0},
       "Geworfen in Runde 2. Noch nicht im Spiel: S13", "Thrown in round 2. Not in the game yet: S13", Json({"S13"})},
      {"every dart at the game", "g", {1, 1, 2, 0}, "g", {1, 1, 2, 0}, "Geworfen in Runde 2", "Thrown in round 2",
       Json::array()},
  };
  const auto line = [&](const Case& c, const Json& current_turn) {
    apply(signed_in({{"transport_review",
                      {{"requires_review", true},
                       {"can_send", false},
                       {"reviews", Json::array({{{"key", "k-1"},
                                                 {"reason", "CLOUD_DART_COUNT_UNKNOWN"},
                                                 {"bound_game", c.bound_game},
                                                 {"bound_turn", c.bound_turn},
                                                 {"current_game", c.current_game},
                                                 {"current_turn", current_turn},
                                                 {"not_in_game", c.not_in_game}}})}}}}));
    return shown().text("review_summary_text");
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line(c, c.current_turn), std::string("1 Aufnahme(n). ") + c.german +
                                          ". Der aktuelle Cloud-Spielstand wird geprüft. Die erkannten Würfe bleiben "
                                          "gespeichert.")
        << c.what;
    localization::set_ui_english(true);
    EXPECT_EQ(line(c, c.current_turn), std::string("1 recording(s). ") + c.english +
                                          ". Checking the current cloud game state. The detected throws stay saved.")
        << c.what;
    localization::set_ui_english(false);
  }
  // While the banner stands the game's rounds go on: the line stays as it was.
  const Case& moved = cases[0];
  const std::string shown_at_87 = line(moved, {1, 1, 87, 0});
  EXPECT_EQ(line(moved, {1, 1, 88, 0}), shown_at_87);
  EXPECT_EQ(line(moved, {1, 2, 1, 0}), shown_at_87);
  EXPECT_EQ(shown_at_87.find('['), std::string::npos) << shown_at_87;
}

// "Trotzdem senden" says why it cannot be used: a visit sent already waits for the turn's end,
// the visit itself cannot be sent, or the cloud has not confirmed that the board is on turn.
TEST_F(UiCloudStatus, TheReviewSaysWhySendingIsOff) {
  struct Case {
    const char* what;
    bool review_can_send;
    Json entry_can_send;
    Json queued;
    bool can_send;
    const char* reason;
    Json confirming = Json::array();
    const char* summary_part = "";
  };
  const std::vector<Case> cases = {
      {"sendable", true, true, Json::array(), true, ""},
      {"sent, waiting for the turn's end", true, true, Json::array({"k-1"}), false,
       "Schon gesendet · wartet auf das Ende des laufenden Zugs", Json::array(),
       "Gesendet: Die Würfe gehen ins Spiel, sobald der laufende Zug endet."},
      {"sent, waiting for the cloud to confirm the turn again", true, true, Json::array({"k-1"}), false,
       "Schon gesendet · wartet auf die Bestätigung der Cloud", Json::array({"k-1"}),
       "Gesendet: Die Würfe gehen ins Spiel, sobald die Cloud den Zug bestätigt."},
      {"the visit cannot be sent", true, false, Json::array(), false, "Diese Aufnahme kann gerade nicht gesendet werden"},
      {"not confirmed on turn", false, nullptr, Json::array(), false,
       "Erst wenn die Cloud bestätigt, dass dieses Board am Zug ist"},
  };
  for (const Case& c : cases) {
    Json entry = {{"key", "k-1"}, {"reason", "GAME_CHANGED"}, {"bound_turn", {1, 1, 3, 0}}};
    if (!c.entry_can_send.is_null()) entry["can_send"] = c.entry_can_send;
    apply(signed_in({{"transport_review",
                      {{"requires_review", true}, {"can_send", c.review_can_send}, {"reviews", Json::array({entry})}}},
                     {"review_queued", c.queued},
                     {"review_confirming", c.confirming}}));
    EXPECT_EQ(shown().flag("review_can_send"), c.can_send) << c.what;
    EXPECT_EQ(shown().text("review_send_reason"), c.reason) << c.what;
    EXPECT_NE(shown().text("review_summary_text").find(c.summary_part), std::string::npos) << c.what;
  }
}

// Beside "Trotzdem senden" the banner says which held darts the game received without answering:
// it may still count them, and sent anyway they go a second time. A dart the game then holds
// twice is named with its field and where each copy went, until the user takes note; both in
// German and English.
TEST_F(UiCloudStatus, TheWindowSaysWhatASecondCopyDoesAndNamesADartTheGameHoldsTwice) {
  const Json doubled = Json::array({{{"dart_id", "run-1:[2]:[1,2]"},
                                     {"field", "S2"},
                                     {"copies", Json::array({{{"dart_number", 2}, {"turn", {1, 1, 2, 0}}},
                                                             {{"dart_number", 1}, {"turn", {1, 2, 9, 0}}}})}}});
  const auto show = [&](const Json& unanswered, const Json& doubles) {
    apply(signed_in({{"transport_review",
                      {{"requires_review", true},
                       {"can_send", true},
                       {"doubled", doubles},
                       {"reviews", Json::array({{{"key", "k-1"},
                                                 {"reason", "DELIVERY_STILL_IN_FLIGHT"},
                                                 {"bound_turn", {1, 1, 2, 0}},
                                                 {"not_in_game", {"S2", "S11"}},
                                                 {"received_unanswered", unanswered}}})}}}}));
  };
  show(Json::array({"S2"}), doubled);
  EXPECT_EQ(shown().text("review_send_warning"),
            "Das Spiel hat S2 erhalten, aber nicht beantwortet und kann den Wurf noch zählen: Trotzdem senden "
            "schickt ihn ein zweites Mal.");
  EXPECT_EQ(shown().text("doubled_dart_key"), "run-1:[2]:[1,2]");
  EXPECT_EQ(shown().text("doubled_dart_text"),
            "S2 zählt im Spiel doppelt: als Wurf 2 in Runde 2 und als Wurf 1 in Runde 9 von Leg 2. Bitte im Spiel "
            "einen der beiden Würfe korrigieren.");
  localization::set_ui_english(true);
  show(Json::array({"S2"}), doubled);
  EXPECT_EQ(shown().text("review_send_warning"),
            "The game received S2 but did not answer and may still count it: Send anyway sends it a second time.");
  EXPECT_EQ(shown().text("doubled_dart_text"),
            "The game counts S2 twice: as dart 2 in round 2 and as dart 1 in round 9 of leg 2. Please correct one of "
            "the two darts in the game.");
  localization::set_ui_english(false);
  // Nothing received without an answer, nothing held twice: neither line.
  show(Json::array(), Json::array());
  EXPECT_EQ(shown().text("review_send_warning"), "");
  EXPECT_EQ(shown().text("doubled_dart_text"), "");
  EXPECT_EQ(shown().text("doubled_dart_key"), "");
}

// A held dart the game refused (late, after it had left it unanswered) is named as refused, with
// the game's reason in words, and the user's two ways to bring it into the game are named as two
// ways to one end, of which only one is to be taken: entered by hand, or "Trotzdem senden", which
// scores it in a turn of its own; beside the button the same. The review's reason says what the
// game confirmed of the visit, not only that a part of it is. A refused dart is no longer "not in
// the game yet" nor received without an answer. A dart the user discarded that the game counts
// after all gets its notice, named with its field and where it counts, keyed by its copy. In
// German and English.
TEST_F(UiCloudStatus, TheWindowSaysWhatTheGameRefusedAndNamesADiscardedDartItCounts) {
  const Json discarded = Json::array({{{"dart_id", "run-1:[3]:[1,3]"},
                                       {"field", "T19"},
                                       {"transport_id", "tid-3"},
                                       {"game", "g"},
                                       {"turn", {1, 1, 3, 0}},
                                       {"dart_number", 3}}});
  const auto show = [&](const Json& refused, const Json& counted) {
    apply(signed_in({{"transport_review",
                      {{"requires_review", true},
                       {"can_send", true},
                       {"discarded_counted", counted},
                       {"reviews", Json::array({{{"key", "k-1"},
                                                 {"reason", "VISIT_PARTLY_CONFIRMED"},
                                                 {"bound_game", "g"},
                                                 {"bound_turn", {1, 1, 2, 0}},
                                                 {"current_game", "g"},
                                                 {"current_turn", {1, 1, 3, 0}},
                                                 {"not_in_game", {"S2", "S11"}},
                                                 {"received_unanswered", Json::array()},
                                                 {"refused", refused},
                                                 {"confirmed", {"T20"}},
                                                 {"takeout_confirmed", true}}})}}}}));
  };
  const Json turn_over = Json::parse(R"([{"field":"S2","reason":"turn_over"}])");
  show(turn_over, discarded);
  EXPECT_EQ(shown().text("review_summary_text"),
            "1 Aufnahme(n). Geworfen in Runde 2; das Spiel ist inzwischen weiter. Noch nicht im Spiel: S11. Das Spiel "
            "hat S2 abgelehnt (Zug schon vorbei). Zwei Wege zum selben Ziel, nur einen wählen: S2 im Spiel von Hand "
            "nachtragen oder »Trotzdem senden«, das S2 in einem eigenen Zug wertet. Das Spiel hat T20 und die Entnahme "
            "bestätigt. Die erkannten Würfe bleiben gespeichert.");
  EXPECT_EQ(shown().text("review_send_warning"),
            "Trotzdem senden wertet S2 in einem eigenen Zug – statt des Nachtragens von Hand, nicht zusätzlich: sonst "
            "zählt das Spiel S2 doppelt.");
  EXPECT_EQ(shown().text("discarded_dart_key"), "tid-3");
  EXPECT_EQ(shown().text("discarded_dart_text"),
            "T19 zählt im Spiel als Wurf 3 in Runde 3, obwohl du ihn verworfen hast. Bitte im Spiel prüfen und bei "
            "Bedarf korrigieren.");
  localization::set_ui_english(true);
  show(turn_over, discarded);
  EXPECT_EQ(shown().text("review_summary_text"),
            "1 recording(s). Thrown in round 2; the game has moved on since. Not in the game yet: S11. The game "
            "refused S2 (turn already over). Two ways to the same end, choose only one: enter S2 in the game by hand, "
            "or »Send anyway«, which scores S2 in a turn of its own. The game confirmed T20 and the takeout. The "
            "detected throws stay saved.");
  EXPECT_EQ(shown().text("review_send_warning"),
            "Send anyway scores S2 in a turn of its own – instead of the entry by hand, not as well: otherwise the game "
            "counts S2 twice.");
  EXPECT_EQ(shown().text("discarded_dart_text"),
            "The game counts T19 as dart 3 in round 3, although you discarded it. Please check it in the game and "
            "correct it if needed.");
  // A reason the window does not know is named as the game gave it; without one, none. The two
  // ways are named once, for every refused dart.
  show(Json::parse(R"([{"field":"S2","reason":"seat_closed"},{"field":"S11","reason":null}])"), Json::array());
  EXPECT_EQ(shown().text("review_summary_text"),
            "1 recording(s). Thrown in round 2; the game has moved on since. The game refused S2 (reason: "
            "seat_closed). The game refused S11. Two ways to the same end, choose only one: enter S2, S11 in the game "
            "by hand, or »Send anyway«, which scores S2, S11 in a turn of its own. The game confirmed T20 and the "
            "takeout. The detected throws stay saved.");
  EXPECT_EQ(shown().text("review_send_warning"),
            "Send anyway scores S2, S11 in a turn of its own – instead of the entry by hand, not as well: otherwise the "
            "game counts S2, S11 twice.");
  EXPECT_EQ(shown().text("discarded_dart_text"), "");
  EXPECT_EQ(shown().text("discarded_dart_key"), "");
  localization::set_ui_english(false);
  show(Json::parse(R"([{"field":"S2","reason":"seat_closed"},{"field":"S11","reason":null}])"), Json::array());
  EXPECT_EQ(shown().text("review_summary_text"),
            "1 Aufnahme(n). Geworfen in Runde 2; das Spiel ist inzwischen weiter. Das Spiel hat S2 abgelehnt (Grund: "
            "seat_closed). Das Spiel hat S11 abgelehnt. Zwei Wege zum selben Ziel, nur einen wählen: S2, S11 im Spiel "
            "von Hand nachtragen oder »Trotzdem senden«, das S2, S11 in einem eigenen Zug wertet. Das Spiel hat T20 und "
            "die Entnahme bestätigt. Die erkannten Würfe bleiben gespeichert.");
}

// A visit of which the game confirmed a part: the review's reason names what it confirmed, the
// darts it holds and its takeout, and a visit the game holds no dart of, where only its takeout
// was answered, says so instead of "a part is confirmed". In German and English.
TEST_F(UiCloudStatus, APartlyConfirmedVisitSaysWhatTheGameConfirmed) {
  struct Case {
    Json confirmed;
    bool takeout;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {{"T20", "S5"}, true, "Das Spiel hat T20, S5 und die Entnahme bestätigt",
       "The game confirmed T20, S5 and the takeout"},
      {{"T20"}, false, "Das Spiel hat T20 bestätigt", "The game confirmed T20"},
      {Json::array(), true, "Das Spiel hat nur die Entnahme bestätigt, keinen Wurf dieser Aufnahme",
       "The game confirmed only the takeout, no dart of this visit"},
      // A row that names nothing confirmed (an earlier service's) keeps the general reason.
      {Json(), false, "Ein Teil der Aufnahme ist bereits bestätigt", "Part of the visit is already confirmed"},
  };
  for (const Case& c : cases) {
    for (bool english : {false, true}) {
      SCOPED_TRACE(std::string(c.german) + (english ? " (English)" : ""));
      localization::set_ui_english(english);
      Json row = {{"key", "k-1"},
                  {"reason", "VISIT_PARTLY_CONFIRMED"},
                  {"bound_game", "g"},
                  {"bound_turn", {1, 1, 2, 0}},
                  {"current_game", "g"},
                  {"current_turn", {1, 1, 3, 0}},
                  {"not_in_game", {"S2", "S11", "D1"}},
                  {"takeout_confirmed", c.takeout}};
      if (!c.confirmed.is_null()) row["confirmed"] = c.confirmed;
      apply(signed_in({{"transport_review", {{"requires_review", true}, {"can_send", true}, {"reviews", {row}}}}}));
      const std::string place = english ? "1 recording(s). Thrown in round 2; the game has moved on since. Not in the "
                                          "game yet: S2, S11, D1. "
                                        : "1 Aufnahme(n). Geworfen in Runde 2; das Spiel ist inzwischen weiter. Noch "
                                          "nicht im Spiel: S2, S11, D1. ";
      const std::string note = english ? ". The detected throws stay saved." : ". Die erkannten Würfe bleiben gespeichert.";
      EXPECT_EQ(shown().text("review_summary_text"), place + (english ? c.english : c.german) + note);
    }
  }
  localization::set_ui_english(false);
}

TEST_F(UiCloudStatus, ASignInQueuesTheCameraSearchAndASignOutDropsTheAccount) {
  env.admin_account_id = "42";
  apply(signed_in());
  EXPECT_TRUE(context.signed_in);
  EXPECT_EQ(context.account_id, "42");
  EXPECT_TRUE(context.camera_search_pending);
  EXPECT_TRUE(context.auto_start_check_pending);
  RecordingView& v = shown();
  EXPECT_TRUE(v.flag("signed_in"));
  EXPECT_EQ(v.text("user_name"), "Anna");
  EXPECT_TRUE(v.flag("admin_account"));
  EXPECT_TRUE(v.flag("account_id_present"));
  EXPECT_EQ(v.text("login_message"), "Mit Web-Spiel verbunden");

  context.camera_search_pending = false;
  apply(signed_in({{"owner", "43"}}));
  EXPECT_TRUE(context.camera_search_pending) << "another account counts as a new sign-in";
  EXPECT_FALSE(shown().flag("admin_account"));

  context.pending_commands.push_back(command::CalibrateCamera{1});
  context.board_running = true;
  context.preview_camera = 1;
  context.last_poll_result = {{"entries", Json::array()}};
  context.calibrate_all_armed = true;
  apply({{"authenticated", false}, {"auth_pending", true}, {"status", "Bitte anmelden"}});
  EXPECT_FALSE(context.signed_in) << "pending without a restore under way signs out";
  EXPECT_TRUE(context.pending_commands.empty()) << "a queued CalibrateCamera never runs";
  EXPECT_EQ(context.account_id, "");
  EXPECT_FALSE(context.board_running);
  EXPECT_EQ(context.preview_camera, -1);
  EXPECT_TRUE(context.last_poll_result.is_null());
  EXPECT_FALSE(context.calibrate_all_armed);
  EXPECT_FALSE(shown().flag("signed_in"));
  EXPECT_EQ(v.text("login_message"), "Bitte anmelden");
  EXPECT_EQ(v.text("cloud_status_text"), "Bitte anmelden");
}

TEST_F(UiCloudStatus, ARestoreKeepsTheAccountWhilePendingAndSearchesTheCamerasOnceAuthenticated) {
  apply(signed_in());
  context.camera_search_pending = false;
  context.auto_start_check_pending = false;
  state.restoring_session = true;
  apply({{"authenticated", false}, {"auth_pending", true}, {"owner", ""}});
  EXPECT_TRUE(context.signed_in);
  EXPECT_EQ(context.account_id, "42");
  EXPECT_TRUE(state.restoring_session);
  EXPECT_FALSE(context.camera_search_pending);
  apply(signed_in());
  EXPECT_FALSE(state.restoring_session);
  EXPECT_TRUE(context.camera_search_pending);
  EXPECT_TRUE(context.auto_start_check_pending);
}

TEST_F(UiCloudStatus, TheAutomaticStartWaitsForTheCloudUnlessTheBoardRunsAsALocalTest) {
  apply(signed_in({{"connected", false}}));
  context.camera_search_pending = false;
  context.auto_start_pending = true;
  context.active_config_path = "/p/native-config.json";
  apply(signed_in({{"connected", false}}));
  EXPECT_TRUE(context.pending_commands.empty()) << "waits for the cloud connection";
  context.local_test = true;
  apply(signed_in({{"connected", false}}));
  ASSERT_EQ(context.pending_commands.size(), 1u);
  const auto* start = std::get_if<command::StartBoard>(&context.pending_commands.front());
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->config, "/p/native-config.json");
  EXPECT_TRUE(start->local_test);
  EXPECT_FALSE(context.auto_start_pending);
  EXPECT_TRUE(shown().flag("busy"));

  // Consent missing, a search pending or a scoring board: no start.
  for (int blocker = 0; blocker < 3; ++blocker) {
    context.pending_commands.clear();
    context.auto_start_pending = true;
    context.consent_required = blocker == 0;
    context.camera_search_pending = blocker == 1;
    Json d = signed_in();
    if (blocker == 2) d["board_runtime"] = {{"running", true}, {"setup_only", false}};
    apply(d);
    EXPECT_TRUE(context.pending_commands.empty()) << blocker;
    EXPECT_TRUE(context.auto_start_pending) << blocker;
  }
}

TEST_F(UiCloudStatus, TheDiagnosticsKeepTheCloudFacts) {
  apply(signed_in({{"server_ms", 120}, {"transport", {{"ack_p50_ms", 30}, {"pending", 2}}}}));
  EXPECT_TRUE(state.cloud_facts.connected);
  EXPECT_EQ(state.cloud_facts.server_ms, 120u);
  EXPECT_EQ(state.cloud_facts.ack_p50_ms, 30u);
  EXPECT_EQ(state.cloud_facts.pending, 2u);
  EXPECT_EQ(shown().text("cloud_status_text"), "2 Ereignis(se) gespeichert · warten auf Cloudbestätigung");
  EXPECT_EQ(window->view.text("cloud_timing_text"), "Cloud-Zeitmessung startet mit dem ersten bestätigten Wurf");
}

// A status line the service sends that is none of the cloud link's sentences (a library's raw
// text) never reaches the account line as it stands.
TEST_F(UiCloudStatus, AnUnknownStatusLineReadsAsTheGenericSentence) {
  for (const char* raw : {"stream truncated", "Connection refused", "Anmeldung: No such file or directory"}) {
    SCOPED_TRACE(raw);
    apply(signed_in({{"state", raw}}));
    RecordingView& v = shown();
    EXPECT_NE(v.text("login_message"), raw);
    EXPECT_NE(v.text("connection_detail"), raw);
    EXPECT_NE(v.text("login_message").find("Unbekannter Fehler der Cloud-Verbindung"), std::string::npos);
    EXPECT_NE(localization::tr_for(true, v.text("connection_detail")).find("Unknown cloud connection error"),
              std::string::npos);
  }
}

// While the stored session waits for the cloud, the sign-in page's line says why the last try
// failed, in how many whole seconds (rounded up) the next one comes, and how many throws wait in
// the journal, in the connection card's words; in English through the catalogue. Without a try
// that waits, the line is the session's state alone.
TEST_F(UiCloudStatus, TheSignInLineSaysWhenTheStoredSessionIsTriedAgainAndWhatWaits) {
  const Json given_up = {{"given_up", 3}, {"held", 0}, {"on_the_way", 0}, {"parked", 0}};
  const Json one_parked = {{"given_up", 0}, {"held", 0}, {"on_the_way", 0}, {"parked", 1}};
  const Json mixed = {{"given_up", 2}, {"held", 1}, {"on_the_way", 4}, {"parked", 5}};
  const struct {
    Json retry_ms;
    Json waiting;
    std::string german, english;
  } cases[] = {
      {7200, given_up, "Anmeldung: Server nicht erreichbar\nNeuer Versuch in 8 s · 3 Würfe warten",
       "Sign-in: Server not reachable\nTrying again in 8 s · 3 throws pending"},
      {1000, one_parked, "Anmeldung: Server nicht erreichbar\nNeuer Versuch in 1 s · 1 Wurf wartet",
       "Sign-in: Server not reachable\nTrying again in 1 s · 1 throw pending"},
      {0, mixed, "Anmeldung: Server nicht erreichbar\nNeuer Versuch in 1 s · 12 Würfe warten",
       "Sign-in: Server not reachable\nTrying again in 1 s · 12 throws pending"},
      {30000, Json(), "Anmeldung: Server nicht erreichbar\nNeuer Versuch in 30 s",
       "Sign-in: Server not reachable\nTrying again in 30 s"},
      {Json(), given_up, "Anmeldung: Server nicht erreichbar", "Sign-in: Server not reachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.german);
    Json d = {{"authenticated", false},
              {"auth_pending", false},
              {"state", "Anmeldung: Server nicht erreichbar"},
              {"sign_in_retry_ms", c.retry_ms}};
    if (!c.waiting.is_null()) d["waiting_before_sign_in"] = c.waiting;
    apply(d);
    RecordingView& v = shown();
    EXPECT_FALSE(v.flag("signed_in"));
    EXPECT_FALSE(v.flag("login_busy"));
    EXPECT_EQ(v.text("login_message"), c.german);
    EXPECT_EQ(localization::tr_for(true, v.text("login_message")), c.english);
  }
  // Signed in, the line is the link's state; the retry is no more.
  apply(signed_in({{"sign_in_retry_ms", 5000}, {"waiting_before_sign_in", given_up}}));
  EXPECT_EQ(shown().text("login_message"), "Mit Web-Spiel verbunden");
}

// The sign-in page's offer to check the stored session follows the service's word on it: a
// signed-out status with a stored session (the cloud could not confirm it) offers it, one after
// the sign-out does not; a document without the member has none.
TEST_F(UiCloudStatus, TheWindowKnowsWhetherASessionIsStored) {
  const Json signed_out = {{"authenticated", false}, {"auth_pending", false}, {"state", "Anmeldung: Server nicht erreichbar"}};
  Json stored = signed_out;
  stored["session_stored"] = true;
  apply(stored);
  EXPECT_TRUE(shown().flag("session_stored"));
  Json gone = signed_out;
  gone["session_stored"] = false;
  apply(gone);
  EXPECT_FALSE(shown().flag("session_stored"));
  apply(signed_in({{"session_stored", true}}));
  EXPECT_TRUE(shown().flag("session_stored"));
  apply(signed_out);
  EXPECT_FALSE(shown().flag("session_stored"));
}

// The cloud double drops the board socket without a word: the account line names the cut in the
// window's language, not with the TLS layer's text.
class UiCloudLink : public orv::testing::CloudFixture, public testing::WorkerFixture {
 protected:
  void apply(const cloud::CloudSession& session) { apply_cloud_status(cloud::cloud_status_json(session), state, env); }
  static std::string line(const cloud::CloudSession& session) { return session.state()->snapshot().state_text; }
};

TEST_F(UiCloudLink, ACutConnectionReadsAsItsSentenceOnTheAccountLine) {
  cloud::CloudSession session =
      cloud::spawn_cloud_session_thread(cloud::SignInRequest("anna", "geheim", false), setup_, options());
  ASSERT_TRUE(orv::testing::eventually([&] { return line(session) == "Angemeldet · warte auf Web-Spiel"; }))
      << line(session);
  apply(session);
  EXPECT_EQ(shown().text("connection_detail"), "Angemeldet · warte auf Web-Spiel");

  cloud_->socket_drop("/ws/board");
  const std::string cut = "Cloud-Verbindung unterbrochen · wird neu aufgebaut";
  ASSERT_TRUE(orv::testing::eventually([&] { return line(session) == cut; })) << line(session);
  apply(session);
  RecordingView& v = shown();
  EXPECT_TRUE(v.flag("signed_in"));
  EXPECT_FALSE(v.flag("cloud_connected"));
  EXPECT_EQ(v.text("login_message"), cut);
  EXPECT_EQ(v.text("connection_detail"), cut);
  EXPECT_EQ(localization::tr_for(true, v.text("connection_detail")), "Cloud connection interrupted · reconnecting");
  session.release();
}

}  // namespace
}  // namespace orv::ui_controller
