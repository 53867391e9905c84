/*
 * Fixes the exact text behind a transport id and the date text made from a clock. The id is the
 * SHA-256 hex digest of a JSON array without spaces, holding the five arguments in order, so a
 * change in spacing, order or escaping gives other ids for the same item. Dates are taken in UTC
 * from the clock's milliseconds.
 */
#include "delivery/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/ids.h"

namespace orv::delivery {
namespace {

TEST(TransportEnvelope, TransportIdHashesTheCompactIdentityArray) {
  const std::string text = R"(["42","board-1","r1:3",1,"orv.throw"])";
  ASSERT_EQ(text.size(), 37u);
  EXPECT_EQ(transport_id("42", "board-1", "r1:3", 1, "orv.throw"), core::sha256_hex(text));
  // The number and the kind are part of the identity: changing either one alone gives another id.
  EXPECT_NE(transport_id("42", "board-1", "r1:3", 2, "orv.throw"),
            transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  EXPECT_NE(transport_id("42", "board-1", "r1:3", 1, "orv.throw.correction"),
            transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  // Quotes and control characters are escaped in the hashed text.
  EXPECT_EQ(transport_id("4\"2", "b\n", "d", 1, "k"),
            core::sha256_hex(R"(["4\"2","b\n","d",1,"k"])"));
}

TEST(CloudEnvelope, TheTransportIdIsTheDigestOfTheCompactIdentity) {
  const std::string text = R"(["42","board-1","r1:3",1,"orv.throw"])";
  ASSERT_EQ(text.size(), 37u);
  EXPECT_EQ(transport_id("42", "board-1", "r1:3", 1, "orv.throw"), core::sha256_hex(text));
  EXPECT_EQ(transport_id("42", "board-1", "r1:3", 1, "orv.throw"), transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  EXPECT_NE(transport_id("42", "board-1", "r1:3", 2, "orv.throw"), transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  EXPECT_NE(transport_id("42", "board-1", "r1:3", 1, "orv.throw.correction"),
            transport_id("42", "board-1", "r1:3", 1, "orv.throw"));
  // Quotes, newlines and other control characters are escaped as JSON does; non-ASCII stays.
  EXPECT_EQ(transport_id("a\"b", "x\ny", "r\x01:ü", 7, "orv.throw"),
            core::sha256_hex("[\"a\\\"b\",\"x\\ny\",\"r\\u0001:ü\",7,\"orv.throw\"]"));
  // A plain quote is hashed as \" and a backslash with a quote as \\\", so the two owners stay
  // apart.
  EXPECT_NE(transport_id("a\"b", "board", "r", 1, "k"), transport_id("a\\\"b", "board", "r", 1, "k"));
}

TEST(CloudEnvelope, WritesTheUtcDate) {
  // A time before 1970 gives the first day, not 1969-12-31. The two values ending in 799'999 and
  // 800'000 are one millisecond apart and fall on either side of midnight after a leap day.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01"},
      {-86'400'000, "1970-01-01"},
      {951'782'400'000, "2000-02-29"},
      {951'868'799'999, "2000-02-29"},
      {951'868'800'000, "2000-03-01"},
      {1'709'164'800'000, "2024-02-29"},
      {4'102'444'800'000, "2100-01-01"},
      {253'402'300'799'000, "9999-12-31"},
  };
  for (const auto& [ms, text] : cases) {
    core::ManualClock clock(ms);
    EXPECT_EQ(utc_date_text(clock), text) << ms;
  }
}

}  // namespace
}  // namespace orv::delivery
