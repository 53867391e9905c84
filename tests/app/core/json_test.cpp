/*
 * Checks the JSON helpers: compact and indented writing, parsing into a Result, finding repeated
 * keys, strict comparison and reads that fall back to a default. Bad input is expected to come
 * back as a failed result, a null or the fallback, never as an exception, so the tests look at
 * returned values only. Many cases stand in tables, with the input or key printed on failure to
 * show which row went wrong.
 */
#include "core/json.h"
#include "support/german_locale.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::core::json {
namespace {

TEST(CoreJson, CompactOutputFollowsTheSystemRules) {
  struct Case {
    Json value;
    std::string expected;
  };
  // Json sorts its keys, so a comes before b, and 2.0 keeps its fraction so that it reads back as
  // a float. The invalid byte 0xFF becomes the three bytes of U+FFFD, and infinity, which JSON
  // cannot express, becomes null. The literals are split before "b" because b is a hex digit and
  // would be taken into the escape.
  const Case cases[] = {
      {Json{{"b", 1}, {"a", 2.0}}, R"({"a":2.0,"b":1})"},
      {Json("Grüße \"x\"\n"), "\"Grüße \\\"x\\\"\\n\""},
      {Json(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\""},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json(0.1), "0.1"},
      {Json(1e300), "1e+300"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_compact(c.value), c.expected) << c.expected;
}

TEST(CoreJson, OrderedDocumentsKeepInsertionOrder) {
  OrderedJson doc;
  doc["z"] = 1;
  doc["a"] = 2;
  EXPECT_EQ(write_compact(doc), R"({"z":1,"a":2})");
  EXPECT_EQ(write_indented(doc), "{\n  \"z\": 1,\n  \"a\": 2\n}");
}

TEST(CoreJson, NumbersIgnoreTheProcessLocale) {
  // German number rules use a decimal comma, so 2.5 written by them would become 2,5 and break the
  // JSON.
  testing::GermanLocale german;
  if (!german.available()) GTEST_SKIP() << "localedef cannot build de_DE";
  EXPECT_EQ(write_compact(Json{{"v", 2.5}, {"w", 1234567.25}}), R"({"v":2.5,"w":1234567.25})");
  auto back = parse("[0.5]");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->at(0).get<double>(), 0.5);
}

TEST(CoreJson, ParseRefusesDeepNestingAndBadTextWithoutThrowing) {
  // The brackets are balanced, so only the depth can be the reason for the refusal: 65 levels fail
  // and 64 pass.
  std::string deep(65, '[');
  deep += std::string(65, ']');
  auto too_deep = parse(deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().text(), "JSON nesting too deep");
  EXPECT_TRUE(parse(std::string(64, '[') + std::string(64, ']')).ok());
  EXPECT_FALSE(parse("{\"a\":").ok());
  EXPECT_FALSE(parse("").ok());
  auto fine = parse(R"({"a":[1,{"b":true}]})");
  ASSERT_TRUE(fine.ok());
  EXPECT_TRUE(fine->at("a").at(1).at("b").get<bool>());
}

TEST(CoreJson, DuplicateKeysAreFoundAtAnyDepth) {
  EXPECT_TRUE(has_duplicate_keys(R"({"a":1,"a":2})"));
  EXPECT_TRUE(has_duplicate_keys(R"({"x":[{"a":1,"b":{"c":1,"c":1}}]})"));
  // A repeat counts only within one object; the same key in a nested or neighbouring object is no
  // duplicate.
  EXPECT_FALSE(has_duplicate_keys(R"({"a":{"a":1},"b":{"a":2}})"));
  EXPECT_FALSE(has_duplicate_keys(R"([{"a":1},{"a":1}])"));
  // Text that is not JSON also gives false, so this answer does not show that a text is valid.
  EXPECT_FALSE(has_duplicate_keys("not json"));

  struct Case {
    const char* text;
    std::optional<DuplicateKey> found;
  };
  // The depth counts arrays as well as objects, starting at 1 for the outermost. In the second row
  // the outer object is 1, the array 2 and the object with the repeated c is 3.
  const Case cases[] = {
      {R"({"a":1,"b":{"c":1},"a":2})", DuplicateKey{"a", 1}},
      {R"({"x":[{"c":1,"c":1}]})", DuplicateKey{"c", 3}},
      {R"([{"a":1},{"a":1}])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = find_duplicate_key(c.text);
    // This has to be an ASSERT: below, c.found is read whenever found has a value, so both must
    // agree first.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.text;
    if (found) {
      EXPECT_EQ(found->key, c.found->key) << c.text;
      EXPECT_EQ(found->depth, c.found->depth) << c.text;
    }
  }
}

TEST(CoreJson, StrictEqualityTellsIntegersFromFloats) {
  // The ordinary == of the JSON library treats 1 and 1.0 as equal, so the type needs a comparison
  // of its own. The order of keys still does not matter.
  EXPECT_FALSE(strictly_equal(Json::parse("1"), Json::parse("1.0")));
  EXPECT_TRUE(strictly_equal(Json::parse("1"), Json(1u)));
  EXPECT_TRUE(strictly_equal(Json::parse(R"({"a":[1,2.5],"b":"x"})"),
                             Json::parse(R"({"b":"x","a":[1,2.5]})")));
  EXPECT_FALSE(strictly_equal(Json::parse(R"({"a":[1,2]})"), Json::parse(R"({"a":[1,2.0]})")));
  EXPECT_FALSE(strictly_equal(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":1})")));
}

// The typed member reads: a member of another type, a missing one and a value that is no object
// give the fallback; a count is a non-negative integer only.
TEST(CoreJson, TypedMemberReadsFallBackOnAnythingElse) {
  const Json doc = Json::parse(R"({"text":"a","flag":true,"count":7,"negative":-1,"float":2.5,"big":18446744073709551615})");
  EXPECT_EQ(string_or(doc, "text"), "a");
  EXPECT_EQ(string_or(doc, "flag"), "");
  EXPECT_EQ(string_or(doc, "none", "x"), "x");
  // An array that contains the text "text" has no member of that name, so the fallback is given.
  EXPECT_EQ(string_or(Json::array({"text"}), "text", "x"), "x");
  EXPECT_TRUE(bool_or(doc, "flag", false));
  EXPECT_FALSE(bool_or(doc, "text", false));
  EXPECT_TRUE(bool_or(doc, "none", true));
  EXPECT_TRUE(bool_or(Json("flag"), "flag", true));
  struct Case {
    const char* key;
    std::uint64_t expected;
  };
  // The fallback 5 equals none of the stored values, so a 5 shows that the fallback was used. -1
  // must not wrap round to a huge count, and the largest 64-bit value must come through whole,
  // which it could not as a signed number.
  for (const Case& c : {Case{"count", 7}, Case{"negative", 5}, Case{"float", 5}, Case{"text", 5}, Case{"none", 5},
                        Case{"big", 18446744073709551615ull}}) {
    EXPECT_EQ(unsigned_or(doc, c.key, 5), c.expected) << c.key;
  }
  EXPECT_EQ(unsigned_or(doc, "none"), 0u);
  EXPECT_EQ(unsigned_or(Json(3), "count"), 0u);
}

TEST(CoreJson, TextValuesFallBackOnAnyOtherType) {
  struct Case {
    Json value;
    const char* expected;
  };
  // An empty string is still a text and is returned as it is; null is not a text and gives the
  // fallback.
  for (const Case& c : {Case{Json("a"), "a"}, Case{Json(""), ""}, Case{Json(nullptr), "x"}, Case{Json(7), "x"},
                        Case{Json(true), "x"}, Case{Json::array({"a"}), "x"}, Case{Json{{"a", "b"}}, "x"}}) {
    EXPECT_EQ(text_or(c.value, "x"), c.expected) << c.value.dump();
  }
  EXPECT_EQ(text_or(Json(3)), "");
  // The member reads take keys of any kind of text, absent ones and non-objects give a null.
  const Json doc = {{"key", "value"}};
  const std::string key = "key";
  EXPECT_EQ(member(doc, key), "value");
  EXPECT_EQ(member(doc, std::string_view("key")), "value");
  // A missing member gives null, so a caller cannot tell it from a member that holds null.
  EXPECT_TRUE(member(doc, "other").is_null());
  EXPECT_TRUE(member(Json::array({"key"}), "key").is_null());
}

TEST(CoreJson, Utf8PrefixNeverEndsInsideACharacter) {
  const std::string text = "aä€😀";  // 1 + 2 + 3 + 4 bytes
  // ä takes the second and third byte, so a limit of 2 would cut it and only "a" is left. A limit
  // of 5 falls inside the euro sign and goes back to 3 bytes, while 6 = 1 + 2 + 3 fits exactly. A
  // limit beyond the end gives the whole text.
  EXPECT_EQ(utf8_prefix(text, 2), "a");
  EXPECT_EQ(utf8_prefix(text, 3), "aä");
  EXPECT_EQ(utf8_prefix(text, 5), "aä");
  EXPECT_EQ(utf8_prefix(text, 6), "aä€");
  EXPECT_EQ(utf8_prefix(text, 100), text);
}

}  // namespace
}  // namespace orv::core::json
