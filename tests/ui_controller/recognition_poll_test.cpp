// The recognition poll: the live status line with its timers, hints and overrides, the takeout
// line, the ready flag and the status code; the round display of new detection documents and
// the 3D board picture.
#include "ui_controller/recognition_poll.h"

#include "board_status/throw_summary.h"
#include "ui_controller/cloud_status_poll.h"

#include "support/temp_folder.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace orv::ui_controller {
namespace {

using namespace std::chrono_literals;

class UiLivePoll : public ::testing::Test, public testing::WorkerFixture {
 protected:
  // Polls `reply` and returns the play status line afterwards.
  std::string poll(const Json& reply) {
    apply_poll(reply, state, env);
    return shown().text("play_status_text");
  }
  static Json code(const char* status) { return {{"status", status}}; }
  static Json detection(const char* status, Json extra = Json::object()) {
    Json result = {{"status", status}};
    result.update(extra);
    return {{"status", "DETECTION"}, {"result", result}};
  }
  std::size_t count_writes(const char* name) const {
    return static_cast<std::size_t>(std::count_if(window->view.writes.begin(), window->view.writes.end(),
                                                  [&](const auto& w) { return w.first == name; }));
  }
};

TEST_F(UiLivePoll, AShortStalenessIsNotShown) {
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf");
  for (int i = 0; i < 14; ++i) {
    advance(100ms);
    EXPECT_EQ(poll(code("STALE_OR_UNSYNCED")), "Bereit für deinen nächsten Wurf");
  }
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf");
  for (int i = 0; i < 15; ++i) {
    advance(100ms);
    poll(code("STALE_OR_UNSYNCED"));
  }
  advance(100ms);
  EXPECT_EQ(poll(code("STALE_OR_UNSYNCED")), "Warte auf aktuelle Kamerabilder") << "1.6 s";
}

// "Reset · neue Referenz" on an empty board: once the runtime took the new reference, the station's
// notice says so, once per reset. Nothing on the screen changed before, so the user could not tell
// whether the press had done anything.
TEST_F(UiLivePoll, ANewReferenceTakenByTheResetIsConfirmed) {
  const std::string confirmed = "Neue Referenz übernommen: Das Board, wie es gerade aussieht, gilt jetzt als leer.";
  poll(code("RESET_REFERENCE_PENDING"));
  EXPECT_EQ(shown().text("station_notice_text"), "") << "not before the reference is taken";
  const Json reset = detection("STARTUP_READY", {{"reason", "USER_RESET_REFERENCE"}, {"entries", Json::array()},
                                                 {"reference_source", "CURRENT_FRAMES_BY_RESET_BUTTON"}});
  poll(reset);
  EXPECT_EQ(shown().text("station_notice_text"), confirmed);
  window->view.set("station_notice_text", std::string());  // the window lets it go after a while
  poll(reset);
  poll({{"status", "READY"}, {"last_detection", reset["result"]}});
  EXPECT_EQ(shown().text("station_notice_text"), "") << "the same reset is confirmed once";
  poll(detection("EMPTY_RESET", {{"reason", "TAKEOUT_DONE"}, {"entries", Json::array()}}));
  EXPECT_EQ(shown().text("station_notice_text"), "") << "an empty board after a takeout is no reset";
}

TEST_F(UiLivePoll, ALongStartUpWaitAsksForTheQuickCalibration) {
  EXPECT_EQ(poll(code("STARTUP_WAIT_EMPTY")), "Leerbild wird geprüft · bitte Pfeile von der Scheibe ziehen");
  advance(7s);
  EXPECT_EQ(poll(code("STARTUP_WAIT_EMPTY")), "Leerbild wird geprüft · bitte Pfeile von der Scheibe ziehen");
  advance(1s);
  EXPECT_EQ(poll(code("STARTUP_WAIT_EMPTY")),
            "Board leer? Dann »Schnellkalibrierung« drücken · gespeichertes Leerbild passt nicht mehr zur Kamera");
  EXPECT_FALSE(window->view.flag("recognition_ready"));
}

TEST_F(UiLivePoll, TheTakeoutLineCountsSecondsUntilTheBoardIsReady) {
  const Json takeout = detection("TAKEOUT_IN_PROGRESS");
  EXPECT_EQ(poll(takeout), "Pfeile werden gezogen · Entnahme läuft (0 s)");
  advance(5s);
  EXPECT_EQ(poll(detection("SETTLING")), "Pfeile werden gezogen · Entnahme läuft (0 s)") << "the line stays";
  advance(9s);
  EXPECT_EQ(poll(takeout), "Pfeile werden gezogen · Entnahme läuft (14 s)") << "a settling pause keeps counting";
  advance(1s);
  EXPECT_EQ(poll(takeout), "Entnahme dauert schon 15 s · alle Pfeile gezogen? Sonst oben »Reset« drücken");
  EXPECT_EQ(poll(detection("READY")), "Bereit für deinen nächsten Wurf");
  advance(3s);
  EXPECT_EQ(poll(takeout), "Pfeile werden gezogen · Entnahme läuft (0 s)") << "a new takeout starts from 0";
  // A board state decides whether a takeout runs.
  EXPECT_EQ(poll({{"status", "READY"}, {"board_state", {{"takeoutPending", false}, {"readyForNextThrow", true}}}}),
            "Bereit für deinen nächsten Wurf");
}

// A hand that rests in front of the empty board is a takeout to the board state, but nothing is
// pulled: the line names the hand, and the takeout's seconds count from the visit's first pulled
// dart, not from the hand.
TEST_F(UiLivePoll, AHandInFrontOfTheEmptyBoardIsNamedAsAHand) {
  auto board = [](Json changes) {
    Json state = {{"takeoutPending", true}, {"dartCount", 0}, {"cameraFramesFresh", true}};
    state.update(changes, true);
    return Json{{"status", "SETTLING"}, {"board_state", state}};
  };
  const std::string hand = "Hand vor dem Board · Würfe zählen, sobald sie weg ist";
  EXPECT_EQ(poll(board(Json::object())), hand);
  advance(6s);
  EXPECT_EQ(poll(board({{"handConfirmed", true}})), hand);
  EXPECT_FALSE(window->view.flag("recognition_ready"));
  EXPECT_EQ(poll(board({{"dartCount", 2}})), "Pfeile werden gezogen · Entnahme läuft (0 s)");
  advance(2s);
  EXPECT_EQ(poll(board({{"nativePhase", "TAKEOUT_IN_PROGRESS"}, {"dartCount", 0}})),
            "Pfeile werden gezogen · Entnahme läuft (2 s)");
}

// While a camera still starts, the line of a ready recognition says that the cameras start, and
// once they have started it says ready, also under a code without a line of its own.
TEST_F(UiLivePoll, WhileACameraStartsTheLineDoesNotSayReady) {
  const Json ready_board = {{"status", "STARTUP_WAIT_CAMS"}, {"board_state", {{"readyForNextThrow", true}}}};
  context.all_cameras_live = false;
  EXPECT_EQ(poll(ready_board), "Kameras starten · gleich wurfbereit");
  EXPECT_EQ(poll(code("READY")), "Kameras starten · gleich wurfbereit") << "without a board text";
  EXPECT_EQ(poll({{"status", "SETTLING"}, {"board_state", {{"readyForNextThrow", false}, {"cameraFramesFresh", true}}}}),
            "Erkennung stabilisiert sich · bitte kurz warten")
      << "a recognition not ready says its own line";
  EXPECT_EQ(poll(ready_board), "Kameras starten · gleich wurfbereit");
  context.all_cameras_live = true;
  EXPECT_EQ(poll(ready_board), "Bereit für deinen nächsten Wurf");
  context.all_cameras_live = false;
  EXPECT_EQ(poll(code("READY")), "Kameras starten · gleich wurfbereit");
  context.all_cameras_live = true;
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf");
}

TEST_F(UiLivePoll, ThreeDartsAndNoBoardTextAreNotReady) {
  const Json three = {{"status", "READY"},
                      {"last_detection", {{"entries", Json::array({Json::object(), Json::object(), Json::object()})}}}};
  EXPECT_EQ(poll(three), "Drei Pfeile gezählt · bitte Pfeile ziehen");
  EXPECT_FALSE(window->view.flag("recognition_ready"));
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf");
  EXPECT_TRUE(window->view.flag("recognition_ready"));
  poll(code("HAND_OR_MOTION"));
  EXPECT_FALSE(window->view.flag("recognition_ready")) << "a busy code clears the ready flag";
  EXPECT_EQ(window->view.text("play_status_text"), "Bewegung am Board");
}

TEST_F(UiLivePoll, HintsHoldForTheirTimeAndTheBoardTextWinsForCalmCodes) {
  EXPECT_EQ(poll(detection("READY", {{"light_adapted", true}})),
            "Licht hat sich geändert · Board hat sich angepasst · weiterspielen");
  advance(9s);
  EXPECT_EQ(poll(code("READY")), "Licht hat sich geändert · Board hat sich angepasst · weiterspielen");
  advance(1s);
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf") << "10 s later";

  poll(detection("READY", {{"light_adapted", true}}));
  const Json board = {{"status", "READY"}, {"board_state", {{"readyForNextThrow", false}, {"cameraFramesFresh", true}}}};
  EXPECT_EQ(poll(board), "Erkennung stabilisiert sich · bitte kurz warten") << "the board text wins";
  EXPECT_FALSE(window->view.flag("recognition_ready"));
}

TEST_F(UiLivePoll, OverridesReplaceTheTableLine) {
  struct Case {
    const char* what;
    Json reply;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"score review", detection("READY", {{"score_review_required", true}}),
       "Treffer unklar · keine automatische Wertung dieser Runde · Würfe im Spiel eintragen; Erkennung läuft weiter"},
      {"static shift seen", detection("RECOVERY_WAIT", {{"static_shift", {{"stable_seconds", 1.5}}}}),
       "Board leer · Zahlenring oder Draht verschoben erkannt · neues Leerbild wird übernommen …"},
      {"reason", detection("HAND_OR_MOTION", {{"reason", "LARGE_INTERACTION_OR_LIGHTING"}}),
       "Große Bewegung oder Lichtänderung · Licht/Lichtring prüfen"},
      {"unknown reason", detection("CANDIDATE_CHECKING", {{"reason", "SOMETHING_ELSE"}}), "Treffer wird geprüft"},
      {"a camera displaced, named in a later dart's detection",
       detection("DART_CANDIDATE", {{"reason", "CLASSIC_ELECTION_COMPLETED"}, {"displaced_cameras", {"CAM_2"}}}),
       "Kamera oder Board deutlich verschoben · bitte »Schnellkalibrierung« drücken"},
      {"no camera displaced", detection("DART_CANDIDATE", {{"displaced_cameras", Json::array()}}), "Treffer erkannt"},
      {"recognition fault", detection("RECOGNITION_ERROR", {{"recognition_fault", {{"requires_reset", true}}}}),
       "Erkennung angehalten · bitte Reset drücken · Anmeldung und Kalibrierung bleiben erhalten"},
      {"other error", detection("RECOGNITION_ERROR"),
       "Bildauswertung fehlgeschlagen · wird erneut geprüft · Anmeldung bleibt erhalten"},
      {"full disk, still watched", detection("RECOGNITION_ERROR", {{"recognition_fault", {{"board_watched", true}}}}),
       "Datenträger voll · erkannte Würfe warten und gehen ins Spiel, sobald Platz ist · bitte Platz schaffen"},
      {"full disk, halted",
       detection("RECOGNITION_ERROR", {{"recognition_fault", {{"board_watched", false}, {"requires_reset", true}}}}),
       "Datenträger voll · Erkennung angehalten: Würfe jetzt werden nicht gezählt · Platz schaffen, dann »Reset« "
       "drücken und fehlende Würfe im Spiel nachtragen"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(poll(c.reply), c.line) << c.what;
  }
}

TEST_F(UiLivePoll, TheSameCodePostsItsTextOnce) {
  for (int i = 0; i < 30; ++i) {
    advance(33ms);
    poll(code("HAND_OR_MOTION"));
  }
  EXPECT_EQ(count_writes("engine_detail_text"), 1u);
  EXPECT_EQ(count_writes("play_status_text"), 1u);
  poll(code("WAIT_NEW_FRAMES"));
  EXPECT_EQ(window->view.text("engine_detail_text"), "HAND_OR_MOTION") << "waiting codes post nothing";
  poll(detection("DART_CANDIDATE", {{"entries", Json::array({{{"id", 1}}})}}));
  EXPECT_EQ(window->view.text("engine_detail_text"), "\"DART_CANDIDATE\"\nPfeile: [{\"id\":1}]");
}

TEST_F(UiLivePoll, AReferenceRefreshSoonAfterAFreshReferenceSetsNoHint) {
  const Json refresh = detection("BACKGROUND_REFRESH", {{"references_changed", true}, {"reason", "AUTO_REFERENCE_REFRESH"}});
  poll(code("STARTUP_READY"));
  advance(1s);
  poll(refresh);
  advance(100ms);
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf");

  advance(3s);
  poll(refresh);
  advance(100ms);
  EXPECT_EQ(poll(code("READY")), "Änderung am Board ins Leerbild übernommen · fehlt ein Pfeil? Im Spiel nachtragen");
  advance(12s);
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf");
}

TEST_F(UiLivePoll, ADartAfterTheRecognitionFellBehindAsksForAMissingDart) {
  const char* hint = "Erkennung kam nicht hinterher · fehlt ein Pfeil? Im Spiel nachtragen";
  EXPECT_EQ(poll(detection("DART_CANDIDATE", {{"entries", Json::array({{{"id", 1}}})}})), "Treffer erkannt");
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf") << "an ordinary dart sets no hint";
  EXPECT_EQ(poll(detection("DART_CANDIDATE", {{"possible_missed_dart", true}, {"entries", Json::array({{{"id", 2}}})}})),
            "Treffer erkannt");
  advance(100ms);
  EXPECT_EQ(poll(code("READY")), hint);
  advance(14s);
  EXPECT_EQ(poll(code("READY")), hint);
  advance(1s);
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf") << "15 s later";

  // With the service's board state the ready board says so too, over the board's own text, and
  // after the takeout that followed a hand the recognition saw late.
  const Json ready = {{"status", "READY"}, {"board_state", {{"readyForNextThrow", true}, {"cameraFramesFresh", true}}}};
  const Json settling = {{"status", "READY"}, {"board_state", {{"readyForNextThrow", false}, {"cameraFramesFresh", true}}}};
  poll(detection("TAKEOUT_IN_PROGRESS", {{"possible_missed_dart", true}, {"hand_confirmed", true}}));
  advance(2s);
  EXPECT_EQ(poll(settling), "Erkennung stabilisiert sich · bitte kurz warten") << "not while the board settles";
  poll(detection("EMPTY_RESET"));
  EXPECT_EQ(poll(ready), hint);
  advance(13s);
  EXPECT_EQ(poll(ready), "Bereit für deinen nächsten Wurf");
}

// The question for a dart the recognition may have missed belongs to the visit of the decision
// that asked it: a later dart of that visit keeps it, the first dart of the next visit ends it
// before its 15 s.
TEST_F(UiLivePoll, AMissingDartIsAskedForWhileItsVisitIsAtHand) {
  const char* hint = "Erkennung kam nicht hinterher · fehlt ein Pfeil? Im Spiel nachtragen";
  poll(detection("DART_CANDIDATE", {{"possible_missed_dart", true}, {"round", 4}, {"entries", Json::array({{{"id", 1}}})}}));
  advance(100ms);
  EXPECT_EQ(poll(code("READY")), hint);
  poll(detection("DART_CANDIDATE", {{"round", 4}, {"entries", Json::array({{{"id", 1}}, {{"id", 2}}})}}));
  advance(100ms);
  EXPECT_EQ(poll(code("READY")), hint) << "a later dart of the same visit";
  poll(detection("EMPTY_RESET", {{"round", 5}}));
  EXPECT_EQ(poll(code("READY")), hint) << "after the visit's takeout, before the next visit";
  advance(2s);
  poll(detection("DART_CANDIDATE", {{"round", 5}, {"entries", Json::array({{{"id", 1}}})}}));
  advance(100ms);
  EXPECT_EQ(poll(code("READY")), "Bereit für deinen nächsten Wurf") << "the next visit's first dart ends the question";
}

// The next packet may come before the next poll: a decision the polls only see as the service's
// last detection asks for the dart all the same, once, for 15 s from when it was first seen.
TEST_F(UiLivePoll, ADecisionSeenOnlyAsTheLastDetectionAsksForAMissingDart) {
  const Json decided = {{"status", "DART_CANDIDATE"},
                        {"possible_missed_dart", true},
                        {"missed_dart_reason", "BOARD_CHANGED_AT_START"},
                        {"entries", Json::array({{{"id", 1}}})}};
  const Json ready = {{"status", "READY"}, {"last_detection", decided}};
  EXPECT_EQ(poll(ready), "Erkennung kam nicht hinterher · fehlt ein Pfeil? Im Spiel nachtragen");
  advance(14s);
  EXPECT_EQ(poll(ready), "Erkennung kam nicht hinterher · fehlt ein Pfeil? Im Spiel nachtragen");
  advance(2s);
  EXPECT_EQ(poll(ready), "Bereit für deinen nächsten Wurf") << "the same detection asks once";
}

// A camera left out until the board is calibrated anew stays named over a ready board's own text
// for as long as the last detection names it, also between two frames.
TEST_F(UiLivePoll, ADisplacedCameraStaysNamedOverAReadyBoard) {
  const Json ready_board = {{"readyForNextThrow", true}, {"cameraFramesFresh", true}};
  const char* displaced = "Kamera oder Board deutlich verschoben · bitte »Schnellkalibrierung« drücken";
  const Json named = {{"status", "READY"},
                      {"board_state", ready_board},
                      {"last_detection",
                       {{"status", "DART_CANDIDATE"}, {"round", 1}, {"displaced_cameras", {"CAM_2"}}}}};
  EXPECT_EQ(poll(named), displaced);
  Json between = named;
  between["status"] = "WAIT_NEW_FRAMES";
  EXPECT_EQ(poll(between), displaced);
  advance(60s);
  EXPECT_EQ(poll(named), displaced) << "no time limit while it is named";
  const Json calibrated = {{"status", "READY"},
                           {"board_state", ready_board},
                           {"last_detection", {{"status", "BACKGROUND_REFRESH"}, {"round", 2}}}};
  EXPECT_EQ(poll(calibrated), "Bereit für deinen nächsten Wurf");
}

// The service's last detection stays in every poll until the next one: the hints of its findings
// hold for their time from when it was first seen, not from every poll that still shows it. The
// service's replies carry its board state: a ready board's own text waits for the hint's time
// (it used to replace the hint at the next poll, so the room's words flashed for a moment).
TEST_F(UiLivePoll, AHintOfTheLastDetectionHoldsForItsTimeOnly) {
  struct Case {
    const char* finding;
    Json value;
    const char* hint;
    std::chrono::seconds time;
  };
  const std::vector<Case> cases = {
      {"light_adapted", true, "Licht hat sich geändert · Board hat sich angepasst · weiterspielen", 10s},
      {"tone_tolerant", true, "Licht hat sich geändert · neues Leerbild übernommen", 10s},
      {"camera_realigned", {{"CAM_2", {{"kind", "SHIFT"}, {"dx", 2.0}, {"dy", 1.0}}}},
       "Kamera hat sich bewegt · automatisch neu ausgerichtet · weiterspielen", 15s},
      {"camera_guard_warning", {{"auto_realign", false}, {"cameras", {"CAM_1"}}},
       "Hinweis: Kamera verschoben oder verdeckt · es wird weitergespielt · bei Fehlwertungen »Schnellkalibrierung«",
       15s},
  };
  const Json ready_board = {{"readyForNextThrow", true}, {"cameraFramesFresh", true}};
  int round = 1;
  for (const bool with_board : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.finding) + (with_board ? ", with the board state" : ""));
      Json ready = {{"status", "READY"},
                    {"last_detection", {{"status", "BACKGROUND_REFRESH"}, {"round", round++}, {c.finding, c.value}}}};
      if (with_board) ready["board_state"] = ready_board;
      EXPECT_EQ(poll(ready), c.hint);
      if (with_board) {
        EXPECT_EQ(poll({{"status", "WAIT_NEW_FRAMES"}, {"board_state", ready_board}}), c.hint)
            << "a poll between two frames keeps it";
      }
      advance(c.time - 1s);
      EXPECT_EQ(poll(ready), c.hint);
      advance(1s);
      EXPECT_EQ(poll(ready), "Bereit für deinen nächsten Wurf");
    }
  }
}

TEST_F(UiLivePoll, APreviewWithQuietFramesQueuesTheCalibrationOnce) {
  context.calibrate_all_armed = true;
  apply_poll({{"status", "PREVIEW_ONLY"}, {"quiet_frames", 2}}, state, env);
  EXPECT_TRUE(context.pending_commands.empty());
  apply_poll({{"status", "PREVIEW_ONLY"}, {"quiet_frames", 3}}, state, env);
  apply_poll({{"status", "PREVIEW_ONLY"}, {"quiet_frames", 4}}, state, env);
  ASSERT_EQ(context.pending_commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::CalibrateAllCameras>(context.pending_commands.front()));
  EXPECT_FALSE(context.calibrate_all_armed);
}

class UiRoundDisplay : public ::testing::Test, public testing::WorkerFixture {};

Json entry(const char* field, Json extra = Json::object()) {
  Json e = {{"field", {{"selected_field", field}}}};
  e.update(extra);
  return e;
}

TEST_F(UiRoundDisplay, PointsOfTheRound) {
  struct Case {
    Json entries;
    std::array<std::string, 3> labels;
    int points;
  };
  const std::vector<Case> cases = {
      {Json::array(), {"T20", "D20", "S20"}, 120},
      {Json::array(), {"BULL", "25", "MISS"}, 75},
      {Json::array(), {"T21", "—", "X5"}, 0},
      {Json::array(), {"S+7", "D0", "T"}, 7},
      {Json::array({{{"unresolved_score", true}}}), {"T20", "T20", "T20"}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(round_points(c.entries, c.labels), c.points) << c.labels[0];
}

TEST_F(UiRoundDisplay, ANewDetectionShowsTheRoundOnce) {
  const Json document = {{"entries", Json::array({entry("T20", {{"frame_age_ms", 12.4}}), entry("S19")})},
                         {"runtime_timing", {{"capture_to_result_ms", 412.6}}}};
  const Json reply = {{"status", "READY"}, {"last_detection", document}};
  show_detection(reply, state, env);
  RecordingView& v = shown();
  EXPECT_EQ(v.text("timing_text"), "Letzte Bildprüfung: 413 ms vom Kamerabild bis zum Engine-Ergebnis");
  EXPECT_EQ(v.text("throw_latency_text"), "0,41 s");
  EXPECT_EQ(v.text("dart_1_label"), "T20");
  EXPECT_EQ(v.text("dart_2_label"), "S19");
  EXPECT_EQ(v.text("dart_3_label"), "—");
  EXPECT_EQ(v.number("round_dart_count"), 2);
  EXPECT_EQ(v.number("round_points"), 79);
  EXPECT_EQ(v.text("round_summary_text"), "S19");
  EXPECT_EQ(v.text("round_detail_text"), "—");
  EXPECT_EQ(v.text("dart_1_status"), "Wartet auf Cloud");
  EXPECT_EQ(state.last_capture_to_result_ms, 412.6);

  v.forget();
  show_detection(reply, state, env);
  EXPECT_TRUE(shown().written().empty()) << "an identical document posts nothing";

  show_detection({{"status", "DETECTION"}, {"result", {{"entries", Json::array({{{"unresolved_score", true}}})}}}},
                 state, env);
  EXPECT_EQ(shown().text("dart_1_label"), "Unklar");
  EXPECT_EQ(v.number("round_points"), -1);
  EXPECT_EQ(v.text("timing_text"), "Erkennungszeit noch nicht verfügbar");
  EXPECT_EQ(v.text("throw_latency_text"), "—");

  show_detection({{"status", "DETECTION"}, {"result", {{"entries", Json::array()}}}}, state, env);
  EXPECT_EQ(shown().text("round_summary_text"), "—");
  EXPECT_EQ(v.text("round_detail_text"), "—");
  EXPECT_EQ(v.number("round_dart_count"), 0);
}

// A visit that goes on after a restart (the game took S6 and S13 before it, the new dart is its
// dart 3): the cards show the visit's darts as the game has them on the cards it numbered them,
// while the user is asked too, and the next dart on the card of its number in the turn. The
// window showed "DART 1 · S13" with 13 points and empty cards 2 and 3.
TEST_F(UiRoundDisplay, AVisitThatGoesOnShowsItsDartsAtTheGamesNumbers) {
  Json carried = Json::array({{{"dart", "run-1:4:1"}, {"field", "S6"}, {"number", 1}, {"status", "applied"}},
                              {{"dart", "run-1:4:2"}, {"field", "S13"}, {"number", 2}, {"status", "discarded_on_restart"}}});
  const Json asked = {{"state", "ask"}, {"darts", 2}, {"fields", {"S6", "S13"}}};
  // A status of the signed-in board.
  const auto status = [](Json members) {
    Json d = {{"authenticated", true}, {"auth_pending", false}, {"owner", "42"}, {"connected", true}};
    d.update(members);
    return d;
  };
  apply_cloud_status(status({{"visit_darts", carried}, {"interrupted_visit", asked}}), state, env);
  RecordingView& v = shown();
  EXPECT_EQ(v.text("dart_1_label"), "S6");
  EXPECT_EQ(v.text("dart_2_label"), "S13");
  EXPECT_EQ(v.text("dart_3_label"), "—");
  EXPECT_EQ(v.text("dart_1_status"), "Cloud bestätigt");
  EXPECT_EQ(v.text("dart_2_status"), "Wartet auf Cloud");
  EXPECT_EQ(v.number("round_dart_count"), 2);
  EXPECT_EQ(v.number("round_points"), 19);
  EXPECT_TRUE(v.flag("visit_decision_pending"));

  // "Pfeile stecken noch": the game holds dart 2 too, and the next dart is the game's dart 3.
  carried[1]["status"] = "applied";
  const Json thrown = entry("S13", {{"id", 1}, {"event", 1}, {"round", 1}});
  const Json rows = Json::array({{{"dart", 1}, {"event", 1}, {"round", 1}, {"number", 3}, {"status", "applied"},
                                  {"observation", board_status::throw_summary(thrown)}}});
  struct Step {
    const char* what;
    Json rows;  // the darts view: with the dart's number in its turn, or before its throw
  };
  for (const Step& step : {Step{"numbered by the game", rows}, Step{"not numbered yet", Json::array()}}) {
    context.last_poll_result = nullptr;
    apply_cloud_status(status({{"visit_darts", carried}, {"interrupted_visit", nullptr}, {"darts", step.rows}}), state,
                       env);
    show_detection({{"status", "DETECTION"}, {"result", {{"status", "DART_REFINED"}, {"entries", Json::array({thrown})}}}},
                   state, env);
    shown();
    EXPECT_FALSE(v.flag("visit_decision_pending")) << step.what;
    EXPECT_EQ(v.text("dart_1_label"), "S6") << step.what;
    EXPECT_EQ(v.text("dart_2_label"), "S13") << step.what;
    EXPECT_EQ(v.text("dart_3_label"), "S13") << step.what;
    EXPECT_EQ(v.text("dart_2_status"), "Cloud bestätigt") << step.what;
    EXPECT_EQ(v.number("round_dart_count"), 3) << step.what;
    EXPECT_EQ(v.number("round_points"), 32) << step.what;
    EXPECT_EQ(v.text("round_summary_text"), "S13") << step.what;
  }
  apply_cloud_status(status({{"visit_darts", carried}, {"darts", rows}}), state, env);
  shown();
  EXPECT_EQ(v.text("dart_3_status"), "Cloud bestätigt");
  const StringList explained = v.list("hit_explanations");
  ASSERT_EQ(explained.size(), 3u);
  EXPECT_EQ(explained[0], "Dart 1 · S6\nVor der Unterbrechung geworfen · Cloud bestätigt");
  EXPECT_EQ(explained[2].rfind("Dart 3 · S13\n", 0), 0u) << explained[2];

  // The takeout ends the visit: the cards are empty again.
  show_detection({{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"entries", Json::array()}}}}, state,
                 env);
  apply_cloud_status(status({{"visit_darts", Json::array()}, {"darts", Json::array()}}), state, env);
  shown();
  for (const char* label : {"dart_1_label", "dart_2_label", "dart_3_label"}) EXPECT_EQ(v.text(label), "—") << label;
  EXPECT_EQ(v.number("round_dart_count"), 0);
}

// Regression: the "last throw" card showed the time of every detection document, so after the
// takeout, while waiting and right after a start it showed the empty-board decision's 0,01 s, and
// "—" at the round's end. It shows the latest dart's time until the next dart.
TEST_F(UiRoundDisplay, TheLastThrowsTimeStaysUntilTheNextDart) {
  auto document = [](Json entries, double ms) {
    return Json{{"status", "DETECTION"},
                {"result", {{"entries", std::move(entries)}, {"runtime_timing", {{"capture_to_result_ms", ms}}}}}};
  };
  const Json one = Json::array({entry("S6")});
  const Json two = Json::array({entry("S6"), entry("S13")});
  const Json three = Json::array({entry("S6"), entry("S13"), entry("S11")});
  struct Step {
    const char* what;
    Json reply;
    const char* shown;
  };
  const std::vector<Step> steps = {
      {"first dart", document(one, 40.0), "0,04 s"},
      {"second dart", document(two, 123.0), "0,12 s"},
      {"third dart", document(three, 91.0), "0,09 s"},
      {"the round complete, the same darts", {{"status", "ROUND_FULL"}, {"last_detection", {{"entries", three}, {"status", "ROUND_FULL"}, {"runtime_timing", {{"capture_to_result_ms", 12.0}}}}}}, "0,09 s"},
      {"the takeout's empty board", document(Json::array(), 15.0), "0,09 s"},
      {"a document without darts or time", {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}}, "0,09 s"},
      {"the next round's first dart", document(Json::array({entry("T20")}), 340.0), "0,34 s"},
  };
  for (const Step& step : steps) {
    show_detection(step.reply, state, env);
    EXPECT_EQ(shown().text("throw_latency_text"), step.shown) << step.what;
  }
  // Right after a start the worker forgets the last document; the empty board's decision then
  // leaves the time as well.
  state.context.last_poll_result = nullptr;
  show_detection(document(Json::array(), 11.0), state, env);
  EXPECT_EQ(shown().text("throw_latency_text"), "0,34 s");
}

TEST_F(UiRoundDisplay, The3dPictureIsReadWhenItsFileChangesAndOnlyWhenItIsWhole) {
  testing::TempFolder profile("orv-ui-3d");
  const std::filesystem::path file = profile.path() / "round-reports" / "latest-3d.rgb";
  std::filesystem::create_directories(file.parent_path());
  auto write = [&](std::string bytes, int second) {
    std::ofstream(file, std::ios::binary) << bytes;
    std::filesystem::last_write_time(file, std::filesystem::file_time_type(std::chrono::seconds(1'700'000'000 + second)));
  };
  const std::string header = std::string("V3D1") + std::string("\x02\0\0\0\x02\0\0\0", 8);
  std::optional<std::filesystem::file_time_type> stamp;
  EXPECT_FALSE(read_board_3d(profile.path().string(), stamp)) << "no file";

  write(header + std::string(12, '\x07') + "x", 1);
  EXPECT_FALSE(read_board_3d(profile.path().string(), stamp)) << "25 bytes for 2 x 2";
  write(header + std::string(12, '\x07') + "x", 1);
  EXPECT_FALSE(read_board_3d(profile.path().string(), stamp)) << "not read again until it changes";
  write(header + std::string(12, '\x07'), 2);
  std::optional<Picture> picture = read_board_3d(profile.path().string(), stamp);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 2);
  EXPECT_EQ(picture->height, 2);
  EXPECT_EQ(picture->rgb->size(), 12u);
  EXPECT_FALSE(read_board_3d(profile.path().string(), stamp)) << "the same time stamp";
  write("V3D2" + header.substr(4) + std::string(12, '\x07'), 3);
  EXPECT_FALSE(read_board_3d(profile.path().string(), stamp)) << "wrong magic";

  context.profile_root = profile.path().string();
  write(header + std::string(12, '\x01'), 4);
  apply_poll({{"status", "WAIT_NEW_FRAMES"}}, state, env);
  EXPECT_TRUE(shown().flag("board_3d_available"));
  EXPECT_EQ(window->view.picture("board_3d_image").width, 2);
}

}  // namespace
}  // namespace orv::ui_controller
