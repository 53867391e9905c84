/*
 * Pins down the edges of small helpers: ASCII-only text functions, JSON lookups that answer null
 * or nothing for a missing or unfit value, and a file check that looks at the link itself.
 */
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace orv::core {
namespace {

TEST(CoreText, AsciiHelpers) {
  EXPECT_EQ(ascii_lower("VID_046D & Ä"), "vid_046d & Ä");
  EXPECT_TRUE(equals_ignoring_ascii_case("Path=/DEV", "path=/dev"));
  // Only A to Z are folded, so the UTF-8 bytes of Ä and ä stay different.
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
  EXPECT_EQ(trim_ascii_whitespace(" \t/a b\r\n"), "/a b");
  EXPECT_EQ(trim_ascii_whitespace(" \n"), "");
}

TEST(CoreJson, MembersAndNumbers) {
  using json::Json;
  const Json doc = Json::parse(R"({"a":{"b":true},"n":-1,"u":3,"f":3.0,"s":"true","list":[1]})");
  EXPECT_TRUE(json::member(doc, "x").is_null());
  EXPECT_TRUE(json::member(Json::array(), "a").is_null());
  EXPECT_TRUE(json::is_true(json::member(doc, "a"), "b"));
  EXPECT_FALSE(json::is_true(doc, "s"));
  EXPECT_EQ(json::unsigned_value(doc["u"]), 3u);
  // The parser stores 3 as unsigned but Json(7) holds a signed integer, so both kinds have to be
  // accepted; 3.0 is refused even though its value is whole.
  EXPECT_EQ(json::unsigned_value(Json(7)), 7u) << "a signed integer of a non-negative value";
  EXPECT_FALSE(json::unsigned_value(doc["n"]).has_value());
  EXPECT_FALSE(json::unsigned_value(doc["f"]).has_value());
  EXPECT_FALSE(json::unsigned_value(doc["s"]).has_value());
  EXPECT_EQ(json::element(doc["list"], 0), 1);
  EXPECT_TRUE(json::element(doc["list"], 1).is_null());
  EXPECT_TRUE(json::element(doc, 0).is_null());
}

TEST(CoreFiles, ExistsWithoutFollowingSeesDanglingLinks) {
  testing::TempFolder temp;
  EXPECT_FALSE(exists_without_following(temp / "none"));
  std::filesystem::create_symlink(temp / "none", temp / "dangling");
  // std::filesystem::exists follows the link and would answer false here.
  EXPECT_TRUE(exists_without_following(temp / "dangling"));
  EXPECT_TRUE(exists_without_following(temp.write("file", "x")));
}

}  // namespace
}  // namespace orv::core
