// The inbox replay: packets left pending are turned into the same journal events as the live
// processing, once; a conflicting packet is retained and reported.
#include "packet_fixture.h"

#include "service/inbox_replay.h"

namespace orv::service::testing {
namespace {

class InboxReplay : public PacketFile {
 protected:
  // Stores a visit's packets as the recognition thread does, processing none.
  void store_visit(const std::string& run, int round) {
    bool bound = false;
    for (const Json& packet : visit_packets(round)) {
      store(packet, scope(run, kOwner, kBoard, bound));
      bound = true;
    }
  }
  Json replay(const std::optional<std::string>& run = std::nullopt) {
    auto report = process_inbox_round(*journal_, *inbox_, run);
    EXPECT_TRUE(report.ok()) << report.error().full();
    return report.ok() ? *report : Json();
  }
};

Json report(int recovered, Json conflicts = Json::array()) {
  const bool review = !conflicts.empty();
  return Json{{"conflicts", conflicts}, {"recovered", recovered}, {"review_required", review}};
}

TEST_F(InboxReplay, AnEmptyInboxRecoversNothing) { EXPECT_EQ(replay(), report(0)); }

TEST_F(InboxReplay, LeftoverPacketsGiveTheEventsOfTheLiveProcessingOnce) {
  const std::vector<std::string> live = visit_rows("r1", 1);
  store_visit("r1", 1);
  EXPECT_EQ(replay(), report(5));
  EXPECT_EQ(event_rows(), live);
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 1);
  EXPECT_EQ(pending_packets(), 0);
  EXPECT_EQ(replay(), report(0));
  EXPECT_EQ(event_rows(), live);
}

TEST_F(InboxReplay, PacketsProcessedButNotConsumedWriteNothingNew) {
  process("r1", visit_packets(1));
  const auto rows = event_rows();
  const auto bodies = texts("SELECT body FROM events ORDER BY rowid");
  // A crash between the journal's commit and the inbox's consume, for every packet.
  ASSERT_TRUE(inbox_->exec("UPDATE recognition_inbox SET consumed=0").ok());
  clock_.advance(std::chrono::seconds(3));
  EXPECT_EQ(replay(), report(5));
  EXPECT_EQ(event_rows(), rows);
  EXPECT_EQ(texts("SELECT body FROM events ORDER BY rowid"), bodies);
}

TEST_F(InboxReplay, ARunFilterLeavesOtherRunsPending) {
  store_visit("r1", 1);
  store_visit("r2", 1);
  EXPECT_EQ(replay("r2"), report(5));
  EXPECT_EQ(pending_packets(), 5);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id LIKE '%r1:%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE dart_id LIKE '%r2:%'"), 9);
}

// A scope without a text run used to fail every replay, and with it every service start.
TEST_F(InboxReplay, APacketWithoutRunIsSetAsideWithItsAuditRowAndTheReplayGoesOn) {
  struct Case {
    const char* name;
    Json scope;
    std::string owner;  // of the set-aside row
  };
  Json no_run = scope("r1");
  no_run.erase("run");
  Json number_run = scope("r1");
  number_run["run"] = 7;
  const std::vector<Case> cases = {
      {"run missing", no_run, kOwner}, {"run a number", number_run, kOwner}, {"scope an array", Json::array(), ""}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    store_visit("r1", round);
    const std::string bad = store(detection("DART_REFINED", 2, {dart(2, 1, "S1")}), c.scope)["recognition_inbox"]["id"];
    store_visit("r2", round);
    std::vector<recognition_inbox::SetAsideRow> set_aside;
    auto replayed = process_inbox_round(*journal_, *inbox_, std::nullopt, &set_aside);
    ASSERT_TRUE(replayed.ok()) << replayed.error().full();
    EXPECT_EQ(*replayed, report(10));
    EXPECT_EQ(pending_packets(), 0);
    // The later run's darts were recorded behind it.
    EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='dart.observed' AND dart_id LIKE 'r2:" +
                    std::to_string(round) + ":%'"),
              3);
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(set_aside[0].id, bad);
    EXPECT_EQ(set_aside[0].error, "scope: INBOX_ORIGINAL_RUN_MISSING");
    EXPECT_EQ(set_aside[0].owner, c.owner);
    // Kept for diagnosis, with the audit row of a row that cannot be read.
    EXPECT_EQ(count("SELECT count(*) FROM recognition_inbox WHERE consumed=2 AND id='" + bad + "'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM quarantined_bodies WHERE source='recognition_inbox' AND source_key='" +
                    bad + "'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='body_unreadable' AND event_key='\"recognition_inbox:" +
                    bad + "\"'"),
              1);
    // Not offered again.
    set_aside.clear();
    EXPECT_EQ(process_inbox_round(*journal_, *inbox_, std::nullopt, &set_aside).value_or(Json()), report(0));
    EXPECT_TRUE(set_aside.empty());
  }
}

TEST_F(InboxReplay, AConflictingPacketIsRetainedAndTheReplayGoesOn) {
  store_visit("r1", 1);
  // The journal refuses the third dart as a conflicting revision.
  ASSERT_TRUE(journal_->db()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON events WHEN NEW.dart_id='r1:1:3' "
                        "BEGIN SELECT RAISE(ABORT,'REVISION_CONTENT_CONFLICT'); END")
                  .ok());
  const Json got = replay();
  ASSERT_EQ(got["conflicts"].size(), 1u);
  EXPECT_EQ(got["conflicts"][0]["error"], "REVISION_CONTENT_CONFLICT");
  EXPECT_EQ(got["conflicts"][0]["retained"], true);
  EXPECT_EQ(got["recovered"], 4);
  EXPECT_EQ(got["review_required"], true);
  EXPECT_EQ(pending_packets(), 1);
  // The takeout and board empty of the later packets were written.
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE kind='board.empty'"), 1);
}

TEST_F(InboxReplay, TakeoutIdsFollowTheRunsTakeoutStartOrTheRound) {
  // A takeout start without takeout id, then the empty board: both use the remembered id.
  Json with_id = scope("r1", kOwner, kBoard, true);
  store(hand(4), with_id);
  store(empty_board(4), with_id);
  // Without the start, the empty board of another run uses takeout:run:round.
  store(empty_board(7), scope("r2", kOwner, "board-2", true));
  EXPECT_EQ(replay(), report(3));
  EXPECT_EQ(texts("SELECT kind||' '||revision||' '||dart_id FROM events WHERE kind<>'board.empty' ORDER BY rowid"),
            (std::vector<std::string>{"orv.takeout 1 takeout:r1:4", "orv.takeout 2 takeout:r1:4",
                                      "orv.takeout 2 takeout:r2:7"}));
  EXPECT_EQ(texts("SELECT dart_id FROM events WHERE kind='board.empty' ORDER BY rowid"),
            (std::vector<std::string>{"takeout:r1:4", "takeout:r2:7"}));
}

TEST_F(InboxReplay, AnEmptyBoardWithoutRoundOrBindingStillWritesTheLocalEvent) {
  store(empty_board(3), scope("r1", ""));
  EXPECT_EQ(replay(), report(1));
  EXPECT_EQ(event_rows(), std::vector<std::string>{"board.empty 2 takeout:r1:3 UNASSIGNED_LOCAL local"});
}

}  // namespace
}  // namespace orv::service::testing
