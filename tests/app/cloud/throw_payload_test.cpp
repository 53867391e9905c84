/*
 * Feeds hand-built JSON throw entries to throw_payload and checks what comes back. The first test
 * folds each result, payload or error, into one string and compares it with a table. The second
 * keeps changing a single entry, so its steps build on each other and their order matters.
 */
#include "cloud/throw_payload.h"

#include <gtest/gtest.h>

namespace orv::cloud {
namespace {

using core::json::Json;

TEST(TransportEnvelope, ThrowPayloadMapsTheField) {
  struct Case {
    Json entry;
    const char* expected;  // segment bed number multiplier points, or the error
  };
  const auto with_field = [](Json field) { return Json{{"field", std::move(field)}}; };
  // A selected_field that is not a string (3) gives way to nominal_field, but an empty string
  // counts as a selection and is refused. BULL is renamed to D25 and scores 25 * 2 = 50, while S05
  // keeps its text although its number is 5.
  const Case cases[] = {
      {with_field({{"selected_field", "T20"}}), "T20 Triple 20 3 60"},
      {with_field({{"selected_field", "BULL"}}), "D25 Bullseye 25 2 50"},
      {with_field({{"selected_field", "MISS"}}), "Miss Outside 0 0 0"},
      {with_field({{"selected_field", "25"}}), "25 Single 25 1 25"},
      {with_field({{"selected_field", "S05"}}), "S05 Single 5 1 5"},
      {with_field({{"selected_field", "D+7"}}), "D+7 Double 7 2 14"},
      {with_field({{"selected_field", 3}, {"nominal_field", "S1"}}), "S1 Single 1 1 1"},
      {with_field({{"selected_field", ""}, {"nominal_field", "S1"}}), "FIELD_INVALID"},
      {with_field({{"selected_field", "S0"}}), "FIELD_INVALID"},
      {with_field({{"selected_field", "S21"}}), "FIELD_INVALID"},
      {with_field({{"selected_field", "X5"}}), "FIELD_INVALID"},
      {with_field({{"selected_field", "S"}}), "FIELD_INVALID"},
      {with_field({{"selected_field", "s5"}}), "FIELD_INVALID"},
      {with_field({{"selected_field", "S-5"}}), "FIELD_INVALID"},
      {Json::object(), "Treffer noch unbestimmt"},
      {with_field(Json::object()), "Treffer noch unbestimmt"},
      {Json{{"unresolved_score", true}, {"field", {{"selected_field", "T20"}}}},
       "Ungeklärter Wurf hat keinen Punktwert"},
  };
  for (const Case& c : cases) {
    auto payload = throw_payload(c.entry, "e");
    // dump() writes the numbers as JSON text, so points of 60.0 instead of 60 would fail the
    // comparison.
    const std::string got =
        payload.ok() ? (*payload)["segment"].get<std::string>() + " " +
                           (*payload)["bed"].get<std::string>() + " " +
                           (*payload)["number"].dump() + " " + (*payload)["multiplier"].dump() +
                           " " + (*payload)["points"].dump()
                     : payload.error().text();
    EXPECT_EQ(got, c.expected) << c.entry.dump();
  }
}

TEST(TransportEnvelope, ThrowPayloadPositionFollowsTheContactValidity) {
  Json entry{{"field", {{"selected_field", "S1"}}},
             {"id", 2},
             {"board_xy_nominal_mm", Json::array({85, 0})},
             {"estimated", true}};
  auto plain = throw_payload(entry, "run:1:2");
  ASSERT_TRUE(plain.ok());
  // Comparing the whole text also catches added, missing or renamed members. The x of 85 becomes
  // 0.5, and the y of 0 becomes -0.0 because its sign is flipped.
  EXPECT_EQ(core::json::write_compact(*plain),
            R"({"bed":"Single","board_xy_mm":[85,0],"bounceout":false,"bouncer":false,)"
            R"("contact_position_valid":true,"coords":{"x":0.5,"y":-0.0},"dartNumber":2,)"
            R"("engineId":"run:1:2","estimated":true,"falseTakeout":false,"fast":false,)"
            R"("multiplier":1,"number":1,"placeholder":false,"points":1,"segment":"S1"})");

  entry["bouncer"] = true;
  auto bounced = throw_payload(entry, "e");
  EXPECT_FALSE((*bounced)["contact_position_valid"].get<bool>());
  EXPECT_TRUE((*bounced)["board_xy_mm"].is_null());
  EXPECT_TRUE((*bounced)["coords"].is_null());
  // The entry is still a bouncer here: an explicit validity outranks the one derived from that
  // flag.
  entry["contact_position_valid"] = true;
  EXPECT_EQ((*throw_payload(entry, "e"))["board_xy_mm"], Json::array({85, 0}));

  // The contact is still marked valid, so the null coords below come from the missing y alone; the
  // raw array is passed on unchanged.
  entry["board_xy_nominal_mm"] = Json::array({85});
  auto short_position = throw_payload(entry, "e");
  EXPECT_TRUE((*short_position)["coords"].is_null());
  EXPECT_EQ((*short_position)["board_xy_mm"], Json::array({85}));
}

}  // namespace
}  // namespace orv::cloud
