// The station's road as scripts/run shows it: a rendered round on three virtual cameras through
// orvane-native's recognition service (a child process, the real library) to the cloud double's
// game, which acknowledges every event; the journal records each acknowledgement as the
// event's receipt. Real time: run alone, not under the sanitizers.
#include "station_road.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace orv {
namespace {

using core::json::Json;

TEST(StationRoad, RenderedDartsReachTheGameAndTheirReceiptsAreRecorded) {
  testing::TempFolder temp("orv-station-road");
  station_road::Options options;
  options.seed = 3;
  options.lead_in_frames = 100;
  options.folder = temp.path();
  options.program = ORV_PROGRAM_PATH;
  options.grace = std::chrono::seconds(180);  // a slow machine decides late, never wrongly
  std::vector<std::string> lines;
  auto outcome = station_road::run(options, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(outcome.ok()) << outcome.error().full();
  std::string printed;
  for (const std::string& line : lines) printed += line + "\n";
  ASSERT_TRUE(outcome->round_finished) << printed;

  // Every delivery passed the game's checks, was applied, and its receipt says so; the game
  // received each dart (its latest revision carries the rendered field), then the takeout
  // started and finished.
  std::vector<std::string> darts;            // engine ids in the order the game first saw them
  std::map<std::string, std::string> field;  // the latest segment per engine id
  std::vector<std::string> takeout;
  for (const station_road::Delivery& d : outcome->deliveries) {
    SCOPED_TRACE(d.line);
    EXPECT_TRUE(d.problems.empty());
    EXPECT_EQ(d.ack, "applied");
    EXPECT_EQ(d.receipt, "applied");
    EXPECT_TRUE(d.record_to_receipt_ms.has_value());
    const Json& data = d.envelope["data"];
    EXPECT_EQ(d.envelope["gameSessionId"], 1001);
    if (d.kind == "orv.throw" || d.kind == "orv.throw.correction") {
      const std::string id = data["engineId"].get<std::string>();
      if (!field.count(id)) darts.push_back(id);
      field[id] = data["segment"].get<std::string>();
    } else {
      ASSERT_EQ(d.kind, "orv.takeout");
      takeout.push_back(data["event"].get<std::string>());
    }
  }
  ASSERT_EQ(darts.size(), outcome->sequence.darts.size()) << printed;
  for (std::size_t i = 0; i < darts.size(); ++i) {
    const std::string& rendered = outcome->sequence.darts[i].field;
    EXPECT_EQ(field[darts[i]], rendered == "BULL" ? "D25" : rendered == "MISS" ? "Miss" : rendered) << printed;
  }
  EXPECT_EQ(takeout, (std::vector<std::string>{"started", "finished"})) << printed;
  EXPECT_NE(printed.find("journal receipt applied"), std::string::npos);
}

}  // namespace
}  // namespace orv
