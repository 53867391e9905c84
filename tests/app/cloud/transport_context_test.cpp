#include "cloud/board_socket.h"
#include "cloud/session.h"
#include "cloud/throw_payload.h"
#include "cloud/transport_context.h"
#include "correction_samples/outbox.h"
#include "delivery/binding.h"
#include "delivery/cloud_state_fixture.h"
#include "journal/delivery.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "journal/recovery.h"
#include "core/sqlite.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using core::json::Json;
using core::json::write_compact;
using delivery::testing::signed_in;

Json dart(const std::string& field) { return Json{{"field", {{"selected_field", field}}}, {"id", 2}}; }

TEST(CloudThrowPayload, MapsEveryFieldText) {
  struct Case {
    std::string field;
    std::string segment;
    std::string bed;
    int number;
    int multiplier;
  };
  const std::vector<Case> cases = {
      {"T20", "T20", "Triple", 20, 3}, {"BULL", "D25", "Bullseye", 25, 2}, {"MISS", "Miss", "Outside", 0, 0},
      {"25", "25", "Single", 25, 1},   {"S05", "S05", "Single", 5, 1},     {"D+7", "D+7", "Double", 7, 2},
      {"S1", "S1", "Single", 1, 1},    {"D20", "D20", "Double", 20, 2},
  };
  for (const Case& c : cases) {
    auto payload = throw_payload(dart(c.field), "e-9");
    ASSERT_TRUE(payload.ok()) << c.field << ": " << payload.error().text();
    EXPECT_EQ((*payload)["segment"], c.segment) << c.field;
    EXPECT_EQ((*payload)["bed"], c.bed) << c.field;
    EXPECT_EQ((*payload)["number"], c.number) << c.field;
    EXPECT_EQ((*payload)["multiplier"], c.multiplier) << c.field;
    EXPECT_EQ((*payload)["points"], c.number * c.multiplier) << c.field;
  }
  for (const char* invalid : {"S0", "S21", "X5", "S", "s5", "", "S-5", "bull", "T2 ", "S+", "S++5", "S000000000000000000021"}) {
    auto payload = throw_payload(dart(invalid), "e");
    ASSERT_FALSE(payload.ok()) << invalid;
    EXPECT_EQ(payload.error().text(), "FIELD_INVALID") << invalid;
  }
  // The selected field wins; the nominal one stands in; an empty selection is taken and refused.
  EXPECT_EQ((*throw_payload(Json{{"field", {{"selected_field", "S3"}, {"nominal_field", "T3"}}}}, "e"))["points"], 3);
  EXPECT_EQ((*throw_payload(Json{{"field", {{"selected_field", 5}, {"nominal_field", "T3"}}}}, "e"))["points"], 9);
  EXPECT_EQ(throw_payload(Json{{"field", {{"selected_field", ""}, {"nominal_field", "T3"}}}}, "e").error().text(),
            "FIELD_INVALID");
  for (const Json& undecided : {Json::object(), Json{{"field", Json::object()}}, Json{{"field", "T20"}}}) {
    EXPECT_EQ(throw_payload(undecided, "e").error().text(), "Treffer noch unbestimmt") << undecided;
  }
  Json unresolved = dart("T20");
  unresolved["unresolved_score"] = true;
  EXPECT_EQ(throw_payload(unresolved, "e").error().text(), "Ungeklärter Wurf hat keinen Punktwert");
}

TEST(CloudThrowPayload, CarriesThePositionOnlyOfAValidContact) {
  Json throw_entry = dart("D16");
  throw_entry["board_xy_nominal_mm"] = Json::array({85, 0});
  auto payload = throw_payload(throw_entry, "engine-1");
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(write_compact(*payload),
            R"({"bed":"Double","board_xy_mm":[85,0],"bounceout":false,"bouncer":false,"contact_position_valid":true,)"
            R"("coords":{"x":0.5,"y":-0.0},"dartNumber":2,"engineId":"engine-1","estimated":false,"falseTakeout":false,)"
            R"("fast":false,"multiplier":2,"number":16,"placeholder":false,"points":32,"segment":"D16"})");

  throw_entry["bouncer"] = true;
  payload = throw_payload(throw_entry, "e");
  EXPECT_EQ((*payload)["contact_position_valid"], false);
  EXPECT_TRUE((*payload)["board_xy_mm"].is_null());
  EXPECT_TRUE((*payload)["coords"].is_null());
  EXPECT_EQ((*payload)["bouncer"], true);
  throw_entry["contact_position_valid"] = true;
  EXPECT_EQ((*throw_payload(throw_entry, "e"))["board_xy_mm"], Json::array({85, 0}));
  throw_entry["contact_position_valid"] = false;
  throw_entry["bouncer"] = false;
  EXPECT_TRUE((*throw_payload(throw_entry, "e"))["board_xy_mm"].is_null());

  Json short_position = dart("S1");
  short_position["board_xy_nominal_mm"] = Json::array({85});
  payload = throw_payload(short_position, "e");
  EXPECT_EQ((*payload)["board_xy_mm"], Json::array({85}));
  EXPECT_TRUE((*payload)["coords"].is_null());
  short_position["board_xy_nominal_mm"] = Json::array({"1", 2});
  EXPECT_TRUE((*throw_payload(short_position, "e"))["coords"].is_null());

  // Flags are copied only as bools; the id may be anything, null when absent.
  Json flags = dart("S1");
  flags.erase("id");
  flags["bounceout"] = true;
  flags["estimated"] = "yes";
  payload = throw_payload(flags, "e");
  EXPECT_EQ((*payload)["bounceout"], true);
  EXPECT_EQ((*payload)["estimated"], false);
  EXPECT_TRUE((*payload)["dartNumber"].is_null());
}

TEST(CloudThrowPayload, AllResolvedOnlyWithoutAJsonTrueUnresolvedScore) {
  EXPECT_TRUE(all_throws_resolved({}));
  EXPECT_TRUE(all_throws_resolved({Json{{"unresolved_score", false}}, Json::object()}));
  EXPECT_TRUE(all_throws_resolved({Json{{"unresolved_score", "true"}}, Json(3), Json{{"unresolved_score", 1}}}));
  EXPECT_FALSE(all_throws_resolved({Json::object(), Json{{"unresolved_score", true}}}));
}

class CloudContextMessages : public journal::testing::JournalFile {};

TEST_F(CloudContextMessages, ANewGameOrTurnForgetsTheProofAndThePermission) {
  delivery::CloudState state = signed_in(nullptr, nullptr);
  state.connected = false;
  const auto now = clock_.now();
  ASSERT_TRUE(apply_transport_context(state, journal(),
                                      Json{{"type", "board_transport_context"}, {"gameSessionId", "g-7"},
                                           {"turnId", Json::array({1, 1, 1, 0})}, {"boardMayThrow", true}},
                                      now)
                  .ok());
  EXPECT_EQ(state.game_session_id, "g-7");
  EXPECT_EQ(state.board_may_throw, true);
  EXPECT_EQ(state.context_received_at, now);
  EXPECT_TRUE(state.connected);

  // Same game and turn: the proof stays, the permission follows the message.
  state.accepted_proof = delivery::GameProof{.player_id = {}, .requested_at = now, .game = "g-7", .turn = Json::array({1, 1, 1, 0}), .own_turn = true};
  state.proof_text = "PROOF_TURN_CHANGED";
  ASSERT_TRUE(apply_transport_context(state, journal(),
                                      Json{{"gameSessionId", "g-7"}, {"turnId", Json::array({1, 1, 1, 0})},
                                           {"boardMayThrow", false}},
                                      now + 1s)
                  .ok());
  EXPECT_TRUE(state.accepted_proof);
  EXPECT_EQ(state.proof_text, "PROOF_TURN_CHANGED");
  EXPECT_EQ(state.board_may_throw, false);
  EXPECT_EQ(state.context_received_at, now + 1s);

  // A new turn without a permission: unknown, proof and text gone. 1 and 1.0 differ.
  ASSERT_TRUE(apply_transport_context(state, journal(),
                                      Json{{"gameSessionId", "g-7"}, {"turnId", Json::array({1, 1, 1.0, 0})}}, now)
                  .ok());
  EXPECT_FALSE(state.board_may_throw.has_value());
  EXPECT_FALSE(state.accepted_proof);
  EXPECT_TRUE(state.proof_text.empty());
  // An absent member is null.
  ASSERT_TRUE(apply_transport_context(state, journal(), Json{{"type", "board_transport_context"}}, now).ok());
  EXPECT_TRUE(state.game_session_id.is_null());
  EXPECT_TRUE(state.turn_id.is_null());
}

TEST_F(CloudContextMessages, ReleasesWaitingBoundariesAndLeavesTheInstantOnAJournalError) {
  delivery::CloudState state = signed_in();
  state.owner = journal::testing::kOwner;
  state.board_id = journal::testing::kBoard;
  const journal::Event takeout = journal::testing::finished_takeout("to-1");
  ASSERT_TRUE(journal::record_event_with_round(journal(), takeout, std::nullopt).ok());
  ASSERT_TRUE(*journal::apply_ack(journal(), takeout, journal::receipt::kApplied, std::nullopt));
  ASSERT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 1);
  ASSERT_TRUE(apply_transport_context(state, journal(),
                                      Json{{"gameSessionId", "g-7"}, {"turnId", Json::array({1, 1, 2, 0})}},
                                      clock_.now())
                  .ok());
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 0);

  exec("DROP TABLE round_boundaries");
  delivery::CloudState before = state;
  before.connected = false;
  before.context_received_at.reset();
  delivery::CloudState failing = before;
  EXPECT_FALSE(apply_transport_context(failing, journal(),
                                       Json{{"gameSessionId", "g-8"}, {"turnId", Json::array({1, 1, 1, 0})}},
                                       clock_.now())
                   .ok());
  // Not counted as received, and forgotten: the next context settles it as a new one.
  EXPECT_TRUE(failing.game_session_id.is_null());
  EXPECT_FALSE(failing.context_received_at);
  EXPECT_FALSE(failing.connected);
}

// The three steps of a context message run apart, as on the board socket: a new turn is not
// fresh, and a permission not taken, before the journal released the boundaries it may release.
TEST_F(CloudContextMessages, AReaderSeesTheContextOnlyTogetherWithWhatTheJournalSettled) {
  delivery::CloudState state = signed_in();
  state.owner = journal::testing::kOwner;
  state.board_id = journal::testing::kBoard;
  const auto now = clock_.now();
  const Json turn1 = Json::array({1, 1, 1, 0});
  const Json turn2 = Json::array({1, 1, 2, 0});
  ASSERT_TRUE(apply_transport_context(state, journal(),
                                      Json{{"gameSessionId", "g-7"}, {"turnId", turn1}, {"boardMayThrow", false}}, now)
                  .ok());
  // The game took the visit's takeout: its boundary waits for the game's next turn.
  const journal::Event takeout = journal::testing::finished_takeout("to-1", "g-7", turn1);
  ASSERT_TRUE(journal::record_event_with_round(journal(), takeout, std::nullopt).ok());
  ASSERT_TRUE(*journal::apply_ack(journal(), takeout, journal::receipt::kApplied, std::nullopt));
  const auto waiting = [&] { return count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"); };
  ASSERT_EQ(waiting(), 1);

  const ContextChange next =
      take_transport_context(state, Json{{"gameSessionId", "g-7"}, {"turnId", turn2}, {"boardMayThrow", true}});
  EXPECT_EQ(state.turn_id, turn2);
  EXPECT_FALSE(delivery::context_fresh(state, now + 1s));
  EXPECT_FALSE(state.board_may_throw.has_value());
  ASSERT_TRUE(settle_transport_context(journal(), next).ok());
  EXPECT_EQ(waiting(), 0);
  EXPECT_FALSE(delivery::context_fresh(state, now + 1s));
  mark_context_received(state, next, now + 1s);
  EXPECT_TRUE(delivery::context_fresh(state, now + 1s));
  EXPECT_EQ(state.board_may_throw, true);

  // The same turn stays fresh; its new permission is taken with the journal's work done.
  const ContextChange same =
      take_transport_context(state, Json{{"gameSessionId", "g-7"}, {"turnId", turn2}, {"boardMayThrow", false}});
  EXPECT_TRUE(delivery::context_fresh(state, now + 1s));
  EXPECT_EQ(state.board_may_throw, true);
  ASSERT_TRUE(settle_transport_context(journal(), same).ok());
  mark_context_received(state, same, now + 2s);
  EXPECT_EQ(state.board_may_throw, false);
}

// A game-state proof's three steps run apart: the proof and the permission it gives are seen
// only once the journal recorded the given-up dart it shows as the game's.
TEST_F(CloudContextMessages, AReaderSeesAProofOnlyTogetherWithWhatTheJournalRecordedOfIt) {
  delivery::CloudState state = signed_in();
  state.owner = journal::testing::kOwner;
  state.board_id = journal::testing::kBoard;
  const auto now = clock_.now();
  const Json turn = Json::array({1, 1, 4, 0});
  const journal::Event dart = journal::testing::throw_event(
      "v:1", 1, "g-7", turn, Json{{"engineId", "v:1"}, {"dartNumber", 1}, {"segment", "T20"}});
  ASSERT_TRUE(journal::record_event(journal(), dart).ok());
  ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
  ASSERT_TRUE(apply_transport_context(state, journal(), Json{{"gameSessionId", "g-7"}, {"turnId", turn}}, now).ok());

  const delivery::GameProof proof{.player_id = {}, .requested_at = now, .game = "g-7", .turn = turn,
                                  .cloud_darts = 1, .round_darts = Json::array({"T20"}), .own_turn = true};
  // A proof asked for under another context is not taken.
  EXPECT_FALSE(take_game_proof(state, proof, "g-7", Json::array({1, 1, 3, 0}), state.takeout_ack_count, now, 2s));
  const std::optional<ProofTaken> taken = take_game_proof(state, proof, "g-7", turn, state.takeout_ack_count, now, 2s);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(state.board_may_throw.has_value());
  EXPECT_FALSE(state.accepted_proof);
  ASSERT_TRUE(settle_game_proof(journal(), *taken, true).ok());
  EXPECT_EQ(receipt(dart), "applied");
  EXPECT_FALSE(state.board_may_throw.has_value());
  EXPECT_FALSE(state.accepted_proof);
  mark_proof_accepted(state, *taken);
  EXPECT_EQ(state.board_may_throw, true);
  EXPECT_TRUE(state.accepted_proof);
}

// A journal that fails while a new turn is settled: the error comes back, the turn is not taken
// as received and is forgotten, so that the next context settles it again once the journal works.
// The journal fails locked by another connection, and refusing the receipt's write while the
// boundaries' release works.
TEST_F(CloudContextMessages, AJournalErrorOnANewTurnIsReturnedAndTheNextContextSettlesIt) {
  struct Case {
    const char* what;
    std::function<std::function<void()>()> fail;  // makes the journal fail; returns what mends it
  };
  const std::vector<Case> cases = {
      {"another connection holds the write lock",
       [this]() -> std::function<void()> {
         auto other = std::make_shared<std::optional<core::sqlite::Database>>();
         auto opened = core::sqlite::Database::open(path_, 0);
         EXPECT_TRUE(opened.ok());
         other->emplace(std::move(opened).value());
         auto locked = std::make_shared<core::sqlite::Transaction>(**other);
         EXPECT_TRUE(locked->begun().ok());
         return [other, locked]() mutable {
           locked.reset();
           other->reset();
         };
       }},
      {"the receipt's write is refused",
       [this]() -> std::function<void()> {
         exec("CREATE TEMP TRIGGER refuse_receipt BEFORE UPDATE OF receipt ON main.events "
              "BEGIN SELECT RAISE(ABORT,'database or disk is full'); END");
         return [this] { exec("DROP TRIGGER refuse_receipt"); };
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const journal::Event started = journal::testing::delivered(
        std::string(journal::kind::kTakeout), "tk" + std::to_string(i), 1, "g-7", Json::array({1, 1, 1, 0}),
        Json{{"engineId", "tk:started"}, {"event", "started"}});
    ASSERT_TRUE(journal::record_event(journal(), started).ok());
    ASSERT_TRUE(journal::mark_sent(journal(), started).ok());
    ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
    delivery::CloudState state = signed_in();
    state.owner = journal::testing::kOwner;
    state.board_id = journal::testing::kBoard;
    const Json next{{"gameSessionId", "g-7"}, {"turnId", Json::array({1, 1, 2, static_cast<int>(i)})}};
    const std::function<void()> mend = cases[i].fail();
    EXPECT_FALSE(apply_transport_context(state, journal(), next, clock_.now()).ok());
    mend();
    EXPECT_FALSE(state.context_received_at);
    EXPECT_TRUE(state.turn_id.is_null());
    EXPECT_EQ(receipt(started), "discarded_on_restart");
    ASSERT_TRUE(apply_transport_context(state, journal(), next, clock_.now()).ok());
    EXPECT_EQ(receipt(started), "applied");
    EXPECT_TRUE(delivery::context_fresh(state, clock_.now()));
  }
}

// A journal that fails while a proof is recorded: the error comes back to the connection, which
// publishes nothing of the proof; recorded again once the journal works, the dart is the game's.
// Here the journal refuses the receipt's write.
TEST_F(CloudContextMessages, AJournalErrorOnAProofIsReturned) {
  const Json turn = Json::array({1, 1, 4, 0});
  const journal::Event dart = journal::testing::throw_event(
      "v:1", 1, "g-7", turn, Json{{"engineId", "v:1"}, {"dartNumber", 1}, {"segment", "T20"}});
  ASSERT_TRUE(journal::record_event(journal(), dart).ok());
  ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
  const ProofTaken taken{journal::testing::kOwner, journal::testing::kBoard,
                         delivery::GameProof{.player_id = {}, .requested_at = clock_.now(), .game = "g-7",
                                             .turn = turn, .cloud_darts = 1, .round_darts = Json::array({"T20"}),
                                             .own_turn = true},
                         0};
  exec("CREATE TEMP TRIGGER refuse_receipt BEFORE UPDATE OF receipt ON main.events "
       "BEGIN SELECT RAISE(ABORT,'database or disk is full'); END");
  const core::Status failed = settle_game_proof(journal(), taken, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().full().find("database or disk is full"), std::string::npos) << failed.error().full();
  EXPECT_EQ(receipt(dart), "discarded_on_restart");
  exec("DROP TRIGGER refuse_receipt");
  ASSERT_TRUE(settle_game_proof(journal(), taken, true).ok());
  EXPECT_EQ(receipt(dart), "applied");
}

TEST(CloudTransportContext, AFinishedTakeoutMakesTheContextStale) {
  core::ManualClock clock;
  delivery::CloudState state = signed_in();
  state.context_received_at = clock.now();
  state.accepted_proof = delivery::GameProof{.player_id = {}, .requested_at = clock.now(), .game = "g-7", .turn = Json::array({1, 1, 1, 0}), .own_turn = true};
  mark_context_stale(state, clock.now() + 1s);
  EXPECT_EQ(state.takeout_ack_at, clock.now() + 1s);
  EXPECT_EQ(state.takeout_ack_count, 1u);
  EXPECT_FALSE(state.context_received_at);
  EXPECT_FALSE(state.accepted_proof);
  EXPECT_FALSE(delivery::context_recent(state, clock.now() + 1s));
  state.context_received_at = clock.now() + 2s;
  EXPECT_TRUE(delivery::context_recent(state, clock.now() + 2s));
}

TEST(CloudStatusDocument, ShowsTheSessionAndWhetherTheGameIsConnected) {
  auto clock = std::make_shared<core::ManualClock>();
  // Without a correction queue the member is an empty object.
  EXPECT_EQ(cloud_status_json(CloudSession({}, std::make_shared<std::atomic<bool>>(true), clock))["correction_samples"],
            Json::object());
  CloudSession::Shared shared;
  // The service gives the session its queue.
  auto corrections = std::make_shared<correction_samples::CorrectionState>();
  SessionOptions options;
  correction_samples::attach_corrections(options, corrections);
  shared.correction_status = options.corrections.status;
  CloudSession session(shared, std::make_shared<std::atomic<bool>>(true), clock);
  Json status = cloud_status_json(session);
  EXPECT_TRUE(status["server_ms"].is_null());
  EXPECT_EQ(status["state"], "Sitzung wird geprüft …");
  EXPECT_EQ(status["auth_pending"], true);
  EXPECT_EQ(status["game_connected"], false);

  shared.state->with([&](delivery::CloudState& s) {
    s = signed_in();
    s.server_ms = 87;
    s.takeover_available = true;
    s.context_received_at = clock->now();
    s.last_delivery = "orv.throw : applied";
  });
  clock->advance(5s);
  status = cloud_status_json(session);
  EXPECT_EQ(write_compact(status),
            R"({"auth_pending":true,"authenticated":true,"board_id":"board-1","connected":true,)"
            R"("correction_samples":{"ignored":0,"last_error":"","queued":0,"received":0,"uploaded":0},)"
            R"("game_connected":true,"last_delivery":"orv.throw : applied","owner":"42","server_ms":87,)"
            R"("sign_in_retry_ms":null,"state":"Sitzung wird geprüft …","takeover_available":false,"username":""})");
  // The correction member is the session's own queue.
  corrections->queue_request("42", Json{{"type", "board_correction_evidence"}, {"ownerId", "43"}});
  EXPECT_EQ(cloud_status_json(session)["correction_samples"]["ignored"], 1);
  clock->advance(1ms);
  EXPECT_EQ(cloud_status_json(session)["game_connected"], false);

  shared.state->with([&](delivery::CloudState& s) {
    s.context_received_at = clock->now();
    mark_context_stale(s, clock->now());
  });
  EXPECT_EQ(cloud_status_json(session)["game_connected"], false);
  shared.state->with([&](delivery::CloudState& s) {
    s.context_received_at = clock->now();
    s.connected = false;
  });
  EXPECT_EQ(cloud_status_json(session)["game_connected"], false);
  shared.state->with([](delivery::CloudState& s) { s.authenticated = false; });
  EXPECT_EQ(cloud_status_json(session)["takeover_available"], true);
}


// Events the game applied just before the service was killed ended as 'discarded_on_restart'
// while the game held them; a later acknowledgement now records what the game did.
TEST_F(CloudContextMessages, AnAckOfAnEventTheRestartGaveUpRecordsTheGamesAnswer) {
  const journal::Event applied = journal::testing::throw_event("d1");
  const journal::Event refused = journal::testing::throw_event("d2");
  for (const journal::Event& e : {applied, refused}) {
    ASSERT_TRUE(journal::record_event(journal(), e).ok());
    ASSERT_TRUE(*journal::mark_sent(journal(), e));
  }
  ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
  const journal::Event pending = journal::testing::throw_event("d3");
  const journal::Event sent_earlier = journal::testing::throw_event("d4");
  for (const journal::Event& e : {pending, sent_earlier}) ASSERT_TRUE(journal::record_event(journal(), e).ok());
  ASSERT_TRUE(*journal::mark_sent(journal(), sent_earlier));
  const auto ack = [](const journal::Event& e, const char* status) {
    return Json{{"type", "orv_ack"},
                {"transportId", e.payload["transportId"]},
                {"kind", e.kind},
                {"engineId", e.payload["data"]["engineId"]},
                {"status", status},
                {"reason", "late"}};
  };
  delivery::TransportContext context;
  context.owner = journal::testing::kOwner;
  context.board_id = journal::testing::kBoard;
  std::vector<InFlightEvent> in_flight;  // nothing of the new run is in flight
  for (const Json& message :
       {ack(applied, "applied"), ack(refused, "rejected"), ack(pending, "applied"), ack(sent_earlier, "duplicate")}) {
    auto taken = apply_ack(in_flight, journal(), message, context);
    ASSERT_TRUE(taken.ok()) << taken.error().full();
    EXPECT_FALSE(taken->has_value());
  }
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='d1' AND receipt='applied'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details d JOIN events e ON e.rowid=d.event_id "
                  "WHERE e.dart_id='d1' AND d.reason='late'"),
            1);
  // A refusal of a copy the game received is its word too; an event never sent is not the answer's;
  // one sent on an earlier connection takes its answer.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='d2' AND receipt='rejected'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='d3' AND receipt IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='d4' AND receipt='duplicate'"), 1);
}

// The service was killed just after a takeout went to the game: the game took it, but the
// restart gave it up ('discarded_on_restart'). Once the game's context shows that the game left
// that turn, a takeout the previous run had sent is recorded as the game's; one it never sent,
// one of another game or of the current turn, and a finish whose later revision the game took
// stay given up. One the game refused stays refused, never 'applied': in the review after the
// restart, or given up by an earlier version's restart, which audited the refusal.
TEST_F(CloudContextMessages, TakeoutsOfATurnTheGameLeftAreRecordedAsTheGames) {
  struct Takeout {
    std::string id;
    std::uint64_t revision;
    Json game;
    int round;
    bool sent;
    const char* want;
    bool refused = false;  // the game answered "rejected" before the restart
  };
  const std::vector<Takeout> takeouts = {
      {"tk1", 1, "g-7", 1, true, "applied"},
      {"tk1", 2, "g-7", 1, true, "applied"},
      {"tk2", 1, "g-7", 2, true, "applied"},
      {"tk2", 2, "g-7", 2, false, "discarded_on_restart"},  // never sent
      {"tk3", 2, "g-7", 3, true, "discarded_on_restart"},   // revision 3 went to the game
      {"tk4", 1, "g-7", 5, true, "discarded_on_restart"},   // the game's current turn
      {"tk5", 1, "g-6", 1, true, "discarded_on_restart"},   // another game
      {"tk6", 2, "g-7", 4, true, "rejected", true},  // the refusal stays in the review
      {"tk7", 2, "g-7", 4, true, "discarded_on_restart"},
  };
  const auto event = [](const Takeout& t) {
    const bool finished = t.revision != 1;
    return journal::testing::delivered(std::string(journal::kind::kTakeout), t.id, t.revision, t.game,
                                       Json::array({1, 1, t.round, 0}),
                                       Json{{"engineId", t.id + (finished ? ":finished" : ":started")},
                                            {"event", finished ? "finished" : "started"}});
  };
  for (const Takeout& t : takeouts) {
    ASSERT_TRUE(journal::record_event(journal(), event(t)).ok());
    if (t.sent) {
      ASSERT_TRUE(journal::mark_sent(journal(), event(t)).ok());
    }
    if (t.refused) {
      auto refused = journal::apply_ack(journal(), event(t), "rejected", std::nullopt);
      ASSERT_TRUE(refused.ok() && *refused);
    }
  }
  const journal::Event sent_throw = journal::testing::throw_event("d1", 1, "g-7", Json::array({1, 1, 1, 0}));
  ASSERT_TRUE(journal::record_event(journal(), sent_throw).ok());
  ASSERT_TRUE(journal::mark_sent(journal(), sent_throw).ok());
  ASSERT_TRUE(journal::recover_after_restart(journal()).ok());
  // tk7 is a refusal an earlier version gave up at its restart, with the audit row it wrote then.
  ASSERT_TRUE(journal().db().exec("UPDATE events SET receipt='discarded_on_restart' WHERE dart_id='tk7'; "
                                  "INSERT INTO transport_audit(owner,board,event_key,reason,created_ms) SELECT owner,"
                                  "board,json_quote(json_extract(body,'$.payload.transportId')),'takeout_rejected',1 "
                                  "FROM events WHERE dart_id='tk7'").ok());
  // The new run sent tk3's finish again, and the game took it.
  const journal::Event resent = event({"tk3", 3, "g-7", 3, true, ""});
  ASSERT_TRUE(journal::record_event(journal(), resent).ok());
  auto acked = journal::apply_ack(journal(), resent, "applied", std::nullopt);
  ASSERT_TRUE(acked.ok() && *acked);

  delivery::CloudState state = signed_in(nullptr, nullptr);
  state.owner = journal::testing::kOwner;
  const Json context{{"type", "board_transport_context"}, {"gameSessionId", "g-7"}, {"turnId", Json::array({1, 1, 5, 0})}};
  ASSERT_TRUE(apply_transport_context(state, journal(), context, clock_.now()).ok());
  ASSERT_TRUE(apply_transport_context(state, journal(), context, clock_.now() + 1s).ok());
  for (const Takeout& t : takeouts) {
    EXPECT_EQ(receipt(event(t)), t.want) << t.id << " revision " << t.revision;
  }
  // A throw is not a takeout: the game's context does not say whether it took it, and it took
  // nothing of that turn after it. It waits in the review.
  EXPECT_EQ(receipt(sent_throw), "held_context_changed");
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details WHERE reason='GAME_CONTEXT'"), 3);
}

}  // namespace
}  // namespace orv::cloud
