/*
 * Runs the journal's restart recovery, its quarantine of unreadable bodies and its expiry of old
 * deliveries against a real SQLite file. The tests store events and rounds through the recording
 * functions, then use plain SQL to force receipts, statuses or broken bodies that would be tedious
 * to reach otherwise. After the call under test they read the tables back as one line of text, so
 * an unexpected change to any listed row shows up. The expiry tests add a controlled clock, whose
 * wall time can jump apart from the time that really passes.
 */
#include "journal/recovery.h"

#include "journal/delivery.h"
#include "journal/journal_fixture.h"
#include "journal/quarantine.h"
#include "journal/recording.h"

namespace orv::journal {
namespace {

using namespace std::chrono_literals;
using testing::delivered;
using testing::finished_takeout;
using testing::kBoard;
using testing::kOwner;
using testing::local_event;
using testing::throw_event;

// `closed` is not set here, so it keeps the default of the record. The key is the part that must
// differ between rounds stored in one test.
DeferredRound round_of(std::string key, Json game = "g-7") {
  DeferredRound round;
  round.key = std::move(key);
  round.owner = kOwner;
  round.board = kBoard;
  round.game = std::move(game);
  round.run = "run-1";
  round.round = 1;
  round.state = Json{{"entries", Json::array()}};
  round.finish_id = "takeout:run-1:1";
  return round;
}

class JournalRecovery : public testing::JournalFile {
 protected:
  // A failed ASSERT returns from this helper alone; the calling test goes on, so later failures
  // may only be a consequence of the first one.
  void store(const Event& e) {
    auto stored = record_event(journal(), e);
    ASSERT_TRUE(stored.ok()) << stored.error().text();
  }
  // A finished takeout with its waiting round boundary.
  void store_finish(const std::string& id) {
    auto stored = record_event_with_round(journal(), finished_takeout(id), std::nullopt);
    ASSERT_TRUE(stored.ok()) << stored.error().text();
  }
  // Writes the receipt directly, without the acknowledgement code and its side effects, such as on
  // round boundaries. It matches by `dart_id` alone, so ids must be unique across owners and
  // boards within a test.
  void set_receipt(const std::string& dart_id, const std::string& receipt) {
    exec("UPDATE events SET receipt='" + receipt + "' WHERE dart_id='" + dart_id + "'");
  }
  void store_round(const std::string& key, const std::string& status) {
    // The round is first recorded in the regular way, then its status is overwritten, which lets a
    // test place a round in any state in one step.
    RecordRequest request;
    request.round = round_of(key);
    ASSERT_TRUE(record(journal(), request).ok());
    exec("UPDATE deferred_rounds SET status='" + status + "' WHERE key='" + key + "'");
  }
  std::string receipts() {
    // group_concat skips NULL values, so an undelivered event is spelled out as NULL to stay
    // visible. The inner ordering by rowid lists events in the order they were stored.
    return text("SELECT group_concat(dart_id||'='||coalesce(receipt,'NULL'),' ') FROM "
                "(SELECT dart_id,receipt FROM events ORDER BY rowid)");
  }
  std::string audit() {
    // With no audit rows group_concat yields NULL; the outer coalesce turns that into an empty
    // string, which the tests can compare with.
    return text(
        "SELECT coalesce(group_concat(reason||' '||event_key||' '||bound_game||' '||bound_turn||' "
        "'||coalesce(current_game,'-')||' '||created_ms,'; '),'') FROM (SELECT * FROM "
        "transport_audit ORDER BY id)");
  }
};

// What waited for delivery is given up (the proof of its turn settles it later); what waits for the
// user's review (held and rejected deliveries, held rounds) stays in the review across the restart,
// and a round parked for a fresh context stays parked: neither is given up, so the window keeps
// them.
TEST_F(JournalRecovery, DiscardsWhatWaitedForDeliveryAndKeepsParkedRoundsAndTheReview) {
  store(throw_event("pending"));
  store(throw_event("held", 1, "g-6", Json::array({1, 1, 3, 0})));
  store_finish("rejected-takeout");
  store(throw_event("rejected-throw"));
  store(throw_event("applied"));
  store(local_event("local"));
  // Recovery takes the whole journal and not a single board, so this event must be given up as
  // well.
  Event other = throw_event("other-board");
  other.board = "board-2";
  store(other);
  set_receipt("held", "held_context_changed");
  set_receipt("rejected-takeout", "rejected");
  set_receipt("rejected-throw", "rejected");
  set_receipt("applied", "applied");
  for (const auto& [key, status] : std::vector<std::pair<std::string, std::string>>{
           {"r-waiting", "waiting"},
           {"r-held", "held_foreign_turn"},
           {"r-bound", "bound"},
           {"r-manual", "manually_bound"}}) {
    store_round(key, status);
  }
  // The finished takeout's boundary and one released earlier.
  exec("INSERT INTO round_boundaries(key,owner,board,body,context_ready) "
       "SELECT 'done',owner,board,body,1 FROM events WHERE dart_id='applied'");
  clock_.set_wall_ms(1'700'000'123'000);

  auto report = recover_after_restart(journal());
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->events, 2);  // pending, the other board's
  EXPECT_EQ(report->deferred_visits, 0);
  // The rejected takeout's boundary is released although the takeout itself stays in the review.
  // The boundary inserted as ready above is not counted again.
  EXPECT_EQ(report->boundaries, 1);
  EXPECT_TRUE(report->quarantined.empty());
  // An empty quarantine list adds no key to the JSON.
  EXPECT_EQ(core::json::write_compact(report->to_json()),
            R"({"boundaries":1,"deferred_visits":0,"events":2,"history_retained":true,)"
            R"("policy":"DISCARD_PREVIOUS_RUN"})");
  EXPECT_EQ(receipts(),
            "pending=discarded_on_restart held=held_context_changed "
            "rejected-takeout=rejected rejected-throw=rejected "
            "applied=applied local=local other-board=discarded_on_restart");
  EXPECT_EQ(text("SELECT group_concat(key||'='||status,' ') FROM (SELECT * FROM deferred_rounds "
                 "ORDER BY rowid)"),
            "r-waiting=waiting r-held=held_foreign_turn r-bound=bound "
            "r-manual=manually_bound");
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 0);
  // Nothing was decided on the reviewed rows, so nothing is audited.
  EXPECT_EQ(audit(), "");

  // Nothing is left for a second run.
  auto again = recover_after_restart(journal());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->events + again->deferred_visits + again->boundaries, 0);
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit"), 0);
}

// The trigger makes SQLite abort as soon as recovery touches a boundary. Since all steps share one
// transaction, no event may keep a discarded receipt, and the trigger's own message must reach the
// caller.
TEST_F(JournalRecovery, AFailingStepRollsBackEverything) {
  store(throw_event("pending"));
  store_finish("t1");
  store_round("r-waiting", "waiting");
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON round_boundaries BEGIN "
       "SELECT RAISE(ABORT,'boundary update refused'); END");
  auto report = recover_after_restart(journal());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().text(), "boundary update refused");
  EXPECT_EQ(receipts(), "pending=NULL t1=NULL");
  EXPECT_EQ(text("SELECT status FROM deferred_rounds"), "waiting");
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 1);
}

TEST_F(JournalRecovery, UnreadableBodiesAreQuarantinedAndTheRestIsRecovered) {
  store(throw_event("broken-json"));
  store(throw_event("missing-payload"));
  store(throw_event("applied-broken"));
  store(throw_event("fine"));
  store_finish("t-broken");
  store_round("r-broken", "waiting");
  // The two receipts show different outcomes for a broken body: a held delivery loses its receipt
  // to `quarantined`, while one the game has applied keeps it.
  set_receipt("missing-payload", "held_context_changed");
  set_receipt("applied-broken", "applied");
  // Two kinds of damage are needed: here text that is not JSON at all, below valid JSON that does
  // not form the record its table expects.
  exec("UPDATE events SET body='{\"owner\":' WHERE dart_id IN ('broken-json','applied-broken')");
  exec("UPDATE events SET body=json_remove(body,'$.payload') WHERE dart_id='missing-payload'");
  exec("UPDATE round_boundaries SET body='[]'");
  exec("UPDATE deferred_rounds SET body='{\"key\":1}'");

  auto report = recover_after_restart(journal());
  ASSERT_TRUE(report.ok()) << report.error().text();
  std::vector<std::string> quarantined;
  for (const QuarantinedRow& row : report->quarantined) {
    quarantined.push_back(row.source + ":" + row.key);
  }
  // Events are listed by number, here their place in the order of storing, while rounds and
  // boundaries go by their own text key.
  EXPECT_EQ(quarantined, (std::vector<std::string>{"events:1", "events:2", "events:3",
                                                   "deferred_rounds:r-broken",
                                                   "round_boundaries:t:t-broken:2:orv.takeout"}));
  EXPECT_EQ(report->quarantined[1].error, "missing field `payload`");
  // The takeout's event body is intact and only its boundary was broken, so the event is discarded
  // like any other pending one.
  EXPECT_EQ(report->events, 2);  // the finished takeout and the readable throw
  EXPECT_EQ(report->boundaries, 0);  // the boundary was released by its quarantine
  EXPECT_EQ(receipts(),
            "broken-json=quarantined missing-payload=quarantined applied-broken=applied "
            "fine=discarded_on_restart t-broken=discarded_on_restart");
  EXPECT_EQ(text("SELECT status FROM deferred_rounds"), "quarantined");
  // The original text is kept; a body that was no JSON is replaced so SQL can read the table.
  EXPECT_EQ(text("SELECT body FROM quarantined_bodies WHERE source_key='1'"), "{\"owner\":");
  EXPECT_EQ(text("SELECT body FROM events WHERE dart_id='applied-broken'"),
            "{\"quarantined\":true}");
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE NOT json_valid(body)"), 0);
  // The owner is still known for every row even where the body can no longer supply it. The audit
  // stores source and key as one JSON string, hence the quotes.
  EXPECT_EQ(text("SELECT group_concat(event_key,' ') FROM (SELECT event_key FROM transport_audit "
                 "WHERE reason='body_unreadable' AND owner='user-42' ORDER BY id)"),
            R"("events:1" "events:2" "events:3" "deferred_rounds:r-broken" )"
            R"("round_boundaries:t:t-broken:2:orv.takeout")");

  // A second pass must find nothing, including the applied row, whose receipt alone does not show
  // that it was dealt with.
  auto again = quarantine_unreadable(journal());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

// Accepted events whose body is JSON but no event record go to the quarantine too, and keep their
// receipt.
TEST_F(JournalRecovery, AcceptedBodiesThatAreNoEventRecordAreQuarantinedAndKeepTheirReceipt) {
  // Each receipt name doubles as the event's id, so the expected text below reads as
  // `applied=applied` and so on.
  for (const char* receipt : {"applied", "duplicate", "board_only"}) store(throw_event(receipt));
  store(throw_event("local-kept"));
  for (const char* receipt : {"applied", "duplicate", "board_only"}) set_receipt(receipt, receipt);
  set_receipt("local-kept", "local");
  // There is no WHERE, so `local-kept` loses its payload too. It is still absent from the
  // quarantine list, because a local receipt is not among those examined.
  exec("UPDATE events SET body=json_remove(body,'$.payload')");

  auto report = recover_after_restart(journal());
  ASSERT_TRUE(report.ok()) << report.error().text();
  std::vector<std::string> quarantined;
  for (const QuarantinedRow& row : report->quarantined) quarantined.push_back(row.source + ":" + row.key);
  EXPECT_EQ(quarantined, (std::vector<std::string>{"events:1", "events:2", "events:3"}));
  EXPECT_EQ(report->quarantined[0].error, "missing field `payload`");
  // What the game accepted stays recorded as accepted; the text is kept beside it.
  EXPECT_EQ(receipts(), "applied=applied duplicate=duplicate board_only=board_only local-kept=local");
  EXPECT_EQ(count("SELECT count(*) FROM quarantined_bodies WHERE source='events'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='body_unreadable'"), 3);
  auto again = quarantine_unreadable(journal());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST_F(JournalRecovery, OpeningAFileWithABodyThatIsNoJsonStillWorks) {
  store(finished_takeout("t1"));
  // Opening rebuilds missing boundaries from the bodies of pending finished takeouts. Removing the
  // boundary and spoiling the body leads that repair to a row it cannot read; it must pass over it
  // without failing the open.
  exec("DELETE FROM round_boundaries; UPDATE events SET body='not json'");
  // The old connection is closed before the file is opened again, as after a real restart.
  journal_.reset();
  journal_.emplace(open_journal());
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries"), 0);
}

// Starts each test at a fixed wall time, so that ages can be stated to the millisecond.
class JournalExpiry : public JournalRecovery {
 protected:
  static constexpr std::int64_t kStart = 1'700'000'000'000;
  void SetUp() override {
    JournalRecovery::SetUp();
    clock_.set_wall_ms(kStart);
  }
  std::int64_t expire(const ExpiryClock& expiry) {
    auto expired = expire_old(journal(), kExpiryMaxAgeMs, expiry);
    EXPECT_TRUE(expired.ok()) << expired.error().text();
    // On failure -1 is returned, which no expected count equals, and the missing value is not
    // read.
    return expired.ok() ? *expired : -1;
  }
};

TEST_F(JournalExpiry, GivesUpPendingDeliveriesStrictlyOlderThanTwelveHours) {
  ExpiryClock expiry(clock_);
  store(throw_event("old"));
  store_finish("old-takeout");
  store_finish("acked-takeout");
  Event empty = delivered("board.empty", "old-empty", 2, "g-7", nullptr);
  store(empty);
  Event local = local_event("old-local");
  store(local);
  // With its receipt cleared this event looks pending, yet expiry must pass it over, so
  // `old-local` is still NULL at the end.
  exec("UPDATE events SET receipt=NULL WHERE dart_id='old-local'");  // never delivered either way
  // The acknowledgement takes this takeout out of the pending set before it grows old. Its
  // boundary goes on waiting, which the later check relies on.
  ASSERT_TRUE(*apply_ack(journal(), finished_takeout("acked-takeout"), "applied", std::nullopt));
  clock_.advance(1ms);
  store(throw_event("young"));
  const std::int64_t boundaries_before = count("SELECT count(*) FROM round_boundaries");
  ASSERT_EQ(boundaries_before, 2);

  clock_.advance(12h);  // "old" is 12 h + 1 ms old, "young" exactly 12 h
  // The three are `old`, `old-takeout` and `old-empty`. `young` is exactly at the limit, and the
  // limit itself does not count as too old.
  EXPECT_EQ(expire(expiry), 3);
  EXPECT_EQ(receipts(),
            "old=expired old-takeout=expired acked-takeout=applied old-empty=expired "
            "old-local=NULL young=NULL");
  // Only the expired takeout's boundary is released.
  EXPECT_EQ(text("SELECT group_concat(json_extract(body,'$.dart_id')||'='||context_ready,' ') "
                 "FROM (SELECT * FROM round_boundaries ORDER BY rowid)"),
            "old-takeout=1 acked-takeout=0");

  // Repeating the call without moving the clock expires nothing more: finished rows are not
  // counted twice, and `young` is still at exactly 12 h. One more millisecond tips it over.
  EXPECT_EQ(expire(expiry), 0);
  clock_.advance(1ms);
  EXPECT_EQ(expire(expiry), 1);
  EXPECT_EQ(text("SELECT receipt FROM events WHERE dart_id='young'"), "expired");
}

TEST_F(JournalExpiry, NothingOldEnoughChangesNothing) {
  ExpiryClock expiry(clock_);
  store_finish("t1");
  clock_.advance(11h);
  EXPECT_EQ(expire(expiry), 0);
  EXPECT_EQ(receipts(), "t1=NULL");
  // The boundary must wait as long as its takeout is still pending.
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0"), 1);
}

TEST_F(JournalExpiry, AWallClockJumpNeverExpiresAnEventEarly) {
  struct Case {
    const char* name;
    std::chrono::milliseconds jump;        // of the wall clock alone, after one hour
    std::chrono::milliseconds still_kept;  // further real time after which it is still pending
    std::chrono::milliseconds expired_by;  // and after which it has expired
  };
  // The first hour counts too: without a jump the event is kept at 1 h + 11 h = 12 h and gone 1 ms
  // later. After the backward jump it is kept at 1 h + 12 h = 13 h, so such a jump may delay
  // expiry by its own length but not hasten it.
  const Case cases[] = {
      {"no jump", 0ms, 11h, 11h + 1ms},
      {"forward by a month", std::chrono::hours(24 * 30), 11h, 11h + 1ms},
      {"forward by a minute", 1min, 11h, 11h + 1ms},
      {"backward by an hour", -1h, 12h, 12h + 1ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the id `d1`, so both the event and its stored times must go. The clock is
    // not reset and carries the earlier jumps on, which is why each case builds a new ExpiryClock.
    exec("DELETE FROM events; DELETE FROM delivery_times");
    ExpiryClock expiry(clock_);
    store(throw_event("d1"));
    clock_.advance(1h);
    // This moves the wall clock alone, whereas `advance` lets real time pass.
    clock_.set_wall_ms(clock_.wall_ms() + c.jump.count());
    // Judged by the wall clock, the month's jump would make the event 30 days and an hour old
    // here, though one hour has really passed.
    EXPECT_EQ(expire(expiry), 0);
    clock_.advance(c.still_kept);
    EXPECT_EQ(expire(expiry), 0);
    // The difference is 1 ms in every case, so the expiry is pinned to the exact millisecond.
    clock_.advance(c.expired_by - c.still_kept);
    EXPECT_EQ(expire(expiry), 1);
  }
}

}  // namespace
}  // namespace orv::journal
