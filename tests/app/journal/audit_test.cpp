/*
 * Writes rows to the transport_audit table and checks what a repeated write changes, how rows and
 * journal receipts are counted together, and what is traced or exported. The tests write through
 * write_audit, record_context_hold or the journal and read the table back with plain SQL. Game and
 * turn are stored as JSON text, which is why expected values carry quotes of their own. The event
 * key is JSON text too and must equal what SQLite makes of the stored event, since the counters
 * match the two.
 */
#include "journal/audit.h"

#include <sstream>

#include "journal/delivery.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"

namespace orv::journal {
namespace {

using journal::Event;
using journal::testing::delivered;
using journal::testing::kBoard;
using journal::testing::kOwner;
using journal::testing::throw_event;
using namespace std::chrono_literals;

class TransportAudit : public journal::testing::JournalFile {
 protected:
  // The context as it is now, while the event carries the game and turn it was bound to; tests
  // pass differing values to tell the two sets of columns apart. Both instants stay unset, and an
  // unset instant has no age.
  delivery::TransportContext state(Json game, Json turn) {
    delivery::TransportContext s;
    s.owner = kOwner;
    s.board_id = kBoard;
    s.game_session_id = std::move(game);
    s.turn_id = std::move(turn);
    return s;
  }
  // Reads without WHERE or ORDER BY, so it suits a table of one row or an aggregate. Where a test
  // has added a second row, it selects by reason instead.
  std::string row(const std::string& columns) {
    return text("SELECT " + columns + " FROM transport_audit");
  }
};

TEST_F(TransportAudit, ASecondWriteOfTheSameKeyUpdatesOnlyTheCurrentValues) {
  const Event e = throw_event("d1", 1, "g-7", Json::array({1, 1, 1, 0}));
  delivery::TransportContext first = state("g-7", Json::array({1, 1, 2, 0}));
  // 1500 ms and 999 µs ago: the age is cut to 1500 whole milliseconds, not rounded to 1501.
  first.takeout_ack_at = clock_.now() - 1500ms - 999us;
  first.context_received_at = clock_.now() - 20ms;
  clock_.set_wall_ms(1'700'000'000'500);
  ASSERT_TRUE(write_audit(journal(), e, first, reason::kHeldContextChanged).ok());
  EXPECT_EQ(
      row("event_key||' '||bound_game||' '||bound_turn||' '||current_turn||' '||ack_age_ms||' '||"
          "context_age_ms||' '||created_ms"),
      R"("t:d1:1:orv.throw" "g-7" [1,1,1,0] [1,1,2,0] 1500 20 1700000000500)");

  clock_.advance(1s);
  // The turn is a JSON string this time, not an array, so its stored text gets quotes around it.
  delivery::TransportContext second = state("g-8", "[2,1,1,0]");  // no ack instant now
  second.context_received_at = clock_.now() - 5ms;
  ASSERT_TRUE(write_audit(journal(), e, second, reason::kHeldContextChanged).ok());
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit"), 1);
  // The current game and turn are replaced and the context age goes from 20 to 5. The bound values
  // and created_ms keep the first write, although the clock has moved on by 1 s, and the ack age
  // stays at 1500 because the second context has none to put in its place.
  EXPECT_EQ(row("bound_game||' '||bound_turn||' '||current_game||' '||current_turn||' "
                "'||ack_age_ms||' '||"
                "context_age_ms||' '||created_ms"),
            R"("g-7" [1,1,1,0] "g-8" "[2,1,1,0]" 1500 5 1700000000500)");

  // Another reason is another row; an instant in the future is age 0.
  delivery::TransportContext future = state("g-8", nullptr);
  future.context_received_at = clock_.now() + 1s;
  ASSERT_TRUE(write_audit(journal(), e, future, reason::kVisitRebound).ok());
  EXPECT_EQ(text("SELECT context_age_ms||' '||current_turn FROM transport_audit WHERE "
                 "reason='visit_rebound'"),
            "0 null");
}

TEST_F(TransportAudit, EventsWithoutTransportIdShareOneRow) {
  Event a = throw_event("a");
  Event b = throw_event("b");
  // A payload without the id and one that is not even an object both give the key text null. With
  // the same reason as well, the second event meets the first one's row and adds none.
  a.payload.erase("transportId");
  b.payload = Json::array();  // not even an object
  for (const Event& e : {a, b}) {
    ASSERT_TRUE(write_audit(journal(), e, state("g", nullptr), reason::kTakeoutRejected).ok());
  }
  EXPECT_EQ(row("count(*)||' '||event_key||' '||bound_game"), "1 null \"g-7\"");
}

TEST_F(TransportAudit, OurJsonTextAndSqliteJsonQuoteAgreeByteForByte) {
  // The audit's event keys come from our writer, the counters' other half from SQLite.
  const Json ids[] = {"ab",
                      "quote \" and backslash \\",
                      "controls \b\f\n\r\t \x01\x1f end",
                      "slash / and del \x7f",
                      "non-ASCII äöü € 😀 \u2028",
                      "",
                      42,
                      -7,
                      nullptr};
  int n = 0;
  for (const Json& id : ids) {
    // A dart id of its own for each value, so that the SELECT below finds exactly this event.
    Event e = throw_event("d" + std::to_string(++n));
    e.payload["transportId"] = id;
    ASSERT_TRUE(journal::record_event(journal(), e).ok());
    // json_extract turns the id into an SQL value and json_quote turns that back into JSON text.
    // If one side escaped a character differently, the counters would no longer match receipt and
    // audit row, and no error would show it.
    auto stmt = journal().db().prepare(
        "SELECT json_quote(json_extract(body,'$.payload.transportId')) FROM events WHERE "
        "dart_id=?1");
    stmt->bind(1, e.dart_id);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->text(0), journal::json_text(id)) << journal::json_text(id);
  }
  EXPECT_EQ(journal::json_text("ab").size(), 4u);
}

TEST_F(TransportAudit, CountersJoinAuditRowsAndJournalReceipts) {
  // Held now, without an audit row of its own (written before the audit existed).
  const Event held_no_audit = throw_event("h1", 1, "g-6");
  ASSERT_TRUE(journal::record_event(journal(), held_no_audit).ok());
  exec("UPDATE events SET receipt='held_context_changed' WHERE dart_id='h1'");
  // Held through the journal: receipt and audit row with the same key text.
  const Event held = throw_event("h2", 1, "g-6");
  ASSERT_TRUE(journal::record_event(journal(), held).ok());
  ASSERT_TRUE(*journal::hold_on_context_change(journal(), held, "g-7", nullptr));
  // Held once, since rebound: only its audit row remains.
  const Event rebound = throw_event("h3", 1, "g-6");
  // h3 is never recorded in the journal here, so the total can learn of it only from this row.
  ASSERT_TRUE(
      write_audit(journal(), rebound, state("g-7", nullptr), reason::kHeldContextChanged).ok());
  // Rejected takeouts: one with an audit row, one without; a rejected throw does not count.
  const Event takeout = delivered("orv.takeout", "t1", 2, "g-7", nullptr);
  const Event takeout2 = delivered("orv.takeout", "t2", 2, "g-7", nullptr);
  for (const Event& e : {takeout, takeout2, throw_event("r1")}) {
    ASSERT_TRUE(journal::record_event(journal(), e).ok());
    ASSERT_TRUE(*journal::apply_ack(journal(), e, journal::receipt::kRejected, std::nullopt));
  }
  std::ostringstream log;
  // t1 now has both a rejected receipt and an audit row, t2 only the receipt.
  ASSERT_TRUE(
      record_context_hold(journal(), takeout, state("g-7", nullptr), reason::kTakeoutRejected, log)
          .ok());
  // Another board's rows do not count.
  Event other = throw_event("o1");
  // Only the event names the other board; the context passed below still has kBoard. The row must
  // therefore be filed under the event's board.
  other.board = "board-2";
  ASSERT_TRUE(
      write_audit(journal(), other, state("g-7", nullptr), reason::kHeldContextChanged).ok());

  // Open are the events whose receipt says held: h1 and h2. The total takes receipts and audit
  // rows together and counts h2 once although it has both: h1, h2, h3. In the same way t1 counts
  // once beside t2, which makes two rejected takeouts.
  auto counts = audit_counts(journal(), kOwner, kBoard);
  ASSERT_TRUE(counts.ok()) << counts.error().text();
  EXPECT_EQ(counts->to_json(),
            Json::parse(R"({"held_context_changed_open":2,)"
                        R"("held_context_changed_total":3,"rejected_takeouts_total":2})"));
}

TEST_F(TransportAudit, ContextHoldWritesItsTraceLineAfterTheRow) {
  const Event e = throw_event("d1", 1, "g-7", Json::array({1, 1, 1, 0}));
  delivery::TransportContext s = state("g-8", Json::array({1, 1, 2, 1}));
  s.context_received_at = clock_.now() - 250ms;
  std::ostringstream log;
  ASSERT_TRUE(record_context_hold(journal(), e, s, reason::kHeldContextChanged, log).ok());
  // The line is a fixed word, a space and compact JSON with its keys in order. The context is 250
  // ms old, and with no takeout ack its age is null rather than 0.
  EXPECT_EQ(log.str(),
            "transport_hold {\"bound_game\":\"g-7\",\"bound_turn\":[1,1,1,0],\"current_game\":"
            "\"g-8\",\"current_turn\":[1,1,2,1],\"reason\":\"held_context_changed\","
            "\"since_context_ms\":250,\"since_takeout_ack_ms\":null}\n");

  // Without its table the row cannot be written. The call has to report that, and since the trace
  // line follows the row, the log is checked as well.
  exec("DROP TABLE transport_audit");
  std::ostringstream none;
  EXPECT_FALSE(record_context_hold(journal(), e, s, reason::kHeldContextChanged, none).ok());
  EXPECT_EQ(none.str(), "");
}

TEST_F(TransportAudit, IncidentRowsAsJson) {
  const Event e = throw_event("d1", 1, "g-7", "[1,1,1,0]");
  ASSERT_TRUE(write_audit(journal(), e, state(nullptr, nullptr), reason::kHeldContextChanged).ok());
  const char* select =
      "SELECT reason,bound_game,bound_turn,current_game,current_turn,ack_age_ms,context_age_ms,"
      "created_ms FROM transport_audit";
  auto stmt = journal().db().prepare(select);
  ASSERT_TRUE(*stmt->step());
  auto row = audit_row_json(*stmt);
  ASSERT_TRUE(row.ok()) << row.error().text();
  // The stored JSON texts go out as strings, so they are quoted twice: the game "g-7" appears as
  // "\"g-7\"". A current game of null is the text "null", while a missing age is a real null.
  EXPECT_EQ(core::json::write_compact(*row),
            R"({"bound_game":"\"g-7\"","bound_turn":"\"[1,1,1,0]\"","created_ms":1700000000000,)"
            R"("current_game":"null","current_turn":"null","reason":"held_context_changed",)"
            R"("since_context_ms":null,"since_takeout_ack_ms":null})");

  // SQLite can hold text in a column meant for numbers, and reading 'soon' as an integer would
  // quietly give 0. The conversion has to return an error instead.
  exec("UPDATE transport_audit SET ack_age_ms='soon'");
  auto wrong = journal().db().prepare(select);
  ASSERT_TRUE(*wrong->step());
  EXPECT_FALSE(audit_row_json(*wrong).ok());
}

}  // namespace
}  // namespace orv::journal
