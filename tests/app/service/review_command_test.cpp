// The review decision command on a real journal, and the review summary the service takes from
// the real review thread afterwards: a discard and a send both leave the visit's list, a send
// also rebinds the service's own record of the visit and drops the game proof.
#include "service/review_command.h"

#include "service/command_handler.h"
#include "transport_recovery/review_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace orv::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ReviewCommand : public transport_recovery::testing::ReviewJournal {
 protected:
  void SetUp() override {
    ReviewJournal::SetUp();
    state_.emplace(fs::path(), fs::path(path_), dir_, std::make_shared<RequestQueue>(kRequestCapacity),
                   MessageSink::stream(nullptr), nullptr, clock_);
    auto opened = journal::open(path_, clock_);
    ASSERT_TRUE(opened.ok());
    state_->journal.emplace(std::move(opened).value());
    // A cloud record without a session thread, signed in with a fresh own turn.
    state_->cloud.emplace(cloud::CloudSession::Shared{}, std::make_shared<std::atomic<bool>>(true),
                          std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &clock_));
    state_->cloud->state()->with([&](delivery::CloudState& s) { s = state(); });
    auto review = transport_recovery::spawn_transport_review_thread(
        path_, std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &clock_));
    ASSERT_TRUE(review.ok());
    state_->review.emplace(std::move(review).value());
    // The service's own run is another one, so the refresh rebinds nothing by itself.
    state_->run_id = "run-9";
  }
  void TearDown() override {
    state_.reset();
    ReviewJournal::TearDown();
  }

  core::Result<Json> decide(const Json& request) {
    return transport_review_command(*state_, request, cloud_snapshot(*state_));
  }
  // The next review summary the service takes from the review thread.
  Json next_summary() {
    state_->transport_review = Json::object();
    EXPECT_TRUE(refresh_transport_review(*state_, cloud_snapshot(*state_)).ok());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (state_->transport_review.empty() && std::chrono::steady_clock::now() < until) {
      take_review_answer(*state_);
      std::this_thread::sleep_for(5ms);
    }
    return state_->transport_review;
  }
  // Visit run-1:1: its dart 1 at the game, its dart 2 (S5) received by the game and left
  // unanswered until the station held it for the review.
  journal::Event held_unanswered_second_dart() {
    applied(dart("run-1:1:1"));
    const journal::Event second = journal::testing::delivered(
        "orv.throw", "run-1:1:2", 1, transport_recovery::testing::kGame, Json::array({1, 1, 1, 0}),
        Json{{"dartNumber", 2}, {"segment", "S5"}});
    store(second);
    sent(second);
    auto held = journal::hold_unanswered(journal(), second, delivery::transport_context(state()));
    EXPECT_TRUE(held.ok() && *held);
    return second;
  }
  std::vector<std::string> listed_keys(const Json& summary) {
    std::vector<std::string> keys;
    for (const Json& row : summary.value("reviews", Json::array())) keys.push_back(row.value("key", ""));
    return keys;
  }

  std::optional<ServiceState> state_;
};

TEST_F(ReviewCommand, DiscardLeavesTheJournalAndTheNextSummary) {
  held(dart("run-1:1:1"));
  held(dart("run-1:1:2"));
  state_->visit.darts.dart_contexts["run-1:1:1"] = std::nullopt;
  EXPECT_EQ(listed_keys(next_summary()), std::vector<std::string>{"run-1:1"});

  const std::uint64_t number = state_->review->request_number();
  auto reply = decide({{"key", "run-1:1"}, {"action", "discard"}});
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ(*reply, (Json{{"action", "discard"}, {"retained", true}}));
  EXPECT_EQ(events(), "run-1:1:1@1 orv.throw discarded_by_user; run-1:1:2@1 orv.throw discarded_by_user");
  EXPECT_EQ(state_->review->request_number(), number + 1);
  EXPECT_EQ(state_->transport_review, Json::object());
  EXPECT_LE(state_->last_review_check, clock_.now() - 2s);
  // A discard keeps the game proof and the binding map.
  EXPECT_TRUE(cloud_snapshot(*state_).accepted_proof.has_value());
  EXPECT_FALSE(state_->visit.darts.dart_contexts.at("run-1:1:1").has_value());

  const Json summary = next_summary();
  EXPECT_TRUE(listed_keys(summary).empty()) << summary;
  EXPECT_EQ(summary["requires_review"], false);
}

TEST_F(ReviewCommand, SendRebindsTheOpenVisitAndDropsTheProof) {
  held(dart("run-1:1:1"));
  held(dart("run-1:2:1"));
  RecognitionLoopState& visit = state_->visit;
  visit.darts.dart_contexts["run-1:1:1"] = std::nullopt;
  visit.darts.dart_contexts["run-1:10:1"] = std::nullopt;  // shares the prefix text, not the visit
  visit.physical_run = "run-1";
  visit.physical_round = 1;
  visit.binding.binding_missing = true;
  EXPECT_EQ(listed_keys(next_summary()).size(), 2u);

  auto reply = decide({{"key", "run-1:1"}, {"action", "send"}});
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ(*reply, (Json{{"action", "send"}, {"retained", true}}));
  EXPECT_EQ(receipt(dart("run-1:1:1")), "superseded_rebound");
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id='run-1:1:1' AND receipt IS NULL"), 1);
  // The open visit follows the current game and turn; the other dart's entry stays unbound.
  ASSERT_TRUE(visit.darts.dart_contexts.at("run-1:1:1").has_value());
  EXPECT_EQ(visit.darts.dart_contexts.at("run-1:1:1")->turn_id, transport_recovery::testing::current_turn());
  EXPECT_FALSE(visit.darts.dart_contexts.at("run-1:10:1").has_value());
  ASSERT_TRUE(visit.binding.visit_context.has_value());
  EXPECT_FALSE(visit.binding.binding_missing);
  EXPECT_FALSE(cloud_snapshot(*state_).accepted_proof.has_value());

  EXPECT_EQ(listed_keys(next_summary()), std::vector<std::string>{"run-1:2"});
}

TEST_F(ReviewCommand, SendingAnOlderVisitLeavesTheRoundBindingAlone) {
  held(dart("run-1:1:1"));
  state_->visit.physical_run = "run-1";
  state_->visit.physical_round = 2;
  state_->visit.binding.binding_missing = true;
  ASSERT_TRUE(decide({{"key", "run-1:1"}, {"action", "send"}}).ok());
  EXPECT_FALSE(state_->visit.binding.visit_context.has_value());
  EXPECT_TRUE(state_->visit.binding.binding_missing);
}

// "Trotzdem senden" pressed while the next visit is being thrown: the held visit waits for the
// end of that visit's turn, then goes alone into the next turn, numbered 1 and 2, and ends it.
// It never joins the live turn beside the live visit's dart 1.
TEST_F(ReviewCommand, ASendWhileAnotherVisitIsThrownWaitsAndGoesIntoATurnOfItsOwn) {
  for (int n = 1; n <= 2; ++n) {
    const std::string id = "run-1:1:" + std::to_string(n);
    held(journal::testing::delivered("orv.throw", id, 1, transport_recovery::testing::kGame, Json::array({1, 1, 1, 0}),
                                     Json{{"engineId", id}, {"dartNumber", n + 3}, {"points", 20}}));
  }
  state_->visit.physical_run = "run-9";
  state_->visit.physical_round = 1;
  applied(dart("run-9:1:1", 1, transport_recovery::testing::kGame, transport_recovery::testing::current_turn()));

  auto reply = decide({{"key", "run-1:1"}, {"action", "send"}});
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ(*reply, (Json{{"action", "send"}, {"queued", true}, {"retained", true}}));
  ASSERT_TRUE(refresh_transport_review(*state_, cloud_snapshot(*state_)).ok());
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id LIKE 'run-1:%' AND receipt='held_context_changed'"), 2);
  EXPECT_EQ(state_->queued_review_sends, std::vector<std::string>{"run-1:1"});

  // The live visit ends: its takeout ends the turn, the game moves on to a turn of no darts.
  state_->visit.physical_round.reset();
  const Json next = Json::array({1, 1, 3, 0});
  state_->cloud->state()->with([&](delivery::CloudState& s) {
    s.turn_id = next;
    s.context_received_at = clock_.now();
    s.accepted_proof->turn = next;
    s.accepted_proof->requested_at = clock_.now();
  });
  ASSERT_TRUE(refresh_transport_review(*state_, cloud_snapshot(*state_)).ok());
  EXPECT_TRUE(state_->queued_review_sends.empty());
  EXPECT_EQ(text("SELECT group_concat(dart_id||' '||json_extract(body,'$.payload.turnId')||' '||coalesce(json_extract("
                 "body,'$.payload.data.dartNumber'),json_extract(body,'$.payload.data.event')),'; ') FROM (SELECT * "
                 "FROM events WHERE receipt IS NULL ORDER BY rowid)"),
            "run-1:1:1 [1,1,3,0] 1; run-1:1:2 [1,1,3,0] 2; takeout:run-1:1 [1,1,3,0] started; "
            "takeout:run-1:1 [1,1,3,0] finished");
  EXPECT_EQ(receipt(dart("run-9:1:1", 1, transport_recovery::testing::kGame, transport_recovery::testing::current_turn())),
            "applied");
}

// "Trotzdem senden" pressed while the turn is known to be this board's but its proof has aged
// past what a send takes (the board socket asks for one every 5 s, a send takes one of at most
// 2 s): the button stays usable, the send waits for a fresh proof, which the board socket is asked
// for at once, and goes with it. It was refused with REVIEW_WAIT_FOR_OWN_FRESH_TURN.
TEST_F(ReviewCommand, ASendWithAnAgedProofWaitsForAFreshOneAndGoesWithIt) {
  held(dart("run-1:1:1"));
  clock_.advance(3s);
  state_->cloud->state()->with([&](delivery::CloudState& s) { s.context_received_at = clock_.now(); });
  EXPECT_EQ(next_summary()["can_send"], true);

  auto reply = decide({{"key", "run-1:1"}, {"action", "send"}});
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ(*reply, (Json{{"action", "send"}, {"queued", true}, {"retained", true}}));
  EXPECT_EQ(receipt(dart("run-1:1:1")), "held_context_changed");
  EXPECT_EQ(state_->queued_review_sends, std::vector<std::string>{"run-1:1"});
  EXPECT_EQ(state_->review_confirming, std::set<std::string>{"run-1:1"});
  EXPECT_TRUE(cloud_snapshot(*state_).proof_now);

  // Still no fresh proof: the send keeps waiting and asks again.
  state_->cloud->state()->with([](delivery::CloudState& s) { s.proof_now = false; });
  ASSERT_TRUE(refresh_transport_review(*state_, cloud_snapshot(*state_)).ok());
  EXPECT_EQ(state_->queued_review_sends, std::vector<std::string>{"run-1:1"});
  EXPECT_TRUE(cloud_snapshot(*state_).proof_now);

  // The board socket's fresh proof: the visit goes into the turn.
  state_->cloud->state()->with([&](delivery::CloudState& s) {
    s.proof_now = false;
    s.accepted_proof->requested_at = clock_.now();
  });
  ASSERT_TRUE(refresh_transport_review(*state_, cloud_snapshot(*state_)).ok());
  EXPECT_TRUE(state_->queued_review_sends.empty());
  EXPECT_TRUE(state_->review_confirming.empty());
  EXPECT_EQ(receipt(dart("run-1:1:1")), "superseded_rebound");
}

// The game received a dart, left it unanswered until the station held it for the review, then
// refuses it late because its turn is over: the journal records the refusal with a 'late_answer'
// audit row, and the visit's row of the next summary names the dart as refused, with the game's
// reason, and no longer as received without an answer.
TEST_F(ReviewCommand, ALateRefusalOfAHeldDartIsNamedWithItsReason) {
  const journal::Event second = held_unanswered_second_dart();
  const delivery::TransportContext now = delivery::transport_context(state());
  const Json before = next_summary();
  ASSERT_EQ(listed_keys(before), std::vector<std::string>{"run-1:1"});
  EXPECT_EQ(before["reviews"][0]["received_unanswered"], Json({"S5"}));
  EXPECT_EQ(before["reviews"][0]["refused"], Json::array());

  auto refused = journal::apply_late_ack(journal(), second, "rejected", std::string("turn_over"), now);
  ASSERT_TRUE(refused.ok() && *refused);
  EXPECT_EQ(*journal::receipt_of(journal(), second), "rejected");
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='late_answer' AND event_key='\"t:run-1:1:2:1:"
                  "orv.throw\"'"),
            1);
  const Json after = next_summary();
  ASSERT_EQ(listed_keys(after), std::vector<std::string>{"run-1:1"});
  const Json& row = after["reviews"][0];
  EXPECT_EQ(row["refused"], Json::parse(R"([{"field":"S5","reason":"turn_over"}])"));
  EXPECT_EQ(row["received_unanswered"], Json::array());
  EXPECT_EQ(row["not_in_game"], Json({"S5"}));
}

// The user discarded a held dart the game had received without answering; the game then counts
// that copy after all. The journal takes the game's word, and the next summary names the copy
// under "discarded_counted" (its field, game, turn and number) until the user takes note
// ("confirm_discarded" with its transport id); a second note finds nothing.
TEST_F(ReviewCommand, ADiscardedDartTheGameCountsLateIsNamedUntilTheUserTakesNote) {
  const journal::Event second = held_unanswered_second_dart();
  const delivery::TransportContext now = delivery::transport_context(state());
  ASSERT_TRUE(decide({{"key", "run-1:1"}, {"action", "discard"}}).ok());
  EXPECT_EQ(next_summary()["discarded_counted"], Json::array());

  auto counted = journal::apply_late_ack(journal(), second, "applied", std::nullopt, now);
  ASSERT_TRUE(counted.ok() && *counted);
  EXPECT_EQ(*journal::receipt_of(journal(), second), "applied");
  const std::string copy = "t:run-1:1:2:1:orv.throw";
  EXPECT_EQ(next_summary()["discarded_counted"],
            Json::parse(R"([{"dart_id":"run-1:1:2","dart_number":2,"field":"S5","game":"g-7",)"
                        R"("transport_id":")" + copy + R"(","turn":[1,1,1,0]}])"));

  auto noted = decide({{"key", copy}, {"action", "confirm_discarded"}});
  ASSERT_TRUE(noted.ok()) << noted.error().full();
  EXPECT_EQ(*noted, (Json{{"action", "confirm_discarded"}, {"confirmed", true}}));
  EXPECT_EQ(next_summary()["discarded_counted"], Json::array());
  auto again = decide({{"key", copy}, {"action", "confirm_discarded"}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "REVIEW_NOT_FOUND");
  EXPECT_EQ(*journal::receipt_of(journal(), second), "applied");
}

TEST_F(ReviewCommand, RefusedRequestsLeaveTheJournalUntouched) {
  held(dart("run-1:1:1"));
  struct Case {
    Json request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"action", "send"}}, "REVIEW_KEY_MISSING"},
      {Json{{"key", 5}, {"action", "send"}}, "REVIEW_KEY_MISSING"},
      {Json{{"key", "run-1:1"}, {"action", "Send"}}, "REVIEW_ACTION_INVALID"},
      {Json{{"key", "run-1:1"}}, "REVIEW_ACTION_INVALID"},
      {Json{{"key", "run-1:1"}, {"action", true}}, "REVIEW_ACTION_INVALID"},
      {Json{{"key", "run-7:1"}, {"action", "discard"}}, "REVIEW_NOT_FOUND"},
  };
  const std::string before = events();
  for (const Case& c : cases) {
    auto reply = decide(c.request);
    ASSERT_FALSE(reply.ok()) << c.request;
    EXPECT_EQ(reply.error().text(), c.error) << c.request;
  }
  EXPECT_EQ(events(), before);
  EXPECT_TRUE(cloud_snapshot(*state_).accepted_proof.has_value());

  // Without a signed-in account nothing is decided.
  state_->cloud->state()->with([](delivery::CloudState& s) { s.authenticated = false; });
  auto refused = decide({{"key", "run-1:1"}, {"action", "discard"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), kSignInFirst);
  EXPECT_EQ(events(), before);
}

TEST(OpenVisit, KeyIsTheRunAndTheRoundAsJsonText) {
  EXPECT_TRUE(is_open_visit("r-1:3", "r-1", 3));
  EXPECT_TRUE(is_open_visit("r-1:\"a\"", "r-1", "a"));
  EXPECT_FALSE(is_open_visit("r-1:3", "r-1", 4));
  EXPECT_FALSE(is_open_visit("r-1:3", "r-2", 3));
}

}  // namespace
}  // namespace orv::service
