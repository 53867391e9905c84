// Correction requests: the parser's rules in their order, the normalised record, valid segments,
// and the queue's counters, duplicates, limit and wake-up.
#include "correction_samples/queue.h"

#include "core/ids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orv::correction_samples {
namespace {

using core::json::Json;

// A request that passes all the rules. Tests change single members of it, so a refusal can be
// traced to the change.
Json message() {
  return Json{{"type", "board_correction_evidence"},
              {"ownerId", "42"},
              {"engineId", "12:3:77-1"},
              {"correctionId", "corr-1:A"},
              {"oldSegment", "S20"},
              {"newSegment", "D20"},
              {"gameId", 1001}};
}

TEST(CorrectionQueue, SegmentsAreTheBoardsFieldNames) {
  // After S, D or T come one or two characters that form a number from 1 to 20. A leading zero or
  // plus sign uses up one of the two: S05 and S+5 pass.
  for (const char* valid : {"MISS", "BULL", "DBULL", "S20", "T1", "D5", "S05", "S+5", "T+9", "D10"}) {
    EXPECT_TRUE(is_valid_segment(valid)) << valid;
  }
  // S+20 and S005 fail on length, S0 and S21 on range. The bull has names of its own, so 25 and
  // D25 are refused. Case and stray spaces matter too.
  for (const char* invalid :
       {"S0", "S21", "Q5", "S", "25", "D25", "S+", "S+20", "S005", "s20", "S 5", "MISSX", "", "S-1", "T20 "}) {
    EXPECT_FALSE(is_valid_segment(invalid)) << invalid;
  }
}

TEST(CorrectionQueue, ParserRulesDecideInTheirOrder) {
  struct Case {
    const char* name;
    Json change;  // members replaced (null: removed)
    const char* error;
  };
  // One character above the limit; the last check of this test accepts 160.
  const std::string long_id(161, 'a');
  // The rows named with "before" break two rules at once, and the error of the earlier rule must
  // come out: owner and type, engine id, correction id, the two fields, then the game. A wrong
  // type shares the error of a wrong owner. The id with a NUL is built with an explicit length of
  // 3, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"another account", {{"ownerId", "43"}}, "CORRECTION_OWNER_MISMATCH"},
      {"owner as a number", {{"ownerId", 42}}, "CORRECTION_OWNER_MISMATCH"},
      {"another type", {{"type", "board_correction"}}, "CORRECTION_OWNER_MISMATCH"},
      {"owner before engine", {{"ownerId", "43"}, {"engineId", nullptr}}, "CORRECTION_OWNER_MISMATCH"},
      {"no engine id", {{"engineId", nullptr}}, "Engine identity missing"},
      {"engine id as a number", {{"engineId", 12}}, "Engine identity missing"},
      {"engine id with letters", {{"engineId", "12:3:ab"}}, "INVALID_ENGINE_IDENTITY"},
      {"empty engine id", {{"engineId", ""}}, "INVALID_ENGINE_IDENTITY"},
      {"engine id with a path", {{"engineId", "1:1:../../etc"}}, "INVALID_ENGINE_IDENTITY"},
      {"engine before correction", {{"engineId", "x"}, {"correctionId", nullptr}}, "INVALID_ENGINE_IDENTITY"},
      {"no correction id", {{"correctionId", nullptr}}, "Correction identity missing"},
      {"161 characters", {{"correctionId", long_id}}, "INVALID_CORRECTION_IDENTITY"},
      {"correction id with a slash", {{"correctionId", "a/b"}}, "INVALID_CORRECTION_IDENTITY"},
      {"correction id with a NUL", {{"correctionId", std::string("a\0b", 3)}}, "INVALID_CORRECTION_IDENTITY"},
      {"correction id with a backslash", {{"correctionId", "..\\x"}}, "INVALID_CORRECTION_IDENTITY"},
      {"no original field", {{"oldSegment", nullptr}}, "Original field missing"},
      {"no corrected field", {{"newSegment", 20}}, "Corrected field missing"},
      {"same field", {{"newSegment", "S20"}}, "INVALID_CORRECTION_FIELDS"},
      {"25 is no segment", {{"oldSegment", "25"}}, "INVALID_CORRECTION_FIELDS"},
      {"fields before game", {{"newSegment", "S20"}, {"gameId", 0}}, "INVALID_CORRECTION_FIELDS"},
      {"game 0", {{"gameId", 0}}, "Game identity missing"},
      {"negative game", {{"gameId", -5}}, "Game identity missing"},
      {"game as text", {{"gameId", "1001"}}, "Game identity missing"},
      {"game as fraction", {{"gameId", 1001.5}}, "Game identity missing"},
  };
  for (const Case& c : cases) {
    Json m = message();
    for (const auto& [key, value] : c.change.items()) {
      if (value.is_null())
        m.erase(key);
      else
        m[key] = value;
    }
    // The account is passed as text, and the message must carry it as text too: the number 42 is
    // refused.
    auto parsed = parse_correction("42", m);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().text(), c.error) << c.name;
  }
  EXPECT_TRUE(parse_correction("42",
                               [] {
                                 Json m = message();
                                 m["correctionId"] = std::string(160, 'a');
                                 return m;
                               }())
                  .ok());
}

TEST(CorrectionQueue, RecordKeepsWhatItNamesAndDropsOptionalsOfTheWrongKind) {
  Json m = message();
  // Arrives as correctedAtUnixMs and is kept as corrected_at_unix_ms, the name the evidence job
  // uses.
  m["correctedAtUnixMs"] = 1'700'000'000'123ULL;
  m["dartNumber"] = 2;
  m["webRound"] = 4;
  m["set"] = 1;
  m["leg"] = 2;
  m["correctorId"] = 77;
  m["playerId"] = -9;
  // 150 characters, of which the first 100 are kept; the y part starts at 140 and must vanish
  // completely.
  m["playerName"] = std::string(140, 'x') + std::string(10, 'y');
  m["createdDay"] = "2026-03-07";
  m["unknown"] = "ignored";
  // Goes through text so that the numbers get the kinds the JSON parser gives them, not those of
  // the C++ literals. The later calls pass the literals directly.
  auto parsed = parse_correction("42", core::json::parse(m.dump()).value());
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  // Compares the whole record, so the unknown member must be gone and labelStatus must have been
  // added.
  EXPECT_EQ(*parsed, Json({{"type", "board_correction_evidence"},
                           {"ownerId", "42"},
                           {"engineId", "12:3:77-1"},
                           {"correctionId", "corr-1:A"},
                           {"gameId", 1001},
                           {"oldSegment", "S20"},
                           {"newSegment", "D20"},
                           {"corrected_at_unix_ms", 1'700'000'000'123ULL},
                           {"dartNumber", 2},
                           {"webRound", 4},
                           {"set", 1},
                           {"leg", 2},
                           {"correctorId", 77},
                           {"playerId", -9},
                           {"playerName", std::string(100, 'x')},
                           {"createdDay", "2026-03-07"},
                           {"labelStatus", "APPLIED_MANUAL_CORRECTION"}}));

  // Optional members of the wrong kind or range are left out; the time is always there.
  m = message();
  // A bad optional member costs only itself, not the request. Dart 4 is out of range, while dart 2
  // was kept above.
  m["dartNumber"] = 4;
  m["webRound"] = -1;
  m["correctedAtUnixMs"] = "soon";
  // The largest unsigned 64-bit value does not fit a signed one. Negative ids such as -9 are
  // allowed, so it must be dropped and not wrapped to -1.
  m["playerId"] = 18'446'744'073'709'551'615ULL;
  m["playerName"] = 5;
  m["createdDay"] = "2026-3-07";
  parsed = parse_correction("42", m);
  ASSERT_TRUE(parsed.ok());
  for (const char* absent : {"dartNumber", "webRound", "playerId", "playerName", "createdDay"}) {
    EXPECT_FALSE(parsed->contains(absent)) << absent;
  }
  EXPECT_TRUE((*parsed)["corrected_at_unix_ms"].is_null());
  // A player name is cut by characters, not bytes.
  m = message();
  // Puts a two-byte character at index 98. A cut after 100 characters keeps 98 x, the ä and one
  // more x, 101 bytes in all; a cut after 100 bytes would lose that last x.
  m["playerName"] = std::string(150, 'x').replace(98, 1, "ä");
  parsed = parse_correction("42", m);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["playerName"], std::string(98, 'x') + "ä" + "x");
}

TEST(CorrectionQueue, CountsDuplicatesLimitAndIgnoredMessages) {
  CorrectionState state;
  Json other_owner = message();
  other_owner["ownerId"] = "43";
  state.queue_request("42", other_owner);
  // Neither another owner's request nor a message that is no object is reported as an error: both
  // raise ignored and leave last_error empty.
  state.queue_request("42", Json("not an object"));
  state.queue_request("42", message());
  // A duplicate changes no counter at all, neither received nor ignored.
  state.queue_request("42", message());  // the same correction id while queued
  EXPECT_EQ(state.status_json(),
            Json({{"ignored", 2}, {"last_error", ""}, {"queued", 1}, {"received", 1}, {"uploaded", 0}}));

  // Adds 31 requests to the one already waiting, which fills the queue to its limit of 32.
  for (int i = 2; i <= 32; ++i) {
    Json m = message();
    m["correctionId"] = "corr-" + std::to_string(i);
    state.queue_request("42", m);
  }
  EXPECT_EQ(state.status_json()["queued"], 32);
  Json extra = message();
  extra["correctionId"] = "corr-33";
  // The request over the limit is dropped and shows in last_error alone; received and ignored stay
  // as they were.
  state.queue_request("42", extra);
  EXPECT_EQ(state.status_json(), Json({{"ignored", 2},
                                       {"last_error", "CORRECTION_QUEUE_FULL"},
                                       {"queued", 32},
                                       {"received", 32},
                                       {"uploaded", 0}}));

  // Taken oldest first; a finished job counts and clears the last error.
  core::ManualClock clock;
  std::atomic<bool> stop{false};
  // The deadline is already reached, but a waiting request is handed out before the time matters.
  auto first = state.take(clock, clock.now(), stop);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["correctionId"], "corr-1:A");
  state.job_finished();
  EXPECT_EQ(state.status_json(),
            Json({{"ignored", 2}, {"last_error", ""}, {"queued", 31}, {"received", 32}, {"uploaded", 1}}));
  // Once taken, the same id may be queued again.
  state.queue_request("42", message());
  // Received rises from 32 to 33, so the id was accepted: duplicates are looked for among the
  // waiting requests, not among those already taken.
  EXPECT_EQ(state.status_json()["received"], 33);
}

// The correction thread's wait: a queued request ends it at once; otherwise it lasts until the
// clock passes its end, or the stop flag is set.
TEST(CorrectionQueueWait, RequestClockOrStopEndsTheWait) {
  CorrectionState state;
  core::ManualClock clock;
  std::atomic<bool> stop{false};
  // Atomic because it is read while the waiter runs. The variable taken is not, so it is read only
  // after a join.
  std::atomic<bool> returned{false};
  std::optional<Json> taken;
  std::thread waiter([&] {
    taken = state.take(clock, clock.now() + std::chrono::seconds(10), stop);
    returned = true;
  });
  // Real time passes here but the manual clock stands still, so a wait that went by real time or
  // returned at once would have a chance to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned.load());
  state.queue_request("42", message());
  waiter.join();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ((*taken)["correctionId"], "corr-1:A");

  returned = false;
  // Fixed before the thread starts. Computed inside the thread, it could fall after the first
  // advance and end up at 19 seconds instead of 10.
  const core::SteadyTime until = clock.now() + std::chrono::seconds(10);
  std::thread timed([&] {
    taken = state.take(clock, until, stop);
    returned = true;
  });
  clock.advance(std::chrono::seconds(9));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned.load());
  // Brings the clock exactly to the deadline: reaching it is enough to end the wait, and the
  // result is empty.
  clock.advance(std::chrono::seconds(1));
  timed.join();
  EXPECT_FALSE(taken.has_value());

  std::thread stopped([&] { taken = state.take(clock, clock.now() + std::chrono::hours(1), stop); });
  // The flag may be set before or after take begins to wait, and both must end it. Nothing else
  // wakes the thread here and the clock does not move, so take has to notice the flag itself;
  // otherwise join would hang.
  stop = true;
  stopped.join();
  EXPECT_FALSE(taken.has_value());
}

}  // namespace
}  // namespace orv::correction_samples
