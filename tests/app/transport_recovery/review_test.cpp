/*
 * Checks how stored darts and takeouts are grouped into visits and which single code says whether
 * a visit may move to the current turn. The decision tests build visits in memory and pass them
 * with a cloud state straight to the decision function, so a failure there points at the rules
 * alone. The listing tests store events through the journal, then read them back as visits,
 * deferred rounds and a JSON summary. Both take their cloud state from the fixture, stamped with
 * the fixture's clock at the moment of the call, so a test ages a state by moving its stamps back
 * or by advancing the clock afterwards.
 */
#include "transport_recovery/review.h"

#include <functional>

#include "journal/audit.h"
#include "transport_recovery/review_fixture.h"
#include "transport_recovery/review_thread.h"

namespace orv::transport_recovery {
namespace {

using namespace std::chrono_literals;
using testing::kGame;

// Builds a listed event without touching the journal. The revision is fixed at 1 and the turn at
// [1,1,1,0], one behind the fixture's current turn [1,1,2,0], so a visit that comes out as ready
// is one that would move to a later turn. An empty receipt means the cloud has not answered: with
// 0 attempts the event is still unsent, with 1 it is on its way.
ReviewEvent review_event(std::string dart_id, std::string kind, Json game,
                         std::optional<std::string> receipt, std::uint64_t attempts = 0,
                         std::optional<std::string> ack_reason = std::nullopt) {
  // Counts on across the tests of the process, so events have distinct row ids that rise in the
  // order of creation. Expectations must not name an absolute id, since it depends on which tests
  // ran before.
  static std::int64_t rowid = 0;
  ReviewEvent e;
  e.event = journal::testing::delivered(std::move(kind), std::move(dart_id), 1, game,
                                        Json::array({1, 1, 1, 0}));
  e.row_id = ++rowid;
  e.receipt = std::move(receipt);
  e.attempts = attempts;
  e.ack_reason = std::move(ack_reason);
  return e;
}

// Needs the fixture for its cloud state and clock; the tests on it store nothing in the journal.
class ReviewDecision : public testing::ReviewJournal {};

// Every condition holds at first; lifting them one by one walks through the codes in order, so
// each code wins over all the codes after it.
TEST_F(ReviewDecision, TheElevenCodesInTheirOrder) {
  // The position in this list is the number passed to holds() below, so the two must be changed
  // together. With lifted = 9 just the rejected takeout is left and the code is kCloudRejection;
  // with lifted = 10 nothing stands in the way and the last entry, kReadyToRebind, is expected.
  const std::vector<std::string_view> expected = {
      decision::kContextNotFresh,      decision::kGameChanged,
      decision::kVisitPartlyConfirmed, decision::kDeliveryStillInFlight,
      decision::kTakeoutWithoutDarts,  decision::kEarlierSession,
      decision::kCloudDartCountUnknown, decision::kOpponentOrOtherPlayer,
      decision::kCloudAlreadyHasDarts, decision::kCloudRejection,
      decision::kReadyToRebind};
  for (std::size_t lifted = 0; lifted < expected.size(); ++lifted) {
    const auto holds = [&](std::size_t condition) { return condition >= lifted; };
    delivery::CloudState s = state();
    s.connected = !holds(0);
    ReviewVisit visit{"run-1:1", {}};
    // One event serves two conditions. Its kind is a correction until condition 4 is lifted, so
    // the visit has no throw of its own, and its game is g-6 against the current g-7 until
    // condition 1 is lifted.
    visit.events.push_back(review_event("run-1:1:1", holds(4) ? "orv.throw.correction" : "orv.throw",
                                        holds(1) ? Json("g-6") : kGame, "held_context_changed"));
    if (holds(2)) {
      // The confirmed event is a correction and not a throw, because a throw here would give the
      // visit a dart and lift condition 4 too early.
      visit.events.push_back(
          review_event("run-1:1:2", "orv.throw.correction", kGame, "applied", 1));
    }
    // No receipt but one attempt: sent and not yet answered, which is what counts as in flight.
    if (holds(3)) visit.events.push_back(review_event("takeout:a", "orv.takeout", kGame, {}, 1));
    if (holds(6)) s.accepted_proof.reset();
    if (holds(7)) s.accepted_proof->own_turn = false;
    if (holds(8)) s.accepted_proof->cloud_darts = 2;
    // No reason comes with this rejection; one with the turn-context reason would not block the
    // visit, as OnlyAnUnexplainedRejectionBlocks shows.
    if (holds(9)) visit.events.push_back(review_event("takeout:b", "orv.takeout", kGame, "rejected"));
    // The visit's key begins with run-1, so naming run-2 as the running one makes it a visit of an
    // earlier session.
    const std::string run = holds(5) ? "run-2" : "run-1";
    EXPECT_EQ(rebind_decision(visit, s, run, clock_.now()), expected[lifted])
        << "with the conditions from " << lifted << " on";
  }
}

// Each case changes one thing in a state that is otherwise ready, so the code can be put down to
// that change.
TEST_F(ReviewDecision, FreshnessAndProofLimits) {
  const ReviewVisit visit{"run-1:1", {review_event("run-1:1:1", "orv.throw", kGame,
                                                   "held_context_changed")}};
  const auto decide = [&](const delivery::CloudState& s, std::string_view run = "run-1") {
    return std::string(rebind_decision(visit, s, run, clock_.now()));
  };
  struct Case {
    const char* name;
    std::function<void(delivery::CloudState&)> change;
    std::string_view code;
  };
  // The exact limits below work because the clock stands still during this test: the stamps made
  // by state() equal this value.
  const core::SteadyTime now = clock_.now();
  // Both age limits include their end: 5 s passes for the context and 5001 ms does not, likewise 2
  // s and 2001 ms for the proof. Against a takeout acknowledgement the context must be strictly
  // newer; an equal stamp is not fresh. The turn is compared as JSON, so the text "[1,1,2,0]" does
  // not match the array [1,1,2,0]. Own turn alone is not enough either: the proof's player must be
  // the owner, which "-1" is not.
  const Case cases[] = {
      {"context exactly 5 s old", [&](auto& s) { s.context_received_at = now - 5s; },
       decision::kReadyToRebind},
      {"context 5.001 s old", [&](auto& s) { s.context_received_at = now - 5001ms; },
       decision::kContextNotFresh},
      {"context with the takeout acknowledgement",
       [&](auto& s) { s.takeout_ack_at = s.context_received_at; }, decision::kContextNotFresh},
      {"context after the takeout acknowledgement",
       [&](auto& s) { s.takeout_ack_at = now - 1ms; }, decision::kReadyToRebind},
      {"not signed in", [](auto& s) { s.authenticated = false; }, decision::kContextNotFresh},
      {"no turn", [](auto& s) { s.turn_id = nullptr; }, decision::kContextNotFresh},
      {"proof exactly 2 s old", [&](auto& s) { s.accepted_proof->requested_at = now - 2s; },
       decision::kReadyToRebind},
      {"proof 2.001 s old", [&](auto& s) { s.accepted_proof->requested_at = now - 2001ms; },
       decision::kCloudDartCountUnknown},
      {"proof of another turn form",
       [](auto& s) { s.accepted_proof->turn = "[1,1,2,0]"; }, decision::kCloudDartCountUnknown},
      {"own turn only by the local-game rule",
       [](auto& s) { s.accepted_proof->player_id = "-1"; }, decision::kOpponentOrOtherPlayer},
  };
  for (const Case& c : cases) {
    delivery::CloudState s = state();
    c.change(s);
    EXPECT_EQ(decide(s), c.code) << c.name;
  }
  // With no running run there is nothing the visit's run can match, so it counts as an earlier
  // session.
  EXPECT_EQ(decide(state(), ""), decision::kEarlierSession);

  // The manual review's freshness does not ask for the socket.
  delivery::CloudState offline = state();
  offline.connected = false;
  EXPECT_TRUE(context_fresh(offline, now));
  EXPECT_FALSE(fresh_for_sending(offline, now));
}

// After a restart in the middle of a visit the next run's whole visit was held (numbered 4 to 6
// in the turn); its finished takeout moved the game on, and the automatic rebind then sent the
// held darts into the next turn.
TEST_F(ReviewDecision, AVisitWhoseTakeoutTheGameTookIsNotRebound) {
  struct Case {
    const char* name;
    const char* takeout_receipt;
    std::string_view code;
  };
  // The held dart alone would be ready, as the last case shows, so the takeout's receipt decides.
  // A duplicate counts like an applied one, since both tell that the game already has the takeout.
  const Case cases[] = {
      {"takeout applied", "applied", decision::kVisitPartlyConfirmed},
      {"takeout a duplicate", "duplicate", decision::kVisitPartlyConfirmed},
      {"takeout rejected", "rejected", decision::kCloudRejection},
      {"no takeout", nullptr, decision::kReadyToRebind},
  };
  for (const Case& c : cases) {
    ReviewVisit visit{"run-1:1", {review_event("run-1:1:1", "orv.throw", kGame, "held_context_changed")}};
    // A null receipt stands for a visit without a takeout event, not for a pending takeout; a
    // pending one with an attempt would give kDeliveryStillInFlight instead.
    if (c.takeout_receipt != nullptr) {
      visit.events.push_back(review_event("takeout:run-1:1", "orv.takeout", kGame, std::string(c.takeout_receipt), 1));
    }
    EXPECT_EQ(rebind_decision(visit, state(), "run-1", clock_.now()), c.code) << c.name;
  }
}

// A rejection with the turn-context reason is what a rebind can cure, so it lets the visit
// through. A missing reason blocks, and so does the same reason in lower case, because the
// comparison is exact.
TEST_F(ReviewDecision, OnlyAnUnexplainedRejectionBlocks) {
  ReviewVisit visit{"run-1:1",
                    {review_event("run-1:1:1", "orv.throw", kGame, "rejected", 1,
                                  "TURN_CONTEXT_CHANGED_OR_UNKNOWN")}};
  EXPECT_EQ(rebind_decision(visit, state(), "run-1", clock_.now()), decision::kReadyToRebind);
  visit.events[0].ack_reason.reset();
  EXPECT_EQ(rebind_decision(visit, state(), "run-1", clock_.now()), decision::kCloudRejection);
  visit.events[0].ack_reason = "turn_context_changed_or_unknown";
  EXPECT_EQ(rebind_decision(visit, state(), "run-1", clock_.now()), decision::kCloudRejection);

  EXPECT_EQ(rebind_decision_text(decision::kReadyToRebind), "Die Aufnahme wird neu zugeordnet");
  EXPECT_EQ(rebind_decision_text(decision::kEarlierSession),
            "Ältere Aufnahme – möglicherweise bereits manuell nachgetragen");
  // An unknown code still yields a text for the window, the same one that deferred visits show.
  EXPECT_EQ(rebind_decision_text("SOMETHING_ELSE"), "Die Aufnahme bleibt zur Prüfung gespeichert");
  EXPECT_EQ(rebind_decision_text(decision::kDeferredVisit),
            "Die Aufnahme bleibt zur Prüfung gespeichert");
}

// Holds one journal that the listing tests share as a pattern. The order of the calls in SetUp
// matters: listings put the visit with the newest held or refused event first, so moving or adding
// a line changes the expected strings below.
class ReviewListing : public testing::ReviewJournal {
 protected:
  // Five visits, oldest first:
  //  A run-1:1  one rejected throw, one pending throw sent once, one pending throw;
  //  B run-1:2  two held throws and the held finished takeout after them;
  //  C          a held takeout of a game without throws;
  //  D run-0:5  a held throw of an earlier run;
  //  E run-1:3  a held correction alone.
  // and deferred rounds: R1 held with an unscored entry, R2 waiting in another game, R3 waiting
  // in this game, R4 waiting and recorded while another player was on turn.
  void SetUp() override {
    testing::ReviewJournal::SetUp();
    // This rejection is what puts visit A in the listing; its other two darts are pending and
    // would not open a visit by themselves.
    rejected(dart("run-1:1:1"));
    // Sent without an answer, so visit A is in flight and cannot be sent again for now.
    sent(store(dart("run-1:1:2")));
    store(dart("run-1:1:3"));
    held(dart("run-1:2:1"));
    held(dart("run-1:2:2"));
    held(takeout("takeout:run-1:2", true));
    held(takeout("takeout:lonely", true, "g-9"));
    held(dart("run-0:5:1"));
    held(correction("run-1:3:1", 2));
    // The unscored second entry is why R1 shows "wait" in the summary, although it counts as a
    // dart.
    store_round("r1", kGame, Json::array({scored(1), unscored(2), scored(3)}),
                "held_closed_unresolved");
    store_round("r2", "g-6", Json::array({scored(1)}), "waiting");
    store_round("r3", kGame, Json::array({scored(1)}), "waiting");
    store_round("r4", kGame, Json::array(), "waiting");
    // The flag is patched into the stored body because store_round fills in nothing but the
    // entries of the state. Without it R4 would look like R3, waiting in the current game, and
    // would not be listed.
    exec("UPDATE deferred_rounds SET body=json_set(body,'$.state.orv_foreign_turn',1) WHERE "
         "key='r4'");
  }

  static Json scored(int event) {
    return Json{{"round", 4}, {"event", event}, {"field", {{"selected_field", "S20"}}}};
  }
  static Json unscored(int event) {
    return Json{{"round", 4}, {"event", event}, {"unresolved_score", true}};
  }
  // Records the round through the journal and then sets its status with SQL, so a test can start
  // from any status without playing the steps that lead to it. The key also serves as the round's
  // name and as the end of its finish id: r1 gives takeout:run-1:r1.
  void store_round(const std::string& key, const Json& game, Json entries,
                   const std::string& status) {
    journal::DeferredRound round;
    round.key = key;
    round.owner = testing::kOwner;
    round.board = testing::kBoard;
    round.game = game;
    round.run = "run-1";
    round.round = key;
    round.state = Json{{"entries", std::move(entries)}};
    round.finish_id = "takeout:run-1:" + key;
    journal::RecordRequest request;
    request.round = round;
    ASSERT_TRUE(journal::record(journal(), request).ok());
    exec("UPDATE deferred_rounds SET status='" + status + "' WHERE key='" + key + "'");
  }

  // Writes visits as key[id,id], separated by spaces, so that one string comparison covers
  // grouping and both orders. The comma is left out for the event whose row id equals the first
  // one's, which relies on row ids being distinct within a visit.
  static std::string keys(const std::vector<ReviewVisit>& visits) {
    std::string out;
    for (const ReviewVisit& v : visits) {
      out += (out.empty() ? "" : " ") + v.key + "[";
      for (const ReviewEvent& e : v.events) out += (e.row_id == v.events[0].row_id ? "" : ",") + e.event.dart_id;
      out += "]";
    }
    return out;
  }
  // Returns an empty string after a failed read, so the test reports the error and a mismatch
  // instead of using a missing result.
  std::string list(std::optional<std::string> visit, std::optional<std::string> run) {
    auto listed = review_rows(journal(), state(), visit, run);
    EXPECT_TRUE(listed.ok()) << listed.error().text();
    return listed.ok() ? keys(*listed) : "";
  }
};

TEST_F(ReviewListing, VisitsCollectEveryEventOfTheirDartsAndTakeouts) {
  // Newest first across visits, oldest first within one: E was stored last and leads, A was stored
  // first and ends the list. A shows its two pending darts as well, since an open visit brings
  // along its events whatever their receipt. The takeout without throws gets a key of its own,
  // made of "@takeout:" and its id.
  EXPECT_EQ(list(std::nullopt, std::nullopt),
            "run-1:3[run-1:3:1] run-0:5[run-0:5:1] @takeout:takeout:lonely[takeout:lonely] "
            "run-1:2[run-1:2:1,run-1:2:2,takeout:run-1:2] "
            "run-1:1[run-1:1:1,run-1:1:2,run-1:1:3]");
  EXPECT_EQ(list("run-1:2", std::nullopt), "run-1:2[run-1:2:1,run-1:2:2,takeout:run-1:2]");
  EXPECT_EQ(list("@takeout:takeout:lonely", std::nullopt),
            "@takeout:takeout:lonely[takeout:lonely]");
  // The run filter: only held darts of the run open a visit (a takeout's id does not begin
  // with the run).
  EXPECT_EQ(list(std::nullopt, "run-1"),
            "run-1:3[run-1:3:1] run-1:2[run-1:2:1,run-1:2:2,takeout:run-1:2] "
            "run-1:1[run-1:1:1,run-1:1:2,run-1:1:3]");

  // R3 is missing because it waits in the current game on the own turn and may still go out
  // normally. R2 waits in another game and R4 carries the foreign-turn flag, so both are listed
  // although their status is "waiting".
  auto rounds = held_rounds(journal(), state());
  ASSERT_TRUE(rounds.ok());
  std::string round_keys;
  for (const HeldRound& r : *rounds) round_keys += r.round.key + " ";
  EXPECT_EQ(round_keys, "r4 r2 r1 ");
}

TEST_F(ReviewListing, SummaryRowsCountersAndIncidents) {
  // The fixture sets receipts directly in the table, which leaves no audit entry; this one is the
  // single incident expected below.
  ASSERT_TRUE(journal::write_audit(journal(), dart("run-1:2:1"), delivery::transport_context(state()),
                          journal::reason::kHeldContextChanged)
                  .ok());
  std::vector<std::string> named;
  auto summary = review_summary(journal(), state(), "run-1", &named);
  ASSERT_TRUE(summary.ok()) << summary.error().text();
  // The held and refused events of the listed visits, by transport id: what the window names.
  std::sort(named.begin(), named.end());
  // Seven ids: the six held events and the one rejected dart. The pending darts of run-1:1 are not
  // named. An id carries the revision before the kind, so finished takeouts show 2, the revision
  // the fixture gives them.
  EXPECT_EQ(named, (std::vector<std::string>{"t:run-0:5:1:1:orv.throw", "t:run-1:1:1:1:orv.throw",
                                             "t:run-1:2:1:1:orv.throw", "t:run-1:2:2:1:orv.throw",
                                             "t:run-1:3:1:2:orv.throw.correction", "t:takeout:lonely:2:orv.takeout",
                                             "t:takeout:run-1:2:2:orv.takeout"}));
  std::vector<std::string> rows;
  for (const Json& row : (*summary)["reviews"]) {
    rows.push_back(row["key"].get<std::string>() + " " + row["reason"].get<std::string>() + " " +
                   (row["can_send"].get<bool>() ? "send" : "wait") + " " + row["darts"].dump());
  }
  // Whether a row can be sent by hand does not follow from its reason: run-0:5 and the lonely
  // takeout are refused an automatic rebind and still say "send". The two that say "wait" have a
  // dart in flight (run-1:1) or an entry without a score (r1). Takeouts are not counted as darts,
  // hence 0 for the lonely one. Deferred rounds come after the visits.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "run-1:3 TAKEOUT_WITHOUT_DARTS send 1",
                      "run-0:5 EARLIER_SESSION_REQUIRES_REVIEW send 1",
                      "@takeout:takeout:lonely GAME_CHANGED send 0",
                      "run-1:2 READY_TO_REBIND send 2",
                      "run-1:1 DELIVERY_STILL_IN_FLIGHT wait 3",
                      "@deferred:r4 DEFERRED_VISIT_REQUIRES_REVIEW send 0",
                      "@deferred:r2 DEFERRED_VISIT_REQUIRES_REVIEW send 1",
                      "@deferred:r1 DEFERRED_VISIT_REQUIRES_REVIEW wait 3",
                  }));
  // Index 3 is run-1:2. The whole row is compared as text, so a renamed, added or dropped field
  // fails here. Equal segments are kept apart: two darts in S20 give two entries in not_in_game.
  const Json& visit = (*summary)["reviews"][3];
  EXPECT_EQ(core::json::write_compact(visit),
            R"({"bound_game":"g-7","bound_turn":[1,1,1,0],"can_send":true,"confirmed":[],"current_game":"g-7",)"
            R"("current_turn":[1,1,2,0],"darts":2,"key":"run-1:2","not_in_game":["S20","S20"],)"
            R"("reason":"READY_TO_REBIND",)"
            R"("reason_text":"Die Aufnahme wird neu zugeordnet","received_unanswered":[],"refused":[],)"
            R"("takeout_confirmed":false})");
  // No dart the game holds twice, nor a discarded one it counts.
  EXPECT_EQ((*summary)["doubled"], Json::array());
  EXPECT_EQ((*summary)["discarded_counted"], Json::array());
  // Index 7 is r1. It has a game but store_round gives it no turn, so its bound turn is null.
  const Json& round = (*summary)["reviews"][7];
  EXPECT_EQ(round["bound_game"], kGame);
  EXPECT_TRUE(round["bound_turn"].is_null());
  EXPECT_EQ(round["reason_text"], "Die Aufnahme bleibt zur Prüfung gespeichert");

  // The six are two darts and a takeout of run-1:2, the lonely takeout, the dart of run-0:5 and
  // the correction of run-1:3. The rejected event is a throw, so the takeout counter stays at 0.
  EXPECT_EQ(core::json::write_compact((*summary)["counters"]),
            R"({"held_context_changed_open":6,"held_context_changed_total":6,)"
            R"("rejected_takeouts_total":0})");
  ASSERT_EQ((*summary)["recent_incidents"].size(), 1u);
  // An incident carries the turn as text, whereas a review row carries it as an array.
  EXPECT_EQ((*summary)["recent_incidents"][0]["bound_turn"], "[1,1,1,0]");
  EXPECT_TRUE((*summary)["requires_review"].get<bool>());
  EXPECT_TRUE((*summary)["can_send"].get<bool>());
  EXPECT_EQ((*summary)["proof_error"], "");

  // Without a proof nothing may be sent, and the proof's error is shown.
  delivery::CloudState s = state();
  s.accepted_proof.reset();
  s.proof_text = "PROOF_TURN_CHANGED";
  auto unproved = review_summary(journal(), s, "run-1");
  ASSERT_TRUE(unproved.ok());
  EXPECT_FALSE((*unproved)["can_send"].get<bool>());
  EXPECT_EQ((*unproved)["proof_error"], "PROOF_TURN_CHANGED");
  // The same visit was READY_TO_REBIND above; taking away the proof is the one change that matters
  // to its reason.
  EXPECT_EQ((*unproved)["reviews"][3]["reason"], "CLOUD_DART_COUNT_UNKNOWN");
}

// "Trotzdem senden" follows what the station knows of the turn: a proof of the current turn that
// says this board is on turn keeps it usable while the proof ages between the board socket's
// requests (one every 5 s, a send takes one of at most 2 s); what changes the knowledge (another
// turn, the opponent's turn, a context gone stale, no proof) turns it off.
TEST_F(ReviewListing, CanSendStaysWhileTheTurnIsKnownToBeThisBoards) {
  struct Case {
    const char* what;
    std::chrono::milliseconds proof_age;
    bool own_turn;
    bool other_turn;
    bool context_stale;
    bool can_send;
  };
  // The second and third cases are past the 2 s at which rebind_decision stops trusting a proof,
  // yet sending by hand stays possible. The two limits are separate and must not be merged.
  const Case cases[] = {
      {"fresh proof", std::chrono::milliseconds(0), true, false, false, true},
      {"proof 2.5 s old", std::chrono::milliseconds(2500), true, false, false, true},
      {"proof 4.9 s old", std::chrono::milliseconds(4900), true, false, false, true},
      {"the opponent's turn", std::chrono::milliseconds(0), false, false, false, false},
      {"proof of another turn", std::chrono::milliseconds(0), true, true, false, false},
      {"context not fresh", std::chrono::milliseconds(0), true, false, true, false},
  };
  for (const Case& c : cases) {
    // The state is made anew before the clock moves, so its proof ages by exactly proof_age and
    // ages do not add up from case to case. The context is stamped again after the move; otherwise
    // it would age along with the proof.
    delivery::CloudState s = state();
    s.accepted_proof->own_turn = c.own_turn;
    // The visit's own turn, one behind the current [1,1,2,0].
    if (c.other_turn) s.accepted_proof->turn = Json::array({1, 1, 1, 0});
    clock_.advance(c.proof_age);
    // The context arrives every second; only a stale one is older than 5 s.
    s.context_received_at = clock_.now() - (c.context_stale ? std::chrono::seconds(6) : std::chrono::seconds(0));
    auto summary = review_summary(journal(), s, "run-1");
    ASSERT_TRUE(summary.ok()) << summary.error().text();
    EXPECT_EQ((*summary)["can_send"], c.can_send) << c.what;
  }
}

TEST_F(ReviewListing, AnUnreadableHeldEventIsLeftOutAndReported) {
  // Valid JSON with a number where the owner's text belongs; the next statement leaves a body that
  // is not JSON at all. Both must be skipped without failing the read. Visit run-0:5 vanishes with
  // its single event, while run-1:2 keeps its first dart and its takeout.
  exec("UPDATE events SET body=json_set(body,'$.owner',1) WHERE dart_id='run-0:5:1'");
  exec("UPDATE events SET body='no json' WHERE dart_id='run-1:2:2'");
  std::vector<journal::QuarantinedRow> unreadable;
  auto listed = review_rows(journal(), state(), std::nullopt, std::nullopt, &unreadable);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(keys(*listed),
            "run-1:3[run-1:3:1] @takeout:takeout:lonely[takeout:lonely] "
            "run-1:2[run-1:2:1,takeout:run-1:2] run-1:1[run-1:1:1,run-1:1:2,run-1:1:3]");
  ASSERT_EQ(unreadable.size(), 2u);
  // Reported newest first like the visits, with the row id as text for a key: run-0:5:1 was stored
  // after run-1:2:2.
  EXPECT_EQ(unreadable[0].key,
            std::to_string(count("SELECT rowid FROM events WHERE dart_id='run-0:5:1'")));
  EXPECT_EQ(unreadable[1].key,
            std::to_string(count("SELECT rowid FROM events WHERE dart_id='run-1:2:2'")));
  EXPECT_EQ(unreadable[0].error, "invalid type: integer `1`, expected a string");
}

// Every decision code through the journal: receipts, send attempts and the cloud's ack reasons
// as the listing reads them, under cloud states that lift one condition after another.
class ReviewCodes : public testing::ReviewJournal {
 protected:
  // Each visit is set up to stop at a different code under a fresh state: an applied dart beside a
  // held one, an unexplained rejection, an explained one, a dart of game g-6, a dart in flight, a
  // correction alone and an earlier run. They are stored in the reverse of the order in which the
  // rows are expected.
  void SetUp() override {
    testing::ReviewJournal::SetUp();
    applied(dart("run-1:1:1"));
    held(dart("run-1:1:2"));
    rejected(dart("run-1:2:1"));
    rejected(dart("run-1:3:1"), "TURN_CONTEXT_CHANGED_OR_UNKNOWN");
    held(dart("run-1:4:1", 1, "g-6"));
    held(dart("run-1:5:1"));
    sent(store(dart("run-1:5:2")));
    held(correction("run-1:6:1", 2));
    held(dart("run-0:7:1"));
  }
  // Reduces the summary to key and reason. This fixture stores no deferred rounds, so the rows are
  // visits.
  std::vector<std::string> reasons(const delivery::CloudState& s) {
    auto summary = review_summary(journal(), s, "run-1");
    EXPECT_TRUE(summary.ok()) << summary.error().text();
    std::vector<std::string> out;
    if (!summary.ok()) return out;
    for (const Json& row : (*summary)["reviews"]) {
      out.push_back(row["key"].get<std::string>() + " " + row["reason"].get<std::string>());
    }
    return out;
  }
};

TEST_F(ReviewCodes, EveryCodeFromAJournalFixture) {
  struct Case {
    const char* name;
    std::function<void(delivery::CloudState&)> change;
    std::vector<std::string> rows;  // newest held event first
  };
  const std::vector<std::string> fresh = {
      "run-0:7 EARLIER_SESSION_REQUIRES_REVIEW", "run-1:6 TAKEOUT_WITHOUT_DARTS",
      "run-1:5 DELIVERY_STILL_IN_FLIGHT",        "run-1:4 GAME_CHANGED",
      "run-1:3 READY_TO_REBIND",                 "run-1:2 CLOUD_REJECTION_REQUIRES_REVIEW",
      "run-1:1 VISIT_PARTLY_CONFIRMED"};
  // The visits that pass steps 1 to 6 (run-1:2 and run-1:3) show the proof's codes.
  const auto with = [&](const char* second, const char* third) {
    std::vector<std::string> rows = fresh;
    // Positions 4 and 5 in the list above are run-1:3 and run-1:2, so they must be adjusted if
    // SetUp gains or loses a visit. The first argument goes to run-1:2 and the second to run-1:3.
    rows[4] = std::string("run-1:3 ") + third;
    rows[5] = std::string("run-1:2 ") + second;
    return rows;
  };
  // A socket that is down covers every other code, being the first condition. The proof cases
  // change two rows, because the other visits stop at an earlier condition; that run-1:2 changes
  // too shows that the proof is looked at before an unexplained rejection.
  const Case cases[] = {
      {"fresh, own turn, no darts counted", [](auto&) {}, fresh},
      {"socket down",
       [](auto& s) { s.connected = false; },
       {"run-0:7 CONTEXT_NOT_FRESH", "run-1:6 CONTEXT_NOT_FRESH", "run-1:5 CONTEXT_NOT_FRESH",
        "run-1:4 CONTEXT_NOT_FRESH", "run-1:3 CONTEXT_NOT_FRESH", "run-1:2 CONTEXT_NOT_FRESH",
        "run-1:1 CONTEXT_NOT_FRESH"}},
      {"no proof", [](auto& s) { s.accepted_proof.reset(); },
       with("CLOUD_DART_COUNT_UNKNOWN", "CLOUD_DART_COUNT_UNKNOWN")},
      {"another player's turn", [](auto& s) { s.accepted_proof->own_turn = false; },
       with("OPPONENT_OR_OTHER_PLAYER", "OPPONENT_OR_OTHER_PLAYER")},
      {"darts counted already", [](auto& s) { s.accepted_proof->cloud_darts = 1; },
       with("CLOUD_ALREADY_HAS_DARTS", "CLOUD_ALREADY_HAS_DARTS")},
  };
  for (const Case& c : cases) {
    delivery::CloudState s = state();
    c.change(s);
    EXPECT_EQ(reasons(s), c.rows) << c.name;
  }
}

class ReviewBacklog : public testing::ReviewJournal {};

TEST_F(ReviewBacklog, ThirteenHeldVisitsListTwelve) {
  // Two darts per visit tell a limit on visits from one on events: 26 held darts are stored and 12
  // visits are still expected. The oldest, run-1:1, is the one that drops out.
  for (int round = 1; round <= 13; ++round) {
    const std::string prefix = "run-1:" + std::to_string(round) + ":";
    held(dart(prefix + "1"));
    held(dart(prefix + "2"));
  }
  auto listed = review_rows(journal(), state(), std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 12u);
  EXPECT_EQ(listed->front().key, "run-1:13");
  EXPECT_EQ(listed->back().key, "run-1:2");
  // The newest visit comes with both of its darts, so the limit does not cut a visit short.
  EXPECT_EQ(listed->front().events.size(), 2u);
}

}  // namespace
}  // namespace orv::transport_recovery
