/*
 * Checks how journal records are written to text, read back and compared. One sample event runs
 * through most tests: it is written and compared with exact text, read back and compared by
 * content, or changed field by field to probe the identity rules. Hand-written JSON covers what
 * the readers accept and the error text they give otherwise. No database is opened here, so these
 * tests concern the text form and the in-memory records.
 */
#include "journal/records.h"

#include <gtest/gtest.h>

namespace orv::journal {
namespace {

// The values are chosen to be awkward: the session contains quote characters of its own, and the
// payload has unsorted keys at two depths, a null, a fraction, a non-ASCII letter and an escaped
// newline.
Event sample_event() {
  return Event{"user-42",
               "board-1",
               "\"g-7\"",
               "run:1:2",
               3,
               "orv.throw",
               Json::parse(R"({"data":{"b":[1,2.5,{"z":null,"a":"ä\n"}],"a":true},"v":"1.0"})")};
}

TEST(JournalRecords, EventBodyIsWrittenInFieldOrderWithSortedPayloadObjects) {
  EXPECT_EQ(write_event_body(sample_event()),
            R"({"owner":"user-42","board":"board-1","session":"\"g-7\"","dart_id":"run:1:2",)"
            R"("revision":3,"kind":"orv.throw","payload":{"data":{"a":true,"b":[1,2.5,)"
            R"({"a":"ä\n","z":null}]},"v":"1.0"}})");
  // In a service message the same record has its keys in ascending order.
  EXPECT_EQ(core::json::write_compact(event_json(sample_event())).substr(0, 30),
            R"({"board":"board-1","dart_id":")");
}

TEST(JournalRecords, RecordsReadBackEqual) {
  const Event event = sample_event();
  auto back = read_event(write_event_body(event));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_TRUE(same_content(*back, event));

  // Brace initialisation follows the declaration order of the members, so a reordered struct would
  // shift these values.
  DeferredRound round{"k1",
                      "user-42",
                      "board-1",
                      nullptr,
                      "run-1",
                      Json(4),
                      Json{{"entries", Json::array({Json{{"unresolved_score", true}}})}},
                      true,
                      "takeout:run-1:4"};
  const std::string body = write_round_body(round);
  // A null game must be written out as a field, not left off: the reader takes a missing field as
  // an error, as the event cases below show for `payload`.
  EXPECT_NE(body.find(R"("game":null)"), std::string::npos) << body;
  auto round_back = read_round(body);
  ASSERT_TRUE(round_back.ok()) << round_back.error().text();
  EXPECT_EQ(round_back->key, "k1");
  EXPECT_TRUE(round_back->game.is_null());
  EXPECT_EQ(round_back->round, Json(4));
  EXPECT_TRUE(round_back->closed);
  EXPECT_EQ(round_back->state, round.state);
  EXPECT_EQ(round_back->finish_id, "takeout:run-1:4");
}

TEST(JournalRecords, ReadingFollowsTheRecordRules) {
  // `head` opens the object and `tail` closes it, so a case can splice an extra or repeated field
  // between them and stay valid JSON.
  const std::string tail = R"("dart_id":"d","revision":1,"kind":"orv.throw","payload":{}})";
  const std::string head = R"({"owner":"o","board":"b","session":"s",)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A record may also be an array with its values in field order. There a null payload reads,
  // while an object lacking `payload` is refused: null and absent differ.
  const Case cases[] = {
      {head + tail, ""},
      {head + R"("extra":{"any":[1,2]},)" + tail, ""},
      {R"(["o","b","s","d",0,"orv.throw",null])", ""},
      {R"({"owner":"o","board":"b","session":"s","dart_id":"d","revision":1,"kind":"k"})",
       "missing field `payload`"},
      {head + R"("owner":"again",)" + tail, "duplicate field `owner`"},
      {head + R"("dart_id":"d","revision":1,"kind":"k","payload":{"a":1,"a":2}})",
       "duplicate key `a` inside struct Event"},
      {R"(["o","b","s","d",1,"k"])", "invalid length 6, expected struct Event with 7 elements"},
      {head + R"("dart_id":"d","revision":-1,"kind":"k","payload":{}})",
       "invalid value: integer `-1`, expected u64"},
      {head + R"("dart_id":"d","revision":1.5,"kind":"k","payload":{}})",
       "invalid type: floating point `1.5`, expected u64"},
      {head + R"("dart_id":7,"revision":1,"kind":"k","payload":{}})",
       "invalid type: integer `7`, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct Event"},
  };
  for (const Case& c : cases) {
    auto event = read_event(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(event.ok()) << c.text << ": " << event.error().text();
    } else {
      ASSERT_FALSE(event.ok()) << c.text;
      EXPECT_EQ(event.error().text(), c.error) << c.text;
    }
  }
  auto extra = read_event(head + R"("extra":1,)" + tail);
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->owner, "o");
  // The unknown field is dropped, not moved into the payload.
  EXPECT_EQ(extra->payload, Json::object());

  auto short_round = read_round(R"(["k","o","b",null,"r",1,{},false])");
  ASSERT_FALSE(short_round.ok());
  EXPECT_EQ(short_round.error().text(),
            "invalid length 8, expected struct DeferredRound with 9 elements");
  // This time nine elements are present, so the length check passes and the number in the place of
  // `closed` is what fails.
  auto bad_closed = read_round(R"(["k","o","b",null,"r",1,{},1,"f"])");
  ASSERT_FALSE(bad_closed.ok());
  EXPECT_EQ(bad_closed.error().text(), "invalid type: integer `1`, expected a boolean");
}

TEST(JournalRecords, IdentityAndContentComparison) {
  Event a = sample_event();
  Event b = a;
  b.payload = Json::parse(R"({"v":"1.0","data":{"a":true,"b":[1,2.5,{"a":"ä\n","z":null}]}})");
  EXPECT_TRUE(same_content(a, b));
  // Turning the integer 1 into 1.0 changes the content although the numbers are equal; the
  // identity does not look at the payload.
  b.payload["data"]["b"][0] = 1.0;
  EXPECT_TRUE(same_identity(a, b));
  EXPECT_FALSE(same_content(a, b));

  struct Case {
    void (*change)(Event&);
    bool valid;
  };
  const Case cases[] = {
      {[](Event&) {}, true},
      {[](Event& e) { e.owner.clear(); }, false},
      {[](Event& e) { e.board.clear(); }, false},
      {[](Event& e) { e.session.clear(); }, false},
      {[](Event& e) { e.dart_id.clear(); }, false},
      {[](Event& e) { e.kind.clear(); }, false},
      {[](Event& e) { e.revision = kMaxRevision; }, true},
      {[](Event& e) { e.revision = kMaxRevision + 1; }, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case starts from a fresh event, so a field cleared by one case cannot make the next one
    // fail.
    Event e = sample_event();
    cases[i].change(e);
    EXPECT_EQ(valid_identity(e), cases[i].valid) << i;
  }
}

}  // namespace
}  // namespace orv::journal
