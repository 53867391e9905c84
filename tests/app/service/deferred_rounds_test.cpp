// Parked rounds: a round that begins while the board must not deliver is stored as a deferred
// round with local events only, and released under a fresh context, or held.
#include "packet_fixture.h"

#include "journal/queries.h"
#include "journal/recording.h"
#include "visit/deferred_rounds.h"
#include "service/inbox_replay.h"

namespace orv::service::testing {
namespace {

using namespace visit;
using journal::RoundStateKey;
using namespace std::chrono_literals;

// Fixture that parks rounds through record(), moves the clock and offers a new cloud state through
// release(), then reads the outcome from the journal's tables. Whether a round parks, waits, is
// bound or is held depends on the state passed in and on clock_, so the order of record, advance
// and release matters in each test.
class DeferredRounds : public PacketFile {
 protected:
  // The cloud's record right after a context message of `game` and `turn`.
  delivery::CloudState context(std::optional<bool> may_throw, const Json& game = kGame, const Json& turn = kTurn) {
    delivery::CloudState state;
    state.owner = kOwner;
    state.board_id = kBoard;
    state.authenticated = true;
    state.connected = true;
    state.game_session_id = game;
    state.turn_id = turn;
    state.board_may_throw = may_throw;
    // Stamped when context() is called, so a state built before clock_.advance() is already older
    // when it is used. Tests that need a fresh context build it after advancing.
    state.context_received_at = clock_.now();
    return state;
  }

  // Records the darts under `binding` in the run r1 with the test's tables.
  std::vector<journal::Event> record(const std::vector<Json>& entries, const delivery::CloudState& binding,
                                     bool turn_hold = false) {
    // Run r1 and round 1 are fixed here, so the parked round has the key "r1:1" and its second
    // dart the id "r1:1:2". A test that needs another round has to call record_throw itself.
    const Json result{{"status", "DART_REFINED"}, {"round", 1}, {"entries", entries}, {"runtime_timing", {{"t", 1}}}};
    const std::optional<delivery::CloudState> bound = binding;
    auto events = record_throw(*journal_, ThrowInput{result, entries, "r1", bound, false, turn_hold}, tables_, binding_);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A failed record
    // yields an empty list, the same as a repeat that wrote nothing, but it has already failed the
    // test here.
    EXPECT_TRUE(events.ok()) << events.error().full();
    return events.ok() ? *events : std::vector<journal::Event>{};
  }

  // Empty both when no round was released and on an error; the error is told apart by the failed
  // expectation.
  std::optional<ReleasedRound> release(const delivery::CloudState& now) {
    auto released = process_deferred_rounds(*journal_, now);
    EXPECT_TRUE(released.ok()) << released.error().full();
    return released.ok() ? std::move(*released) : std::nullopt;
  }

  std::string status(const std::string& key = "r1:1") {
    auto rows = texts("SELECT status FROM deferred_rounds WHERE key='" + key + "'");
    return rows.empty() ? "<none>" : rows.front();
  }
  // Counts only events stored under the account. The local event of a parked round has another
  // owner, so it is in the table but not in this number.
  std::int64_t cloud_events() { return count("SELECT count(*) FROM events WHERE owner='user-42'"); }

  // What the process remembers between two record() calls. Replacing both members while keeping
  // the journal acts as a restart.
  ThrowTables tables_;
  Binding binding_;
};

TEST_F(DeferredRounds, AForeignTurnParksTheRoundWithLocalEventsOnly) {
  const auto events = record({dart(1, 1, "T20")}, context(false));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(cloud_events(), 0);
  EXPECT_EQ(status(), "waiting");
  // The finish id is fixed at parking, built from the round's key. The takeout event of a closed
  // round carries it later as its dart_id.
  EXPECT_EQ(texts("SELECT json_extract(body,'$.state.orv_foreign_turn')||' '||json_extract(body,'$.finish_id') "
                  "FROM deferred_rounds"),
            std::vector<std::string>{"1 takeout:deferred:r1:1"});
  EXPECT_FALSE(binding_.visit_context);
  // The same darts again: nothing written, not even the round.
  const auto body = texts("SELECT body FROM deferred_rounds");
  EXPECT_TRUE(record({dart(1, 1, "T20")}, context(false)).empty());
  EXPECT_EQ(texts("SELECT body FROM deferred_rounds"), body);
}

TEST_F(DeferredRounds, ParkingAgainKeepsTheFirstParkingTimeAndTheForeignMark) {
  record({dart(1, 1, "T20")}, context(false));
  // Read before the clock moves, so this is the moment of parking.
  const std::int64_t first = clock_.wall_ms();
  clock_.advance(2s);
  // Now the board may throw, but the round is parked already (and the turn hold is on).
  record({dart(1, 1, "T20"), dart(1, 2, "S1")}, context(true), true);
  auto since = journal::round_state_value(*journal_, "r1:1", RoundStateKey::ParkedSinceMs);
  auto mark = journal::round_state_value(*journal_, "r1:1", RoundStateKey::ForeignTurn);
  ASSERT_TRUE(since.ok() && mark.ok());
  EXPECT_EQ(*since, first);
  EXPECT_EQ(*mark, 1);
  // The body did take the new dart; only the parking time and the mark were carried over.
  EXPECT_EQ(count("SELECT json_array_length(body,'$.state.entries') FROM deferred_rounds"), 2);
}

TEST_F(DeferredRounds, AWaitingRoundsNewBodyKeepsTheMarksSetBySql) {
  // The turn hold alone parks this round. An unknown may-throw sets no foreign mark, so the next
  // line can set it for the first time.
  record({dart(1, 1, "T20")}, context(std::nullopt), true);
  ASSERT_TRUE(journal::set_round_state_once(*journal_, "r1:1", RoundStateKey::ForeignTurn, 1).ok());
  // A writer that built the body before the mark was set: the mark and parking time stay.
  journal::DeferredRound stale;
  stale.key = "r1:1";
  stale.owner = kOwner;
  stale.board = kBoard;
  stale.game = kGame;
  stale.run = "r1";
  stale.round = 1;
  // This body lacks the foreign mark and claims a parking time of 5. Recording it must replace the
  // entries but keep both stored values.
  stale.state = {{"entries", Json::array({dart(1, 1, "T20"), dart(1, 2, "S2")})}, {"orv_parked_since_ms", 5}};
  journal::RecordRequest request;
  request.round = stale;
  ASSERT_TRUE(journal::record(*journal_, request).ok());
  EXPECT_EQ(*journal::round_state_value(*journal_, "r1:1", RoundStateKey::ForeignTurn), 1);
  EXPECT_EQ(*journal::round_state_value(*journal_, "r1:1", RoundStateKey::ParkedSinceMs), clock_.wall_ms());
  EXPECT_EQ(count("SELECT json_array_length(body,'$.state.entries') FROM deferred_rounds"), 2);
}

TEST_F(DeferredRounds, AFreshContextReleasesTheRoundUnderItsOwnGameAndTurn) {
  record({dart(1, 1, "T20"), dart(1, 2, "S1")}, context(false));
  // Three seconds stay within the five that a foreign round may wait; beyond that it would be
  // held.
  clock_.advance(3s);
  const Json next_turn = Json::array({1, 1, 2, 0});
  auto released = release(context(true, kGame, next_turn));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->round.key, "r1:1");
  EXPECT_EQ(released->context.turn_id, next_turn);
  EXPECT_EQ(status(), "bound");
  EXPECT_EQ(texts("SELECT kind||' '||revision||' '||dart_id FROM events WHERE owner='user-42' ORDER BY rowid"),
            (std::vector<std::string>{"orv.throw 1 r1:1:1", "orv.throw 1 r1:1:2"}));
  EXPECT_EQ(texts("SELECT json_extract(body,'$.payload.turnId') FROM events WHERE owner='user-42' LIMIT 1"),
            std::vector<std::string>{"[1,1,2,0]"});
  // The runtime_timing given to record() survives parking and comes out as recognition_timing.
  EXPECT_EQ(texts("SELECT json_extract(body,'$.payload.data.recognition_timing') FROM events WHERE owner='user-42' "
                  "LIMIT 1"),
            std::vector<std::string>{"{\"t\":1}"});
  // The round is bound now, so a second pass finds nothing waiting.
  EXPECT_FALSE(release(context(true, kGame, next_turn)));
}

TEST_F(DeferredRounds, RoundsAreHeldOrKeptAsTheContextSays) {
  struct Case {
    const char* what;
    std::optional<bool> may_throw_when_parked;
    std::chrono::milliseconds wait;
    std::function<void(delivery::CloudState&)> change;
    std::string status;
  };
  // Both limits include 5 s: a foreign round is bound at 5000 ms and held at 5001 ms, and a
  // context aged 5000 ms still releases while one aged 5001 ms does not. The first is measured
  // from parking, the second from the context's arrival.
  const std::vector<Case> cases = {
      {"another game", std::nullopt, 0ms, [](delivery::CloudState& c) { c.game_session_id = "g-8"; }, "held_game_changed"},
      {"foreign turn waited long", false, 5001ms, [](delivery::CloudState&) {}, "held_foreign_turn"},
      {"foreign turn waited 5 s", false, 5000ms, [](delivery::CloudState&) {}, "bound"},
      {"still foreign", std::nullopt, 0ms, [](delivery::CloudState& c) { c.board_may_throw = false; }, "waiting"},
      {"turn unknown", std::nullopt, 0ms, [](delivery::CloudState& c) { c.turn_id = nullptr; }, "waiting"},
      {"context 5 s old", std::nullopt, 0ms,
       [this](delivery::CloudState& c) { c.context_received_at = clock_.now() - 5s; }, "bound"},
      {"context too old", std::nullopt, 0ms,
       [this](delivery::CloudState& c) { c.context_received_at = clock_.now() - 5001ms; }, "waiting"},
      {"takeout acknowledged since", std::nullopt, 0ms,
       [this](delivery::CloudState& c) { c.takeout_ack_at = clock_.now(); }, "waiting"},
      {"signed out", std::nullopt, 0ms, [](delivery::CloudState& c) { c.authenticated = false; }, "waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(journal_->db().exec("DELETE FROM deferred_rounds; DELETE FROM events; DELETE FROM delivery_times").ok());
    // Without fresh tables the same dart would count as a repeat and write nothing, so the case
    // would have no round to release.
    tables_ = ThrowTables{};
  binding_ = Binding{};
    // The turn hold parks the round in each case, whatever may-throw says; a false may-throw also
    // marks it as foreign.
    record({dart(1, 1, "T20")}, context(c.may_throw_when_parked), true);
    ASSERT_EQ(status(), "waiting");
    clock_.advance(c.wait);
    // Built after the wait, so the context is fresh unless the case's change ages it.
    delivery::CloudState now = context(true);
    c.change(now);
    release(now);
    EXPECT_EQ(status(), c.status);
    // One dart was recorded, so a bound round has exactly one account event, and a held or waiting
    // one has none.
    EXPECT_EQ(cloud_events(), c.status == "bound" ? 1 : 0);
  }
}

TEST_F(DeferredRounds, AnUnresolvedDartKeepsTheRoundWaiting) {
  // The last argument makes the second dart unresolved. It holds back the whole round, including
  // the resolved T20.
  record({dart(1, 1, "T20"), dart(1, 2, "S1", true)}, context(false));
  clock_.advance(1s);
  EXPECT_FALSE(release(context(true)));
  EXPECT_EQ(status(), "waiting");
}

TEST_F(DeferredRounds, AClosedRoundIsReleasedWithItsFinishAndBlocksTheNextRound) {
  record({dart(1, 1, "T20")}, context(std::nullopt), true);
  // Closed while still parked: the takeout is not sent now but written on release, after the
  // throws.
  ASSERT_TRUE(journal::close_round(*journal_, "r1", 1, false).ok());
  // The next round of the board parks too (turn hold).
  const Json result{{"status", "DART_REFINED"}, {"round", 2}, {"entries", Json::array({dart(2, 1, "S1")})}};
  // Recorded directly because record() only knows round 1, with the same tables and binding as a
  // running process would have.
  const std::vector<Json> entries{dart(2, 1, "S1")};
  const std::optional<delivery::CloudState> bound = context(true);
  ASSERT_TRUE(record_throw(*journal_, ThrowInput{result, entries, "r1", bound, false, true}, tables_, binding_).ok());

  auto released = release(context(true));
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->round.closed);
  EXPECT_EQ(texts("SELECT kind||' '||revision||' '||dart_id FROM events WHERE owner='user-42' ORDER BY rowid"),
            (std::vector<std::string>{"orv.throw 1 r1:1:1", "orv.takeout 2 takeout:deferred:r1:1"}));
  // Releasing the closed round leaves a boundary that has not met a new context yet; this is what
  // blocks round 2.
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 1);
  // Round 2 waits until the boundary was matched to a new context, and goes into a turn of its
  // own: not into the turn that holds round 1 and its takeout, even once no boundary waits.
  EXPECT_FALSE(release(context(true)));
  EXPECT_EQ(status("r1:2"), "waiting");
  // Clears the boundary by hand, so that the next refusal can only come from the turn, which is
  // still the one given to round 1.
  ASSERT_TRUE(journal_->db().exec("UPDATE round_boundaries SET context_ready=1").ok());
  EXPECT_FALSE(release(context(true)));
  EXPECT_EQ(status("r1:2"), "waiting");
  const Json next_turn = Json::array({1, 1, 2, 0});
  EXPECT_TRUE(release(context(true, kGame, next_turn)));
  EXPECT_EQ(status("r1:2"), "bound");
  EXPECT_EQ(texts("SELECT json_extract(body,'$.payload.data.dartNumber')||' '||json_extract(body,'$.payload.turnId') "
                  "FROM events WHERE owner='user-42' AND dart_id='r1:2:1'"),
            std::vector<std::string>{"1 [1,1,2,0]"});
}

TEST_F(DeferredRounds, AReleaseAfterARestartReusesThrowsDeliveredBefore) {
  // The previous process bound and recorded the first dart of the round.
  record({dart(1, 1, "T20")}, context(true));
  // The board may throw and there is no hold, so the dart goes out at once instead of parking.
  ASSERT_EQ(cloud_events(), 1);
  const auto stored = texts("SELECT body FROM events WHERE owner='user-42'");
  // After a restart the round goes on while a boundary waits: parked with both darts.
  clock_.advance(2s);
  // The new process remembers nothing of the first dart; only the journal can tell that it was
  // already recorded.
  tables_ = ThrowTables{};
  binding_ = Binding{};
  record({dart(1, 1, "T20"), dart(1, 2, "S1")}, context(true), true);
  ASSERT_EQ(status(), "waiting");
  clock_.advance(1s);
  auto released = process_deferred_rounds(*journal_, context(true));
  ASSERT_TRUE(released.ok()) << released.error().full();
  ASSERT_TRUE(*released);
  EXPECT_EQ(status(), "bound");
  const auto bodies = texts("SELECT body FROM events WHERE owner='user-42' ORDER BY rowid");
  ASSERT_EQ(bodies.size(), 2u);
  // Two events, not three: T20 keeps its stored body unchanged and only S1 is added.
  EXPECT_EQ(bodies.front(), stored.front());
}

}  // namespace
}  // namespace orv::service::testing
