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

TEST_F(InboxReplay, APacketWithoutRunStopsTheReplay) {
  store_visit("r1", 1);
  Json no_run = scope("r1");
  no_run.erase("run");
  store(detection("DART_REFINED", 2, {dart(2, 1, "S1")}), no_run);
  store_visit("r2", 1);
  auto failed = process_inbox_round(*journal_, *inbox_, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full(), "INBOX_ORIGINAL_RUN_MISSING");
  EXPECT_EQ(pending_packets(), 6);  // the one without run and the later ones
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
