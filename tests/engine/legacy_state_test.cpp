/*
 * Checks the translation of the engine's JSON replies into the older "state" message. A reply's
 * status and number of entries select the status and event texts, and its entries become the list
 * of throws with segment, bed and scaled coordinates. Replies without an older form give null,
 * while malformed entries raise an exception. The tests build replies from small entry objects and
 * compare the resulting JSON, by parts or as a whole.
 */
#include <gtest/gtest.h>

#include "classic/legacy_state.h"

using nlohmann::json;
using orv::classic::legacy_state_json;

namespace {

// Builds one entry with the same nominal and selected field and a board position in millimetres.
// Keys in extra are set at the top level and replace a whole value; they are not merged into
// "field".
json entry(const char* field, double x, double y, json extra = json::object()) {
  json e = {{"field", {{"nominal_field", field}, {"selected_field", field}}},
            {"board_xy_nominal_mm", {x, y}}};
  for (auto& [key, value] : extra.items()) e[key] = value;
  return e;
}

TEST(LegacyState, StatusAndEventTexts) {
  struct Case {
    json reply;
    json expected_status;  // null: no legacy form
    const char* event;
  };
  // Two and three entries under the same DART_CANDIDATE status separate "Throw" from "Takeout":
  // the third dart is what turns the status.
  const json two = json::array({entry("S20", 0, -50), entry("T5", -20, -100)});
  const json three = json::array({entry("S20", 0, -50), entry("T5", -20, -100), entry("S1", 10, -60)});
  const Case cases[] = {
      {{{"status", "DART_CANDIDATE"}, {"entries", two}}, "Throw", "Throw detected"},
      {{{"status", "DART_CANDIDATE"}, {"entries", three}}, "Takeout", "Throw detected"},
      {{{"status", "DART_REFINED"}, {"entries", three}}, "Takeout", "Throw detected"},
      {{{"status", "EMPTY_RESET"}, {"entries", json::array()}}, "Throw", "Takeout finished"},
      {{{"status", "RECOVERY_RESUMED"}}, "Throw", "Board recheck finished"},
      {{{"status", "DART_REMOVED"}, {"entries", two}}, "Takeout in progress", "Takeout started"},
      {{{"status", "READY"}, {"armed", true}}, "Throw", "Started"},
      {{{"status", "READY"}}, nullptr, ""},
      {{{"status", "READY"}, {"armed", false}}, nullptr, ""},
      {{{"status", "STARTUP_READY"}}, nullptr, ""},
      {json::object(), nullptr, ""},
  };
  for (const Case& c : cases) {
    const json state = legacy_state_json(c.reply);
    // Null has no members to look at, so these cases end here and their event text is not used.
    if (c.expected_status.is_null()) {
      EXPECT_TRUE(state.is_null()) << c.reply;
      continue;
    }
    // The const operator[] below needs an object with the key present, so the test has to stop
    // here if it got anything else.
    ASSERT_TRUE(state.is_object()) << c.reply;
    EXPECT_EQ(state["type"], "state");
    EXPECT_EQ(state["data"]["status"], c.expected_status) << c.reply;
    EXPECT_EQ(state["data"]["event"], c.event) << c.reply;
    // Also holds for replies without "entries", where both sides are expected to be 0.
    EXPECT_EQ(state["data"]["numThrows"], state["data"]["throws"].size());
  }
  // Comparing the whole document catches extra keys too; the order of keys does not matter.
  EXPECT_EQ(legacy_state_json({{"status", "EMPTY_RESET"}, {"entries", json::array()}}),
            json::parse(R"({"type":"state","data":{"event":"Takeout finished","numThrows":0,
                            "status":"Throw","throws":[]}})"));
}

TEST(LegacyState, UnresolvedScoreHasNoLegacyForm) {
  // One unresolved entry out of two is enough to drop the whole message, not just that throw.
  json entries = json::array({entry("S20", 0, -50), entry("S1", 10, -60, {{"unresolved_score", true}})});
  EXPECT_TRUE(legacy_state_json({{"status", "DART_CANDIDATE"}, {"entries", entries}}).is_null());
}

TEST(LegacyState, ThrowSegmentsAndCoordinates) {
  struct Case {
    json entry;
    json segment;
    json coords;
  };
  // Coordinates are divided by 170 and y changes sign, so (0, -100) becomes (0, 100/170). A single
  // is inner while its distance from the centre is below 97: (-30, -40) lies at 50 and is inner,
  // while 97 itself is already outer. A miss with a valid position still gets a number from its
  // direction, hence M20; without one it is M0 with null coordinates. The -0.0 values compare
  // equal to 0.0.
  const Case cases[] = {
      {entry("T20", 0, -100), {{"name", "T20"}, {"number", 20}, {"multiplier", 3}, {"bed", "Triple"}},
       {{"x", 0.0}, {"y", 100.0 / 170.0}}},
      {entry("D6", 165, 0), {{"name", "D6"}, {"number", 6}, {"multiplier", 2}, {"bed", "Double"}},
       {{"x", 165.0 / 170.0}, {"y", -0.0}}},
      {entry("S5", -30, -40), {{"name", "S5"}, {"number", 5}, {"multiplier", 1}, {"bed", "SingleInner"}},
       {{"x", -30.0 / 170.0}, {"y", 40.0 / 170.0}}},
      {entry("S5", -72, -96), {{"name", "S5"}, {"number", 5}, {"multiplier", 1}, {"bed", "SingleOuter"}},
       {{"x", -72.0 / 170.0}, {"y", 96.0 / 170.0}}},  // hypot = 120
      {entry("S20", 0, -97), {{"name", "S20"}, {"number", 20}, {"multiplier", 1}, {"bed", "SingleOuter"}},
       {{"x", 0.0}, {"y", 97.0 / 170.0}}},  // exactly the triple ring's inner edge
      {entry("MISS", 0, -200), {{"name", "M20"}, {"number", 20}, {"multiplier", 0}, {"bed", "Outside"}},
       {{"x", 0.0}, {"y", 200.0 / 170.0}}},
      {entry("MISS", 0, -200, {{"contact_position_valid", false}}),
       {{"name", "M0"}, {"number", 0}, {"multiplier", 0}, {"bed", "Outside"}}, nullptr},
      {entry("BULL", 1, 1), {{"name", "D25"}, {"number", 25}, {"multiplier", 2}, {"bed", "Bullseye"}},
       {{"x", 1.0 / 170.0}, {"y", -1.0 / 170.0}}},
      {entry("25", 10, 0), {{"name", "25"}, {"number", 25}, {"multiplier", 1}, {"bed", "Single"}},
       {{"x", 10.0 / 170.0}, {"y", -0.0}}},
      {{{"field", json::object()}}, {{"name", ""}, {"number", 0}, {"multiplier", 0}, {"bed", nullptr}},
       nullptr},
  };
  for (const Case& c : cases) {
    const json state = legacy_state_json({{"status", "DART_CANDIDATE"}, {"entries", {c.entry}}});
    const json& t = state["data"]["throws"][0];
    EXPECT_EQ(t["segment"], c.segment) << c.entry;
    EXPECT_EQ(t["coords"], c.coords) << c.entry;
    EXPECT_TRUE(t["method"].is_null());
    // The six are segment, coords and method, read here, and bouncer, bounceout and falseTakeout,
    // read in the next test.
    EXPECT_EQ(t.size(), 6u);
  }
}

TEST(LegacyState, BouncerFlagsAndCustomRings) {
  // There is no position and no selected field here, so the name has to be M0 and the coordinates
  // null.
  json bouncer = {{"field", {{"nominal_field", "MISS"}}}, {"bouncer", true}};
  const json t = legacy_state_json({{"status", "DART_CANDIDATE"}, {"entries", {bouncer}}})["data"]["throws"][0];
  EXPECT_EQ(t["segment"]["name"], "M0");
  EXPECT_TRUE(t["coords"].is_null());
  EXPECT_EQ(t["bouncer"], true);
  EXPECT_EQ(t["bounceout"], false);
  EXPECT_EQ(t["falseTakeout"], false);

  json wide = entry("S3", 0, 100);
  // The entry's own radii win over the default ones: at 100 mm the dart is past the default edge
  // of 97 but still below 101, so the bed becomes SingleInner.
  wide["field"]["ring_radii_mm"] = {7, 17, 101, 111, 160, 170};
  EXPECT_EQ(legacy_state_json({{"status", "DART_CANDIDATE"}, {"entries", {wide}}})["data"]["throws"][0]
                ["segment"]["bed"],
            "SingleInner");
}

TEST(LegacyState, MalformedEntriesRaise) {
  struct Case {
    json entry;
    const char* message_part;
  };
  // The rows break a different step each: a missing field, a field of the wrong type, a number
  // that is no number, one too large for an int, and a position with just one coordinate.
  const Case cases[] = {
      {json::object(), "key 'field' not found"},
      {{{"field", "S20"}}, "type must be object"},
      {entry("Sx", 0, -50), "invalid stoi argument"},
      {entry("S99999999999", 0, -50), "stoi argument out of range"},
      {{{"field", {{"nominal_field", "S1"}}}, {"board_xy_nominal_mm", {1.0}}}, "out of range"},
  };
  for (const Case& c : cases) {
    try {
      legacy_state_json({{"status", "DART_CANDIDATE"}, {"entries", {c.entry}}});
      // Reached only when the call did not throw. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.entry;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

}  // namespace
