/*
 * Feeds hand-written JSON replies to the functions that interpret recognition replies and checks
 * the state they leave in a struct owned by the caller. Time is passed in as an argument, so a
 * test can span 30 seconds without waiting. The structs carry what earlier replies meant over to
 * later ones, which makes the order of calls within a test part of what is checked, and scenarios
 * that must not affect each other use a fresh struct. The takeout guard, the outcome of a
 * reference reset, the start text and the reasons for an automatic dump are covered in turn.
 */
#include "recognition_pump/replies.h"

#include <gtest/gtest.h>

namespace orv::recognition_pump {
namespace {

using namespace std::chrono_literals;

// The start is not the clock's epoch, so a recorded time equal to kT0 cannot be a time point that
// was merely default-constructed.
const SteadyTime kT0 = SteadyTime(std::chrono::seconds(5000));

// Without a hand argument the frameFlags object is left out altogether, so a test can tell a reply
// that says nothing about a hand from one that says there is none.
Json motion(bool ready, std::optional<bool> hand = std::nullopt) {
  Json state = {{"ready_for_next_throw", ready}};
  if (hand) state["frameFlags"] = {{"hand", *hand}};
  return state;
}

// The reply carries two opposite signs at once. Ready alone would end a takeout, as SignsAndEnds
// shows, but the confirmed hand outranks it, so a start is recorded and no end.
TEST(Readiness, HandConfirmedBlocksTheEndEvenWhenReady) {
  ReadinessTracker t;
  ready_for_next_throw(t, {{"hand_confirmed", true}, {"motion_state", motion(true)}}, kT0);
  EXPECT_TRUE(t.takeout);
  EXPECT_EQ(t.takeout_start, kT0);
  EXPECT_FALSE(t.takeout_end);
  EXPECT_TRUE(t.blocks_throws());
}

// blocks_throws() covers two phases: the takeout itself and the wait after takeout_end. The second
// phase needs both enough time and a ready reply. At 499 ms the board is ready but it is too
// early, at 600 ms the time is up but the reply is not a ready one, and at 700 ms both hold.
TEST(Readiness, RemovedDartWhileReadyEndsAtOnceButBlocksUntilReadyHalfASecondLater) {
  ReadinessTracker t;
  const Json removed = {{"status", "DETECTION"},
                        {"result", {{"status", "DART_REMOVED"}, {"motion_state", motion(true, false)}}}};
  // The removed dart comes with a ready motion state and no hand, so this single call records the
  // end: takeout is already false afterwards, while takeout_end keeps throws blocked.
  ready_for_next_throw(t, removed, kT0);
  EXPECT_FALSE(t.takeout);
  EXPECT_EQ(t.takeout_end, kT0);
  EXPECT_TRUE(t.blocks_throws());
  const Json ready = {{"status", "READY"}, {"motion_state", motion(true)}};
  ready_for_next_throw(t, ready, kT0 + 499ms);
  EXPECT_TRUE(t.blocks_throws());
  ready_for_next_throw(t, {{"status", "WAIT_NEW_FRAMES"}}, kT0 + 600ms);  // not ready: still blocked
  EXPECT_TRUE(t.blocks_throws());
  ready_for_next_throw(t, ready, kT0 + 700ms);
  EXPECT_FALSE(t.blocks_throws());
}

// After a full disk the packets of a visit come stored late, behind the board: their hand and
// their empty board armed the takeout guard when they were processed, and the next visit's darts,
// thrown meanwhile and seen live, were blocked as throws during a takeout and never recorded.
TEST(Readiness, APacketStoredLateLeavesTheTrackerAsTheBoardIsNow) {
  // The mark that matters is stored_late inside recognition_inbox. Without it, both replies would
  // change the tracker: a confirmed hand starts a takeout and EMPTY_RESET ends one.
  const Json late_hand = {{"hand_confirmed", true},
                          {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}},
                          {"recognition_inbox", {{"stored_late", true}}}};
  const Json late_empty = {{"status", "DETECTION"},
                           {"result", {{"status", "EMPTY_RESET"}}},
                           {"recognition_inbox", {{"stored_late", true}}}};
  ReadinessTracker t;
  ready_for_next_throw(t, late_hand, kT0);
  ready_for_next_throw(t, late_empty, kT0 + 10ms);
  EXPECT_FALSE(t.takeout);
  EXPECT_FALSE(t.takeout_end);
  EXPECT_FALSE(t.blocks_throws());

  // A takeout at the board now is not ended by an empty board of before.
  ready_for_next_throw(t, {{"hand_confirmed", true}}, kT0 + 20ms);
  // Ignoring late packets has to work in both directions. They may not start a takeout, and they
  // may not end one that a live reply has started 10 ms before.
  ready_for_next_throw(t, late_empty, kT0 + 30ms);
  EXPECT_TRUE(t.takeout);
  EXPECT_TRUE(t.blocks_throws());
}

// The start after a quick calibration hands out the decisions of the boards kept while it was
// open, one right after the other: a visit pulled then, and the next visit's darts. The next
// visit's darts must not be taken for throws during the takeout; a live empty board still waits.
TEST(Readiness, TheEmptyBoardOfABoardDecidedAtRestEndsTheTakeoutAtOnce) {
  // Both rounds send the same replies at the same times and differ only in the settled_board flag,
  // so a difference in blocking can come from nothing else.
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "decided at rest" : "seen live");
    ReadinessTracker t;
    Json taking = {{"status", "DETECTION"}, {"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}};
    Json empty = {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}};
    if (settled) {
      taking["settled_board"] = true;
      empty["settled_board"] = true;
    }
    ready_for_next_throw(t, taking, kT0);
    EXPECT_TRUE(t.blocks_throws());
    // The live empty board ends the takeout but leaves the wait for a ready reply, so throws stay
    // blocked 2 ms later. With settled_board there is no such wait, and no ready reply is needed
    // to free the board.
    ready_for_next_throw(t, empty, kT0 + 2ms);
    EXPECT_EQ(t.blocks_throws(), !settled);
    // A settled dart decision is no takeout sign.
    Json dart = {{"status", "DETECTION"}, {"result", {{"status", "DART_CANDIDATE"}}}};
    if (settled) dart["settled_board"] = true;
    ready_for_next_throw(t, dart, kT0 + 4ms);
    EXPECT_EQ(t.blocks_throws(), !settled);
  }
}

// The steps of a case share one tracker and lie 10 ms apart, so each expectation depends on the
// replies before it. Only takeout is compared, not blocks_throws(), because the wait after an end
// would still block throws this soon.
TEST(Readiness, SignsAndEnds) {
  struct Step {
    Json reply;
    bool takeout_after;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // Motion state and engine flags can stand at the top of a reply or inside its result. The pairs
  // of replies here put the same sign in either place, and both have to be understood.
  const Json hand_at_board = {{"status", "READY"}, {"motion_state", motion(false, true)}};
  const Json hand_in_result = {{"status", "DETECTION"}, {"result", {{"status", "HAND"}, {"motion_state", motion(false, true)}}}};
  const Json engine_flag = {{"status", "READY"}, {"engine_flags", {{"takeout", true}}}};
  const Json result_flag = {{"status", "DETECTION"}, {"result", {{"status", "X"}, {"engine_flags", {{"takeout", true}}}}}};
  const Json empty = {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}};
  const Json startup = {{"status", "DETECTION"}, {"result", {{"status", "STARTUP_READY"}}}};
  // Ready and a hand in one motion state: this must not end a running takeout. The otherwise equal
  // reply without the hand does.
  const Json ready_with_hand = {{"status", "READY"}, {"motion_state", motion(true, true)}};
  const Json ready = {{"status", "READY"}, {"motion_state", motion(true, false)}};
  // In the case with the engine flag at the top, the flag starts the takeout at 0 ms, ready with a
  // hand keeps it at 10 ms, and ready without a hand ends it at 20 ms. The last case starts from
  // an idle tracker, where a ready reply must not invent a takeout.
  const Case cases[] = {
      {"hand at the board starts, board reset ends", {{hand_at_board, true}, {empty, false}}},
      {"hand in the result's motion view", {{hand_in_result, true}, {startup, false}}},
      {"engine flag at the top", {{engine_flag, true}, {ready_with_hand, true}, {ready, false}}},
      {"engine flag in the result", {{result_flag, true}, {ready, false}}},
      {"pending empty board", {{{{"status", "DETECTION"}, {"result", {{"status", "EMPTY_PENDING"}}}}, true}}},
      {"nothing", {{ready, false}, {{{"status", "WAIT_NEW_FRAMES"}}, false}}},
  };
  for (const Case& c : cases) {
    ReadinessTracker t;
    SteadyTime now = kT0;
    for (const Step& step : c.steps) {
      ready_for_next_throw(t, step.reply, now);
      EXPECT_EQ(t.takeout, step.takeout_after) << c.name << ": " << step.reply;
      now += 10ms;
    }
  }
}

TEST(Readiness, TakeoutWithoutAnEndIsClearedAfter30Seconds) {
  ReadinessTracker t;
  const Json takeout = {{"status", "DETECTION"}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}};
  ready_for_next_throw(t, takeout, kT0);
  // A repeated takeout sign must not move the start. If it did, the reply at 30 s would find a
  // takeout only one second old and the guard would stay up as long as such replies keep coming.
  ready_for_next_throw(t, takeout, kT0 + 29s);
  EXPECT_TRUE(t.takeout);
  // Exactly 30 s is already enough, and the time limit wins even though this very reply reports a
  // takeout again.
  ready_for_next_throw(t, takeout, kT0 + 30s);
  EXPECT_FALSE(t.takeout);
  EXPECT_FALSE(t.takeout_start);
  // A takeout end that readiness never confirms goes after 30 s as well.
  ReadinessTracker ended;
  ready_for_next_throw(ended, {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_PENDING"}}}}, kT0);
  ready_for_next_throw(ended, {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}}, kT0 + 1s);
  EXPECT_TRUE(ended.takeout_end);
  // The end was recorded at 1 s, so 30 s have passed since then. The reply itself says nothing
  // about readiness, which shows that time alone lifts the block.
  ready_for_next_throw(ended, {{"status", "WAIT_NEW_FRAMES"}}, kT0 + 31s);
  EXPECT_FALSE(ended.blocks_throws());
}

TEST(Readiness, NewRunForgetsTheTakeout) {
  ReadinessTracker t;
  t.track_run("a");
  ready_for_next_throw(t, {{"hand_confirmed", true}}, kT0);
  // Naming the run that is already tracked changes nothing, so the call may be repeated without
  // losing a takeout. Only a different name clears the tracker.
  t.track_run("a");
  EXPECT_TRUE(t.takeout);
  t.track_run("b");
  EXPECT_FALSE(t.blocks_throws());
  EXPECT_EQ(t.run, "b");
}

// One struct goes through all the calls, so each expectation builds on what the earlier replies
// left behind.
TEST(ResetOutcome, ReferenceTimeIsFinalAndErrorsAreCut) {
  ResetReferenceOutcome reset;
  reset_reference_outcome(reset, {{"status", "RECOGNITION_ERROR"}, {"result", {{"error", std::string(300, 'e')}}}});
  EXPECT_EQ(reset.recognition_error, std::string(160, 'e'));
  // The reason is a number, not text, so the reply's status takes its place. The new error also
  // replaces the 160 characters kept from the reply before.
  reset_reference_outcome(reset, {{"status", "RECOGNITION_ERROR"}, {"result", {{"reason", 5}}}});
  EXPECT_EQ(reset.recognition_error, "RECOGNITION_ERROR");
  reset_reference_outcome(reset, {{"status", "RESET_REFERENCE_FAILED"}, {"reason", 7}});
  EXPECT_EQ(reset.failure_reason, "RESET_REFERENCE_FAILED");
  reset_reference_outcome(reset, {{"status", "RESET_REFERENCE_FAILED"}, {"reason", "NO_FRAMES"}});
  EXPECT_EQ(reset.failure_reason, "NO_FRAMES");
  // Not the user's reset: nothing.
  reset_reference_outcome(reset, {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"reason", "AUTO"}}}});
  EXPECT_FALSE(reset.reference_time);
  // The user's reset without a reset_ms gives 0.0, not an empty value, because the presence of
  // reference_time is what marks the reset as done. It also clears the recognition error from
  // before.
  reset_reference_outcome(reset, {{"status", "DETECTION"},
                                  {"result", {{"status", "STARTUP_READY"}, {"reason", "USER_RESET_REFERENCE"}}}});
  EXPECT_EQ(reset.reference_time, 0.0);
  EXPECT_FALSE(reset.recognition_error);
  // Once a reference time is known, a failure that comes afterwards is ignored. The older
  // NO_FRAMES stays, since success does not clear failure_reason.
  reset_reference_outcome(reset, {{"status", "RESET_REFERENCE_FAILED"}, {"reason", "LATE"}});
  EXPECT_EQ(reset.failure_reason, "NO_FRAMES");
  // Another successful user reset still replaces the time, here 0.0 by 412.5.
  reset_reference_outcome(reset, {{"status", "DETECTION"},
                                  {"result", {{"status", "EMPTY_RESET"}, {"reason", "USER_RESET_REFERENCE"}, {"reset_ms", 412.5}}}});
  EXPECT_EQ(reset.reference_time, 412.5);
}

TEST(EngineStartText, FirstMatchWins) {
  struct Case {
    Json status;
    std::string text;
  };
  // The order of precedence is rejected calibration, pending startup, pending reset, then the
  // general text; the first case sets all three conditions to prove it. A pending startup without
  // a reason in last_result names current camera images instead. The text "yes" does not count as
  // true, and a null status falls through to the general text.
  const Case cases[] = {
      {{{"last_result", {{"status", "CALIBRATION_REJECTED"}}}, {"startup_pending", true}, {"reset_pending", true}},
       "Kalibrierung passt nicht zum Kamerabild. Schnellkalibrieren oder Kameraposition prüfen."},
      {{{"startup_pending", true}, {"reset_pending", true}},
       "Engine gestartet; Leerprüfung wartet: aktuelle Kamerabilder. Bei leerem Board Schnellkalibrieren verwenden."},
      {{{"startup_pending", true}, {"last_result", {{"reason", "BOARD_NOT_EMPTY"}}}},
       "Engine gestartet; Leerprüfung wartet: BOARD_NOT_EMPTY. Bei leerem Board Schnellkalibrieren verwenden."},
      {{{"reset_pending", true}}, "Engine gestartet; Board-Neustart wird abgeschlossen."},
      {{{"startup_pending", "yes"}}, "Engine gestartet; warte auf drei aktuelle Kamerabilder."},
      {nullptr, "Engine gestartet; warte auf drei aktuelle Kamerabilder."},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_start_text(c.status), c.text) << c.status;
}

Json entry(int round, int event, Json extra = Json::object()) {
  Json e = {{"round", round}, {"event", event}};
  // Keys in extra win over the ones set above, as update overwrites keys that exist already.
  e.update(extra);
  return e;
}

Json result_with(const char* status, Json entries) {
  return {{"status", "DETECTION"}, {"result", {{"status", status}, {"entries", std::move(entries)}}}};
}

// The trigger remembers how many entries it has seen, so an unresolved entry that every later
// result repeats raises its reason once.
TEST(AutoDump, UnresolvedThrowCountsOncePerEntryUntilTheBoardIsEmpty) {
  AutoDumpTrigger t;
  const Json unresolved = entry(1, 2, {{"unresolved_score", true}});
  describe_result(t, result_with("DART_CANDIDATE", {unresolved}), kT0);
  EXPECT_EQ(t.pending_reason, "WURF_UNGEKLAERT");
  EXPECT_EQ(t.entry_count, 1u);
  // Cleared by hand so that the next call can show whether the known entry would raise the reason
  // again.
  t.pending_reason.reset();
  describe_result(t, result_with("DART_CANDIDATE", {unresolved, entry(1, 3)}), kT0 + 1s);
  EXPECT_FALSE(t.pending_reason);  // the same entry again
  EXPECT_EQ(t.entry_count, 2u);
  // The empty board sets the count back to zero. Without that, the same entry at 3 s would pass
  // for one already seen, and the first throw of the next visit would go unreported.
  describe_result(t, {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}}, kT0 + 2s);
  EXPECT_EQ(t.entry_count, 0u);
  describe_result(t, result_with("DART_CANDIDATE", {unresolved}), kT0 + 3s);
  EXPECT_EQ(t.pending_reason, "WURF_UNGEKLAERT");
  EXPECT_EQ(t.reason_time, kT0 + 3s);
}

TEST(AutoDump, MissSeenByOneCamera) {
  struct Case {
    Json entry;
    bool reason;
  };
  // selected_field decides when it is there, and nominal_field counts only in its absence: S20
  // with a nominal MISS is no miss. BEST_CAM may stand anywhere in the method, as in X_BEST_CAM
  // and BEST_CAM_2.
  const Case cases[] = {
      {entry(1, 1, {{"field", {{"selected_field", "MISS"}}}, {"method", "BEST_CAM_2"}}), true},
      {entry(1, 1, {{"field", {{"nominal_field", "MISS"}}}, {"method", "X_BEST_CAM"}}), true},
      {entry(1, 1, {{"field", {{"selected_field", "S20"}, {"nominal_field", "MISS"}}}, {"method", "BEST_CAM"}}), false},
      {entry(1, 1, {{"field", {{"selected_field", "MISS"}}}, {"method", "ELECTION"}}), false},
  };
  for (const Case& c : cases) {
    AutoDumpTrigger t;
    describe_result(t, result_with("DART_CANDIDATE", {c.entry}), kT0);
    EXPECT_EQ(t.pending_reason == std::optional<std::string>("MISS_EINE_KAMERA"), c.reason) << c.entry;
  }
}

// The first takeout is 14.9 s old when HAND interrupts it at 14.95 s. The clock starts again at 15
// s, so 29 s makes only 14 s, and 30 s makes exactly 15 s, which is enough. Had the clock not
// restarted, the reply at 29 s would already raise the reason.
TEST(AutoDump, HangingTakeoutAfter15SecondsAndAnyOtherStatusRestartsTheClock) {
  AutoDumpTrigger t;
  const Json takeout = {{"status", "DETECTION"}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}};
  describe_result(t, takeout, kT0);
  describe_result(t, takeout, kT0 + 14900ms);
  EXPECT_FALSE(t.pending_reason);
  describe_result(t, {{"status", "DETECTION"}, {"result", {{"status", "HAND"}}}}, kT0 + 14950ms);
  describe_result(t, takeout, kT0 + 15s);
  describe_result(t, takeout, kT0 + 29s);
  EXPECT_FALSE(t.pending_reason);
  describe_result(t, takeout, kT0 + 30s);
  EXPECT_EQ(t.pending_reason, "ENTNAHME_HAENGT");
  // A status without a result status leaves the takeout time alone.
  describe_result(t, {{"status", "WAIT_NEW_FRAMES"}}, kT0 + 31s);
  EXPECT_EQ(t.takeout_since, kT0 + 15s);
}

TEST(AutoDump, ErrorsReferenceRefreshAndReadySince) {
  AutoDumpTrigger t;
  describe_result(t, {{"status", "RECOGNITION_ERROR"}}, kT0);
  EXPECT_EQ(t.pending_reason, "ERKENNUNGSFEHLER");
  describe_result(t, {{"status", "DETECTION"}, {"result", {{"status", "DART_CANDIDATE"}, {"entries", {entry(1, 1, {{"unresolved_score", true}})}}}}}, kT0 + 1s);
  EXPECT_EQ(t.pending_reason, "ERKENNUNGSFEHLER");  // never overwritten
  EXPECT_EQ(t.reason_time, kT0);

  AutoDumpTrigger r;
  const Json refreshed = {{"status", "DETECTION"},
                          {"result", {{"status", "READY"}, {"references_changed", true}, {"reason", "AUTO_REFERENCE_REFRESH_3"}}}};
  describe_result(r, {{"status", "DETECTION"}, {"result", {{"status", "STARTUP_READY"}}}}, kT0);
  // A changed reference counts only when more than 2 s have passed since the board's reset: at
  // exactly 2000 ms it is still ignored, at 2001 ms it is reported.
  describe_result(r, refreshed, kT0 + 2s);
  EXPECT_FALSE(r.pending_reason);  // right after a reset
  describe_result(r, refreshed, kT0 + 2001ms);
  EXPECT_EQ(r.pending_reason, "REFERENZ_UEBERNOMMEN");

  AutoDumpTrigger ready;
  describe_result(ready, {{"status", "READY"}}, kT0);
  describe_result(ready, {{"status", "WAIT_NEW_FRAMES"}}, kT0 + 1s);
  // Neither waiting for frames nor a second READY moves ready_since, so it keeps the beginning of
  // the quiet phase. A DETECTION clears it, even without a result.
  describe_result(ready, {{"status", "READY"}}, kT0 + 2s);
  EXPECT_EQ(ready.ready_since, kT0);
  describe_result(ready, {{"status", "DETECTION"}}, kT0 + 3s);
  EXPECT_FALSE(ready.ready_since);
}

}  // namespace
}  // namespace orv::recognition_pump
