// End to end: the real library replays a rendered round on three virtual cameras, the
// recognition thread stores its packets, and the service's packet processing turns them into
// journal events under a bound game context. Real time: run alone, not under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "delivery/envelope.h"
#include "engine/boundary/rendered_board.h"
#include "journal/queries.h"
#include "recognition_inbox/recognition_inbox.h"
#include "recognition_pump/recognition_pump.h"
#include "service/packet_events.h"
#include "service/service_context.h"

namespace orv::service {
namespace {

using nlohmann::json;

TEST(PumpRoad, RenderedRoundBecomesThrowAndTakeoutEvents) {
  const orv::testing::RenderedBoard board(3);
  const std::filesystem::path path = board.dir / "events.sqlite";
  auto journal = journal::open(path.string());
  auto inbox = recognition_inbox::open(path);
  ASSERT_TRUE(journal.ok() && inbox.ok());
  auto pump = recognition_pump::start(ORV_LIBRARY_PATH, path);
  ASSERT_TRUE(pump.ok()) << pump.error().full();

  const std::string run = "4242-1700000000000000000-1";
  recognition_pump::ReadinessTracker readiness;
  RecognitionLoopState visit;
  std::vector<journal::Event> pushed;
  PacketSink sink{*journal, *inbox, run, nullptr, false, readiness, nullptr, {}, {}};
  sink.push = [&](const journal::Event& event) {
    pushed.push_back(event);
    return core::Status{};
  };
  // The scope the service loop publishes for a visit bound to game 7, turn [1,1,2,0].
  ServiceContext context;
  context.run = run;
  context.physical_run = run;
  context.binding = ContextBinding{"user-1", "board-1", "game-7", json::array({1, 1, 2, 0}), std::nullopt};
  pump->set_service_context(context.to_json());
  auto started = pump->request({{"command", "start"}, {"config", board.config}});
  ASSERT_TRUE(started.ok()) << started.error().full();

  // The loop's polls keep pace with the cameras; the packets are processed in their order once
  // the round is over (the journal's share of a pass does not depend on when it runs).
  std::vector<json> replies;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(board.seconds + 2.0);
  bool emptied = false;
  while (std::chrono::steady_clock::now() < end && !emptied) {
    auto reply = pump->request({{"command", "poll"}});
    ASSERT_TRUE(reply.ok()) << reply.error().full();
    emptied = reply->value("status", "") == "DETECTION" && (*reply)["result"].value("status", "") == "EMPTY_RESET";
    replies.push_back(std::move(reply).value());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(pump->request({{"command", "stop"}}).ok());
  ASSERT_TRUE(emptied);
  for (const json& reply : replies) {
    const core::Status recorded = record_packet_events(sink, visit, reply);
    ASSERT_TRUE(recorded.ok()) << recorded.error().full();
  }

  // One throw per rendered dart, in landing order, with the rendered field (its latest
  // revision) and the bound game and turn.
  std::vector<std::string> thrown;
  {
    auto ids = journal->db().prepare("SELECT dart_id FROM events WHERE owner='user-1' AND kind='orv.throw' ORDER BY rowid");
    ASSERT_TRUE(ids.ok());
    while (true) {
      auto row = ids->step();
      ASSERT_TRUE(row.ok());
      if (!*row) break;
      thrown.push_back(ids->text(0));
    }
  }
  ASSERT_EQ(thrown.size(), board.sequence.darts.size());
  for (std::size_t d = 0; d < thrown.size(); ++d) {
    SCOPED_TRACE(thrown[d]);
    auto latest = journal::latest_throw(*journal, "user-1", "board-1", thrown[d]);
    ASSERT_TRUE(latest.ok() && *latest);
    const journal::Event& e = **latest;
    const std::string& field = board.sequence.darts[d].field;
    EXPECT_EQ(e.payload["data"]["segment"], field == "BULL" ? "D25" : field == "MISS" ? "Miss" : field);
    EXPECT_EQ(e.payload["data"]["engineId"], thrown[d]);
    EXPECT_EQ(e.payload["gameSessionId"], "game-7");
    EXPECT_EQ(e.payload["turnId"], json::array({1, 1, 2, 0}));
    EXPECT_EQ(e.payload["transportId"], delivery::transport_id("user-1", "board-1", thrown[d], e.revision, e.kind));
  }
  // The takeout finished with its boundary, and the board-empty event went to the client.
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.back().kind, "board.empty");
  const std::string takeout = pushed.back().dart_id;
  journal::Event finish{"user-1", "board-1", "\"game-7\"", takeout, 2, "orv.takeout", nullptr};
  auto finished = journal::event_body(*journal, finish);
  ASSERT_TRUE(finished.ok() && *finished) << takeout;
  EXPECT_EQ((*finished)->payload["data"]["event"], "finished");
  auto waiting = journal::has_waiting_boundary(*journal, "user-1", "board-1");
  ASSERT_TRUE(waiting.ok());
  EXPECT_TRUE(*waiting);
  auto pending = recognition_inbox::pending(*inbox);
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->packets.empty());
}

}  // namespace
}  // namespace orv::service
