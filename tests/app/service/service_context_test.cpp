/*
 * Pins the JSON form of a service context and holds its comparison to that form. One test
 * serialises a bare and a filled context; the other changes a filled context one field at a time
 * and requires the JSON and same_as to notice each change.
 */
#include "service/service_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace orv::service {
namespace {

// Comparing the compact text fixes the key names, their sorted order and the empty values
// together: an absent optional is written as null, while an unset physical_run is an empty string.
TEST(ServiceContext, ScopeObjectHasEveryKeyWithNullForWhatIsAbsent) {
  ServiceContext bare;
  bare.run = "77-1";
  EXPECT_EQ(core::json::write_compact(bare.to_json()),
            R"({"binding":null,"local_test":false,"physical_round":null,"physical_run":"",)"
            R"("round_bound":false,"run":"77-1","takeout_id":null})");

  ServiceContext full = bare;
  full.local_test = true;
  full.round_bound = true;
  full.takeout_id = "takeout:77-1:3";
  full.physical_round = Json(3);
  full.physical_run = "77-1";
  // The game is a string that itself contains quotes; it must come out as that same string, not
  // parsed or unquoted.
  full.binding = ContextBinding{"u", "b", "\"g\"", Json::array({1, 2, 3, 0}), false};
  const Json scope = full.to_json();
  EXPECT_EQ(scope["binding"], Json({{"board", "b"}, {"game", "\"g\""}, {"may_throw", false}, {"owner", "u"},
                                    {"turn", {1, 2, 3, 0}}}));
  EXPECT_EQ(scope["takeout_id"], "takeout:77-1:3");
  EXPECT_EQ(scope["physical_round"], 3);
  EXPECT_EQ(scope["round_bound"], true);
}

// The loop hands the context to the pump only when it changed; a change that alters the JSON must
// never count as the same context.
TEST(ServiceContext, EveryChangeOfTheJsonIsAChange) {
  ServiceContext base;
  base.run = "77-1";
  base.takeout_id = "takeout:77-1:3";
  base.physical_round = Json(3);
  base.physical_run = "77-1";
  // may_throw starts unset, so setting it to false below is a change from unknown to forbidden.
  // The game is the integer 5, which the string "5" and the float 5.0 must not match.
  base.binding = ContextBinding{"u", "b", Json(5), Json::array({1, 2}), std::nullopt};
  // Without this check, a same_as that returned false for everything would pass the whole table
  // below.
  ASSERT_TRUE(base.same_as(base));
  ServiceContext copy = base;
  EXPECT_TRUE(copy.same_as(base));

  // The float rows matter because the JSON library's own equality treats 3 and 3.0 as equal,
  // though they are written as "3" and "3.0". A comparison resting on that equality alone would
  // miss them.
  const std::vector<std::pair<const char*, std::function<void(ServiceContext&)>>> changes = {
      {"run", [](ServiceContext& c) { c.run = "77-2"; }},
      {"local_test", [](ServiceContext& c) { c.local_test = true; }},
      {"round_bound", [](ServiceContext& c) { c.round_bound = true; }},
      {"takeout_id", [](ServiceContext& c) { c.takeout_id = "takeout:77-1:4"; }},
      {"takeout_id gone", [](ServiceContext& c) { c.takeout_id.reset(); }},
      {"physical_round", [](ServiceContext& c) { c.physical_round = Json(4); }},
      {"physical_round as a float", [](ServiceContext& c) { c.physical_round = Json(3.0); }},
      {"physical_round gone", [](ServiceContext& c) { c.physical_round.reset(); }},
      {"physical_run", [](ServiceContext& c) { c.physical_run = ""; }},
      {"binding gone", [](ServiceContext& c) { c.binding.reset(); }},
      {"owner", [](ServiceContext& c) { c.binding->owner = "v"; }},
      {"board", [](ServiceContext& c) { c.binding->board = "c"; }},
      {"game", [](ServiceContext& c) { c.binding->game = Json("5"); }},
      {"game as a float", [](ServiceContext& c) { c.binding->game = Json(5.0); }},
      {"the board may not throw", [](ServiceContext& c) { c.binding->may_throw = false; }},
      {"turn", [](ServiceContext& c) { c.binding->turn = Json::array({1, 3}); }},
  };
  for (const auto& [name, change] : changes) {
    // A fresh copy for each row keeps the changes from adding up, so a failure points to one
    // field.
    ServiceContext changed = base;
    change(changed);
    // First proves that the row really alters the JSON; then same_as must say no from both sides,
    // which matters where an optional is set on one side only.
    ASSERT_NE(core::json::write_compact(changed.to_json()), core::json::write_compact(base.to_json())) << name;
    EXPECT_FALSE(changed.same_as(base)) << name;
    EXPECT_FALSE(base.same_as(changed)) << name;
  }
}

}  // namespace
}  // namespace orv::service
