#include "board_status/record_builders.h"

#include "core/ids.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

namespace orv::board_status {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

HeldEvent event(std::int64_t row, const char* kind, const char* dart_id, const char* takeout_event = nullptr) {
  HeldEvent e;
  e.row_id = row;
  e.event = {"42", "board-1", "\"g-7\"", dart_id, 1, kind,
             {{"gameSessionId", "g-7"}, {"turnId", 3}, {"data", Json::object()}}};
  if (takeout_event != nullptr) e.event.payload["data"]["event"] = takeout_event;
  return e;
}

TEST(ReviewRows, DartsSendabilityAndBinding) {
  // Two darts of run r1, round 4: the first thrown and corrected, the second thrown; a takeout
  // and an id without ":" do not count.
  HeldVisit visit{"r1:4",
                  {event(1, "orv.throw", "r1:4:1"), event(2, "orv.throw.correction", "r1:4:1"),
                   event(3, "orv.throw", "r1:4:2"), event(4, "orv.takeout", "t9:x", "started"),
                   event(5, "orv.throw", "nocolon")}};
  visit.events[0].event.payload.erase("turnId");
  const ReviewDecision decision{"GAME_CHANGED", "Das Spiel hat gewechselt"};
  delivery::CloudState state;
  state.game_session_id = "g-8";
  state.turn_id = 4;
  // The game took the first dart as S6 but not its correction to S16; the second dart (T20)
  // waits. Both are named by their newest field.
  const char* const segments[] = {"S6", "S16", "T20"};
  for (std::size_t i = 0; i < 3; ++i) visit.events[i].event.payload["data"]["segment"] = segments[i];
  visit.events[0].receipt = "applied";
  visit.events[1].receipt = "held_context_changed";
  const Json row = review_visit_row(visit, state, decision);
  EXPECT_EQ(row, Json({{"key", "r1:4"}, {"bound_game", "g-7"}, {"bound_turn", nullptr}, {"current_game", "g-8"},
                       {"current_turn", 4}, {"reason", "GAME_CHANGED"}, {"reason_text", "Das Spiel hat gewechselt"},
                       {"can_send", true}, {"darts", 2}, {"not_in_game", {"S16", "T20"}},
                       {"received_unanswered", Json::array()}, {"refused", Json::array()}, {"confirmed", {"S6"}},
                       {"takeout_confirmed", false}}));
  // What the game confirmed: each dart by the newest revision it accepted, in the order thrown,
  // and the visit's takeout once the game took one of its events.
  visit.events[2].receipt = "applied";
  EXPECT_EQ(review_visit_row(visit, state, decision)["confirmed"], Json({"S6", "T20"}));
  visit.events[1].receipt = "duplicate";
  visit.events[2].receipt = "rejected";
  EXPECT_EQ(review_visit_row(visit, state, decision)["confirmed"], Json({"S16"}));
  visit.events[3].receipt = "applied";
  EXPECT_EQ(review_visit_row(visit, state, decision)["takeout_confirmed"], true);
  visit.events[3].receipt = "rejected";
  EXPECT_EQ(review_visit_row(visit, state, decision)["takeout_confirmed"], false);
  visit.events[0].receipt = "held_context_changed";
  visit.events[1].receipt = "held_context_changed";
  visit.events[2].receipt.reset();
  visit.events[3].receipt = "applied";
  EXPECT_EQ(review_visit_row(visit, state, decision)["confirmed"], Json::array());
  EXPECT_EQ(review_visit_row(visit, state, decision)["takeout_confirmed"], true);
  visit.events[0].receipt = "applied";
  visit.events[1].receipt = "held_context_changed";
  visit.events[3].receipt.reset();
  // A dart whose newest revision the game accepted is not named; one it refused is, and named as
  // refused with the game's reason (none: null).
  visit.events[1].receipt = "duplicate";
  visit.events[2].receipt = "rejected";
  EXPECT_EQ(review_visit_row(visit, state, decision)["not_in_game"], Json({"T20"}));
  EXPECT_EQ(review_visit_row(visit, state, decision)["refused"], Json::parse(R"([{"field":"T20","reason":null}])"));
  visit.events[2].ack_reason = "turn_over";
  EXPECT_EQ(review_visit_row(visit, state, decision)["refused"],
            Json::parse(R"([{"field":"T20","reason":"turn_over"}])"));
  // Each dart by its newest revision: the refused correction names its dart, in the order thrown;
  // a refused older revision does not, while the newest waits.
  visit.events[1].receipt = "rejected";
  EXPECT_EQ(review_visit_row(visit, state, decision)["refused"],
            Json::parse(R"([{"field":"S16","reason":null},{"field":"T20","reason":"turn_over"}])"));
  visit.events[0].receipt = "rejected";
  visit.events[1].receipt = "held_context_changed";
  EXPECT_EQ(review_visit_row(visit, state, decision)["refused"],
            Json::parse(R"([{"field":"T20","reason":"turn_over"}])"));
  visit.events[0].receipt = "applied";
  visit.events[1].receipt = "duplicate";
  visit.events[2].ack_reason.reset();
  visit.events[2].receipt = "applied";
  EXPECT_EQ(review_visit_row(visit, state, decision)["not_in_game"], Json::array());
  visit.events[1].receipt = "held_context_changed";
  visit.events[2].receipt.reset();

  // Sent twice without a receipt: not sendable until the receipt is stored.
  visit.events[2].attempts = 2;
  EXPECT_EQ(review_visit_row(visit, state, decision)["can_send"], false);
  visit.events[2].receipt = "applied";
  EXPECT_EQ(review_visit_row(visit, state, decision)["can_send"], true);

  // The game received a revision and never answered it (held after a minute, or given up at a
  // restart after it was sent): the dart is named as one the game may still count. Held before
  // it went out, it is not.
  struct Case {
    const char* receipt;
    std::uint64_t attempts;
    Json named;
  };
  const Case cases[] = {{"held_context_changed", 3, {"S16"}},
                        {"discarded_on_restart", 1, {"S16"}},
                        {"held_context_changed", 0, Json::array()},
                        {"rejected", 2, Json::array()}};
  for (const Case& c : cases) {
    visit.events[1].receipt = c.receipt;
    visit.events[1].attempts = c.attempts;
    EXPECT_EQ(review_visit_row(visit, state, decision)["received_unanswered"], c.named) << c.receipt << c.attempts;
  }
}

TEST(ReviewRows, ReplayOrderOfAHeldVisit) {
  std::vector<HeldEvent> events = {event(5, "orv.takeout", "t", "finished"), event(9, "orv.throw", "a"),
                                   event(7, "orv.takeout", "t", "started"), event(3, "orv.throw", "b"),
                                   event(4, "orv.takeout", "t", nullptr)};
  std::sort(events.begin(), events.end(), held_event_order);
  std::vector<std::int64_t> rows;
  for (const HeldEvent& e : events) rows.push_back(e.row_id);
  EXPECT_EQ(rows, (std::vector<std::int64_t>{3, 9, 7, 4, 5}));
}

TEST(FileManifest, RecordsOrTheFirstError) {
  TempFolder temp;
  const fs::path one = temp.write("evidence/report.json", "{}");
  const fs::path two = temp.write("evidence/cam1.png", std::string(100000, 'p'));
  auto listed = file_manifest_entries({one, two});
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  EXPECT_EQ(*listed, Json({{{"file", "report.json"}, {"sha256", core::sha256_hex("{}")}, {"bytes", 2}},
                           {{"file", "cam1.png"}, {"sha256", core::sha256_hex(std::string(100000, 'p'))},
                            {"bytes", 100000}}}));
  auto failed = file_manifest_entries({one, temp / "evidence" / "missing.png", two});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().full().find("missing.png"), std::string::npos);
}

TEST(NamedCaptures, MapsEveryNamedGroup) {
  const re2::RE2 pattern("(?s)Kamera (?P<n>\\d+) (?:liefert (?P<fps>\\d+)|ist (?P<state>\\w+))");
  ASSERT_TRUE(pattern.ok());
  const std::string text = "Kamera 2 liefert 14 Bilder";
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(pattern.NumberOfCapturingGroups()) + 1);
  ASSERT_TRUE(pattern.Match(text, 0, text.size(), re2::RE2::UNANCHORED, pieces.data(),
                            static_cast<int>(pieces.size())));
  std::vector<std::string_view> groups;
  for (const re2::StringPiece& p : pieces) groups.emplace_back(p.data(), p.size());
  EXPECT_EQ(named_capture_map(pattern, groups),
            (std::map<std::string, std::string>{{"fps", "14"}, {"n", "2"}, {"state", ""}}));
}

}  // namespace
}  // namespace orv::board_status
