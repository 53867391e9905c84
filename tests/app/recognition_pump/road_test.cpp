// The road of a throw up to the inbox: the real library replays a rendered round on three
// virtual cameras, the recognition thread polls it, and the service's side of the pump sees
// every dart as a stored packet. Real time: run alone, not under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/boundary/rendered_board.h"
#include "recognition_inbox/recognition_inbox.h"
#include "recognition_pump/recognition_pump.h"
#include "recognition_pump/state.h"
#include "service/service_context.h"

namespace orv::recognition_pump {
namespace {

using nlohmann::json;

TEST(PumpRoad, RenderedRoundArrivesAsInboxPacketsWithTheRightFields) {
  const orv::testing::RenderedBoard board(3);
  const std::filesystem::path journal = board.dir / "events.sqlite";
  auto pump = start(ORV_LIBRARY_PATH, journal);
  ASSERT_TRUE(pump.ok()) << pump.error().full();

  service::ServiceContext context;
  context.run = "4242-1700000000000000000";
  context.physical_run = context.run;
  context.binding = service::ContextBinding{"user-1", "board-1", "\"game-7\"", json::array({1, 1, 2, 0}), std::nullopt};
  const json scope = context.to_json();
  pump->set_service_context(scope);

  auto started = pump->request({{"command", "start"}, {"config", board.config}});
  ASSERT_TRUE(started.ok()) << started.error().full();
  ASSERT_EQ((*started)["status"], "CAPTURE_STARTED") << *started;

  // The service's loop: a poll every few milliseconds until the round is over.
  std::vector<json> results;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(board.seconds + 2.0);
  bool emptied = false;
  while (std::chrono::steady_clock::now() < end && !emptied) {
    auto reply = pump->request({{"command", "poll"}});
    ASSERT_TRUE(reply.ok()) << reply.error().full();
    if (reply->value("status", "") == "DETECTION") {
      results.push_back(*reply);
      emptied = (*reply)["result"].value("status", "") == "EMPTY_RESET";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto stopped = pump->request({{"command", "stop"}});
  ASSERT_TRUE(stopped.ok()) << stopped.error().full();
  ASSERT_TRUE(emptied);

  std::vector<json> darts;
  std::vector<std::string> stored_ids;
  for (const json& packet : results) {
    const json& result = packet["result"];
    if (result.value("status", "") == "DART_CANDIDATE") darts.push_back(result["entry"]);
    if (!qualifies_for_inbox(packet)) continue;
    ASSERT_TRUE(packet.contains("recognition_inbox")) << packet;
    EXPECT_EQ(packet["recognition_inbox"]["scope"], scope);
    EXPECT_EQ(result["recognition_packet_id"], packet["recognition_inbox"]["id"]);
    EXPECT_TRUE(result["runtime_timing"]["durable_inbox_ms"].is_number());
    stored_ids.push_back(packet["recognition_inbox"]["id"]);
  }
  ASSERT_EQ(darts.size(), board.sequence.darts.size());
  for (std::size_t d = 0; d < darts.size(); ++d) {
    EXPECT_EQ(darts[d]["field"]["nominal_field"], board.sequence.darts[d].field) << d;
  }

  // The inbox holds the same packets, in the same order, with their scope.
  auto inbox = recognition_inbox::open(journal);
  ASSERT_TRUE(inbox.ok());
  auto pending = recognition_inbox::pending(*inbox);
  ASSERT_TRUE(pending.ok()) << pending.error().full();
  ASSERT_EQ(pending->packets.size(), stored_ids.size());
  std::size_t stored_darts = 0;
  for (std::size_t i = 0; i < stored_ids.size(); ++i) {
    const recognition_inbox::PendingPacket& row = pending->packets[i];
    EXPECT_EQ(row.id, stored_ids[i]);
    EXPECT_EQ(row.scope, scope);
    EXPECT_FALSE(row.body.contains("recognition_inbox"));
    if (row.body["result"].value("status", "") != "DART_CANDIDATE") continue;
    EXPECT_EQ(row.body["result"]["entry"]["field"]["nominal_field"], board.sequence.darts[stored_darts].field);
    ++stored_darts;
  }
  EXPECT_EQ(stored_darts, board.sequence.darts.size());
}

}  // namespace
}  // namespace orv::recognition_pump
