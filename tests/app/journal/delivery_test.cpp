#include "journal/delivery.h"
#include "journal/given_up.h"
#include "journal/late_answer.h"

#include "cloud/ack.h"
#include "journal/doubled.h"
#include "delivery/envelope.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/recovery.h"
#include "journal_fixture.h"

#include <functional>
#include <utility>

namespace orv::journal::testing {
namespace {

const Json kTurn = Json::array({1, 1, 1, 0});

class JournalDelivery : public JournalFile {
 protected:
  void store(const Event& e) {
    auto stored = record_event(journal(), e);
    ASSERT_TRUE(stored.ok()) << stored.error().text();
  }
  void sent(const Event& e) {
    auto marked = mark_sent(journal(), e);
    ASSERT_TRUE(marked.ok() && *marked) << e.dart_id;
  }
  std::int64_t audit_rows() { return count("SELECT count(*) FROM transport_audit"); }
  // Every row of a one-column text query, in order.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = journal().db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      out.push_back(stmt->text(0));
    }
    return out;
  }
};

TEST_F(JournalDelivery, BatchHoldsTheFourOldestPendingDeliveriesOfTheBoard) {
  Event other_board = throw_event("x");
  other_board.board = "board-2";
  store(other_board);
  store(local_event("l1"));
  for (const char* id : {"d1", "d2", "d3"}) store(throw_event(id));
  store(finished_takeout("t1"));
  store(throw_event("d5"));

  auto batch = next_pending_batch(journal(), kOwner, kBoard);
  ASSERT_TRUE(batch.ok()) << batch.error().text();
  std::vector<std::string> ids;
  for (const Event& e : *batch) ids.push_back(e.dart_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d2", "d3", "t1"}));
  EXPECT_TRUE(same_content(batch->front(), throw_event("d1")));

  ASSERT_TRUE(*apply_ack(journal(), throw_event("d1"), receipt::kApplied, std::nullopt));
  batch = next_pending_batch(journal(), kOwner, kBoard);
  ASSERT_EQ(batch->size(), 4u);
  EXPECT_EQ(batch->back().dart_id, "d5");

  auto local = next_pending_batch(journal(), kLocalOwner, kLocalPreviewBoard);
  ASSERT_TRUE(local.ok());
  EXPECT_TRUE(local->empty());

  // A damaged body is quarantined and the next delivery takes its place.
  exec("UPDATE events SET body='not json' WHERE dart_id='d2'");
  batch = next_pending_batch(journal(), kOwner, kBoard);
  ASSERT_TRUE(batch.ok()) << batch.error().text();
  ids.clear();
  for (const Event& e : *batch) ids.push_back(e.dart_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d3", "t1", "d5"}));
  EXPECT_EQ(text("SELECT receipt FROM events WHERE dart_id='d2'"), "quarantined");
  EXPECT_EQ(text("SELECT body FROM quarantined_bodies WHERE source='events'"), "not json");
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='body_unreadable'"), 1);
}

TEST_F(JournalDelivery, MarkSentCountsSendsOfPendingEventsOnly) {
  const Event e = throw_event("d1");
  store(e);
  clock_.set_wall_ms(1'700'000'001'000);
  sent(e);
  clock_.set_wall_ms(1'700'000'002'000);
  sent(e);
  EXPECT_EQ(text("SELECT attempts||','||first_send_ms||','||last_send_ms FROM delivery_times"),
            "2,1700000001000,1700000002000");

  ASSERT_TRUE(*apply_ack(journal(), e, receipt::kApplied, std::nullopt));
  auto after = mark_sent(journal(), e);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(*after);
  EXPECT_EQ(count("SELECT attempts FROM delivery_times"), 2);
  EXPECT_FALSE(*mark_sent(journal(), throw_event("never-recorded")));
}

TEST_F(JournalDelivery, NeverSentEventsOfAnotherContextAreHeld) {
  auto correction = [](std::string id, const Json& game, const Json& turn) {
    return delivered(std::string(kind::kCorrection), std::move(id), 2, game, turn,
                     Json{{"engineId", "e1"}});
  };
  Event accepted_throw = throw_event("c-ok");
  store(accepted_throw);
  ASSERT_TRUE(*apply_ack(journal(), accepted_throw, receipt::kApplied, std::nullopt));
  store(throw_event("c-pending"));
  Event local = local_event("l1");

  struct Case {
    const char* name;
    Event event;
    bool sent;
    bool held;
  };
  const Json older_turn = Json::array({1, 1, 0, 0});
  const Case cases[] = {
      {"throw of an older turn", throw_event("a", 1, "g-7", older_turn), false, true},
      {"sent throw of an older turn", throw_event("b", 1, "g-7", older_turn), true, false},
      {"throw of the current turn", throw_event("c", 1, "g-7", kTurn), false, false},
      {"turn as text is another value", throw_event("d", 1, "g-7", "[1,1,1,0]"), false, true},
      {"throw of another game", throw_event("e", 1, "g-6", kTurn), false, true},
      {"correction of another game", correction("c-ok", "g-6", older_turn), false, true},
      {"correction of an accepted throw", correction("c-ok", "g-7", older_turn), false, false},
      {"correction of a pending throw", correction("c-pending", "g-7", older_turn), false, true},
      {"takeout of an older turn", delivered("orv.takeout", "t", 1, "g-7", older_turn), false,
       true},
      {"local event", local, false, false},
  };
  for (const Case& c : cases) {
    store(c.event);
    if (c.sent) sent(c.event);
    const std::int64_t audits = audit_rows();
    auto held = hold_on_context_change(journal(), c.event, "g-7", kTurn);
    ASSERT_TRUE(held.ok()) << c.name << ": " << held.error().text();
    EXPECT_EQ(*held, c.held) << c.name;
    EXPECT_EQ(audit_rows(), audits + (c.held ? 1 : 0)) << c.name;
    if (c.held) {
      EXPECT_EQ(receipt(c.event), "held_context_changed") << c.name;
      auto again = hold_on_context_change(journal(), c.event, "g-7", kTurn);
      EXPECT_FALSE(*again) << c.name;  // already held: no second hold, no second audit row
      EXPECT_EQ(audit_rows(), audits + 1) << c.name;
    } else if (c.event.owner != kLocalOwner) {
      EXPECT_EQ(receipt(c.event), "NULL") << c.name;
    }
  }
  EXPECT_EQ(text("SELECT event_key||' '||bound_game||' '||bound_turn||' '||current_game||' '||"
                 "current_turn||' '||coalesce(ack_age_ms,'-')||coalesce(context_age_ms,'-') FROM "
                 "transport_audit ORDER BY id LIMIT 1"),
            R"("t:a:1:orv.throw" "g-7" [1,1,0,0] "g-7" [1,1,1,0] --)");
}

// A restart in the middle of a visit, after which the next run threw a whole visit: its darts
// continued the turn's numbering as 4, 5, 6 and went into the turn, which then held six darts.
TEST_F(JournalDelivery, ThrowsNumberedAboveThreeAreHeldInsteadOfSentIntoTheirTurn) {
  auto numbered = [](const std::string& event_kind, std::string id, const Json& number) {
    Json data{{"engineId", "e1"}, {"points", 20}};
    if (!number.is_null()) data["dartNumber"] = number;
    const std::uint64_t revision = event_kind == kind::kThrow ? 1 : 2;
    return delivered(event_kind, std::move(id), revision, "g-7", kTurn, std::move(data));
  };
  const std::string throw_kind(kind::kThrow), correction_kind(kind::kCorrection);
  struct Case {
    const char* name;
    Event event;
    bool held;
  };
  const Case cases[] = {
      {"third dart", numbered(throw_kind, "n3", 3), false},
      {"fourth dart", numbered(throw_kind, "n4", 4), true},
      {"sixth dart", numbered(throw_kind, "n6", 6), true},
      {"correction of a fourth dart", numbered(correction_kind, "n4c", 4), true},
      {"throw without a number", numbered(throw_kind, "nx", nullptr), false},
      {"number as text", numbered(throw_kind, "nt", "4"), false},
  };
  for (const Case& c : cases) {
    store(c.event);
    auto held = hold_on_context_change(journal(), c.event, "g-7", kTurn);
    ASSERT_TRUE(held.ok()) << c.name << ": " << held.error().text();
    EXPECT_EQ(*held, c.held) << c.name;
    EXPECT_EQ(receipt(c.event), c.held ? "held_context_changed" : "NULL") << c.name;
  }
}

// A takeout ends the game's turn: while darts of its visit wait for review in their latest
// revision and the takeout's turn holds no dart, the takeout waits with them (sent, it would end
// that turn empty); a dart in that turn, of the visit or another one (the turn the game scored is
// over), a dart rebound since, and another visit's held dart do not stop it.
TEST_F(JournalDelivery, ATakeoutIsHeldWhileItsVisitsDartsAreHeldElsewhere) {
  struct Case {
    const char* name;
    std::vector<std::pair<Event, const char*>> throws;  // stored throws and their receipts
    Event takeout;
    bool held;
    bool sent = false;  // the throws went to the game before they were held
  };
  const auto started = [](std::string id) {
    return delivered(std::string(kind::kTakeout), std::move(id), 1, "g-7", kTurn,
                     Json{{"engineId", "takeout:started"}, {"event", "started"}});
  };
  const Case cases[] = {
      {"every dart of the visit held", {{throw_event("r:2:1"), "held_context_changed"},
                                        {throw_event("r:2:2"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), true},
      {"the dart in the turn taken in another", {{throw_event("r:2:1", 1, "g-7", Json::array({1, 1, 0, 0})), "applied"},
                                                  {throw_event("r:2:2"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), true},
      {"a dart of the visit in the turn", {{throw_event("r:2:1"), "applied"}, {throw_event("r:2:2"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), false},
      {"a dart of the visit pending in the turn", {{throw_event("r:2:1"), nullptr}, {throw_event("r:2:2"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), false},
      {"another visit's darts taken in the turn", {{throw_event("q:1:1"), "applied"}, {throw_event("r:2:4"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), false},
      {"the started takeout too", {{throw_event("r:2:1"), "held_context_changed"}}, started("takeout:r:2"), true},
      {"a parked round's takeout", {{throw_event("r:2:1"), "held_context_changed"}},
       finished_takeout("takeout:deferred:r:2"), true},
      {"every dart taken", {{throw_event("r:2:1"), "applied"}, {throw_event("r:2:2"), "applied"}},
       finished_takeout("takeout:r:2"), false},
      {"the held dart rebound since", {{throw_event("r:2:1"), "superseded_rebound"}, {throw_event("r:2:1", 2), "applied"}},
       finished_takeout("takeout:r:2"), false},
      {"another visit's dart held", {{throw_event("r:3:1"), "held_context_changed"}, {throw_event("r:22:1"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), false},
      // The game received the visit's darts and never answered: it may hold them in the turn, which
      // the takeout ends, so that the next visit gets a turn of its own.
      {"every dart of the visit received and held unanswered", {{throw_event("r:2:1"), "held_context_changed"},
                                                                {throw_event("r:2:2"), "held_context_changed"}},
       finished_takeout("takeout:r:2"), false, true},
  };
  for (const Case& c : cases) {
    for (const auto& [event, stored_receipt] : c.throws) {
      store(event);
      if (c.sent) sent(event);
      if (stored_receipt == nullptr) continue;  // pending
      exec("UPDATE events SET receipt='" + std::string(stored_receipt) + "' WHERE dart_id='" + event.dart_id +
           "' AND revision=" + std::to_string(event.revision));
    }
    store(c.takeout);
    auto held = hold_on_context_change(journal(), c.takeout, "g-7", kTurn);
    ASSERT_TRUE(held.ok()) << c.name << ": " << held.error().text();
    EXPECT_EQ(*held, c.held) << c.name;
    EXPECT_EQ(receipt(c.takeout), c.held ? "held_context_changed" : "NULL") << c.name;
    exec("DELETE FROM events; DELETE FROM delivery_times; DELETE FROM transport_audit; DELETE FROM round_boundaries");
  }
}

TEST_F(JournalDelivery, AcknowledgementsMatchTheirEventOnly) {
  const Event e = throw_event("d1", 1, "g-7", kTurn, Json{{"engineId", "e1"}});
  const Json ack{{"type", "orv_ack"},
                 {"transportId", "t:d1:1:orv.throw"},
                 {"kind", "orv.throw"},
                 {"engineId", "e1"},
                 {"status", "applied"}};
  struct Case {
    const char* name;
    Json change;  // merged into the message
    std::optional<std::string_view> receipt;
  };
  const Case cases[] = {
      {"applied", Json::object(), "applied"},
      {"accepted", Json{{"status", "accepted"}}, "applied"},
      {"processed", Json{{"status", "processed"}}, "applied"},
      {"scored", Json{{"status", "scored"}}, "applied"},
      {"rejected", Json{{"status", "rejected"}}, "rejected"},
      {"ignored", Json{{"status", "ignored"}}, "rejected"},
      {"duplicate", Json{{"status", "duplicate"}}, "duplicate"},
      {"board_only", Json{{"status", "board_only"}}, "board_only"},
      {"pending status", Json{{"status", "pending"}}, std::nullopt},
      {"status not a string", Json{{"status", 1}}, std::nullopt},
      {"other type", Json{{"type", "orv_nack"}}, std::nullopt},
      {"other transport id", Json{{"transportId", "t:d2:1:orv.throw"}}, std::nullopt},
      {"other kind", Json{{"kind", "orv.takeout"}}, std::nullopt},
      {"other engine id", Json{{"engineId", "e2"}}, std::nullopt},
      {"engine id missing", Json{{"engineId", nullptr}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Json message = ack;
    message.merge_patch(c.change);
    EXPECT_EQ(cloud::ack_receipt(e, message), c.receipt) << c.name;
  }
  // Without an engine id on either side the ids match.
  Event no_engine = throw_event("d1", 1, "g-7", kTurn, Json::object());
  Json message = ack;
  message.erase("engineId");
  EXPECT_EQ(cloud::ack_receipt(no_engine, message), std::optional<std::string_view>("applied"));
  EXPECT_EQ(cloud::ack_receipt(e, Json::array()), std::nullopt);
}

TEST_F(JournalDelivery, AnAcknowledgementBecomesTheReceiptOnce) {
  struct Case {
    std::string_view receipt;
    std::optional<std::string> reason;
  };
  const Case cases[] = {{receipt::kApplied, std::nullopt},
                        {receipt::kRejected, "turn over"},
                        {receipt::kDuplicate, std::nullopt},
                        {receipt::kBoardOnly, "spectator"}};
  int n = 0;
  for (const Case& c : cases) {
    const Event e = throw_event("d" + std::to_string(++n));
    store(e);
    clock_.set_wall_ms(1'700'000'000'000 + n);
    auto applied = apply_ack(journal(), e, c.receipt, c.reason);
    ASSERT_TRUE(applied.ok()) << applied.error().text();
    EXPECT_TRUE(*applied) << c.receipt;
    EXPECT_EQ(receipt(e), c.receipt);
    const std::string row = "(SELECT rowid FROM events WHERE dart_id='" + e.dart_id + "')";
    EXPECT_EQ(count("SELECT ack_ms FROM delivery_times WHERE event_id=" + row),
              1'700'000'000'000 + n);
    EXPECT_EQ(text("SELECT coalesce(reason,'-')||' '||received_ms FROM transport_ack_details WHERE "
                   "event_id=" +
                   row),
              c.reason.value_or("-") + " " + std::to_string(1'700'000'000'000 + n));
    auto again = apply_ack(journal(), e, receipt::kRejected, std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_EQ(receipt(e), c.receipt);
  }
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details"), 4);

  // Changed content, an unknown event, a receipt that is not final, a revision out of range.
  const Event pending = throw_event("p");
  store(pending);
  Event changed = pending;
  changed.payload["data"]["points"] = 19;
  EXPECT_FALSE(*apply_ack(journal(), changed, receipt::kApplied, std::nullopt));
  EXPECT_FALSE(*apply_ack(journal(), throw_event("unknown"), receipt::kApplied, std::nullopt));
  for (std::string_view not_final :
       {receipt::kPending, receipt::kHeldContextChanged, receipt::kLocal}) {
    auto refused = apply_ack(journal(), pending, not_final, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "NON_FINAL_ACK");
  }
  Event too_large = pending;
  too_large.revision = kMaxRevision + 1;
  auto refused = apply_ack(journal(), too_large, receipt::kApplied, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "INVALID_EVENT_REVISION");
  EXPECT_EQ(receipt(pending), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details"), 4);

  auto stored = receipt_of(journal(), pending);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, std::optional<std::string>("pending"));
  EXPECT_EQ(*receipt_of(journal(), throw_event("unknown")), std::nullopt);
}

TEST_F(JournalDelivery, ARejectedTakeoutIsAuditedWithItsReceipt) {
  delivery::TransportContext context;
  context.game_session_id = "g-8";
  context.turn_id = Json::array({1, 1, 2, 0});
  struct Case {
    const char* name;
    Event event;
    std::string_view receipt;
    bool with_context;
    bool audited;
  };
  const Case cases[] = {
      {"rejected takeout", finished_takeout("t1"), receipt::kRejected, true, true},
      {"rejected takeout, no context", finished_takeout("t2"), receipt::kRejected, false, false},
      {"applied takeout", finished_takeout("t3"), receipt::kApplied, true, false},
      {"rejected throw", throw_event("d1"), receipt::kRejected, true, false},
  };
  for (const Case& c : cases) {
    store(c.event);
    auto applied = apply_ack(journal(), c.event, c.receipt, std::nullopt,
                             c.with_context ? &context : nullptr);
    ASSERT_TRUE(applied.ok() && *applied) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE event_key=json_quote('" +
                    c.event.payload["transportId"].get<std::string>() +
                    "') AND reason='takeout_rejected' AND current_game='\"g-8\"' AND "
                    "current_turn='[1,1,2,0]'"),
              c.audited ? 1 : 0)
        << c.name;
  }

  // An audit row that cannot be written takes the receipt back with it.
  exec("CREATE TRIGGER no_audit BEFORE INSERT ON transport_audit BEGIN SELECT RAISE(ABORT,'disk "
       "full'); END");
  const Event takeout = finished_takeout("t4");
  store(takeout);
  auto failed = apply_ack(journal(), takeout, receipt::kRejected, std::nullopt, &context);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(receipt(takeout), "NULL");
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details"), 4);
}

TEST_F(JournalDelivery, EventIsFoundByItsEnvelopesTransportId) {
  const Event applied = throw_event("d1");
  const Event pending = throw_event("d2");
  Event other_owner = throw_event("d3");
  other_owner.owner = "user-7";
  for (const Event& e : {applied, pending, other_owner}) store(e);
  ASSERT_TRUE(*apply_ack(journal(), applied, receipt::kApplied, std::nullopt));
  const auto find = [&](const Event& e) {
    auto found = event_by_transport_id(journal(), kOwner, kBoard, e.payload["transportId"].get<std::string>());
    EXPECT_TRUE(found.ok()) << found.error().text();
    return found.ok() ? *found : std::nullopt;
  };

  auto found = find(applied);
  ASSERT_TRUE(found);
  EXPECT_TRUE(same_content(*found, applied));
  EXPECT_EQ(*receipt_of(journal(), *found), std::optional<std::string>("applied"));
  found = find(pending);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dart_id, "d2");
  // Another owner's event, an unknown id, and a body that is not JSON are not found.
  EXPECT_FALSE(find(other_owner));
  EXPECT_FALSE(*event_by_transport_id(journal(), kOwner, kBoard, "t:unknown"));
  exec("UPDATE events SET body='not json' WHERE dart_id='d2'");
  EXPECT_FALSE(find(pending));
}

TEST_F(JournalDelivery, BoundariesAreReleasedOnceTheContextMovedPast) {
  struct Case {
    const char* name;
    const char* receipt;  // null: pending
    Json game;
    Json turn;
    bool may_throw;
    bool released;
  };
  const Case cases[] = {
      {"same turn", "applied", "g-7", kTurn, true, false},
      {"same turn as text", "applied", "g-7", "[1,1,1,0]", true, false},
      {"next round of the same player", "applied", "g-7", Json::array({1, 1, 2, 0}), false, true},
      {"other player, board may not throw", "applied", "g-7", Json::array({1, 1, 1, 1}), false,
       false},
      {"other player, board may throw", "applied", "g-7", Json::array({1, 1, 1, 1}), true, true},
      {"other game", "duplicate", "g-8", kTurn, false, true},
      {"rejected takeout", "rejected", "g-7", Json::array({1, 1, 2, 0}), false, true},
      {"board_only takeout", "board_only", "g-7", Json::array({1, 1, 2, 0}), false, true},
      {"not yet acknowledged", nullptr, "g-7", Json::array({1, 1, 2, 0}), true, false},
      // A held takeout never reaches the game, whose context so never moves past it.
      {"held", "held_context_changed", "g-7", Json::array({1, 1, 2, 0}), true, true},
      {"held in the same turn", "held_context_changed", "g-7", kTurn, false, true},
  };
  for (const Case& c : cases) {
    const Event takeout = finished_takeout("takeout:1");
    auto stored = record_event_with_round(journal(), takeout, std::nullopt);
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    if (c.receipt != nullptr) exec(std::string("UPDATE events SET receipt='") + c.receipt + "'");
    auto released = release_boundaries(journal(), kOwner, kBoard, c.game, c.turn, c.may_throw);
    ASSERT_TRUE(released.ok()) << c.name << ": " << released.error().text();
    EXPECT_EQ(*released, c.released ? 1 : 0) << c.name;
    EXPECT_EQ(count("SELECT context_ready FROM round_boundaries"), c.released ? 1 : 0) << c.name;
    EXPECT_EQ(*has_waiting_boundary(journal(), kOwner, kBoard), !c.released) << c.name;
    exec("DELETE FROM events; DELETE FROM round_boundaries; DELETE FROM delivery_times");
  }
}

TEST_F(JournalDelivery, ABoundaryWithoutItsEventKeepsWaiting) {
  exec("INSERT INTO round_boundaries(key,owner,board,body) VALUES('k','user-42','board-1','" +
       write_event_body(finished_takeout("gone")) + "')");
  auto released = release_boundaries(journal(), kOwner, kBoard, "g-8", kTurn, true);
  ASSERT_TRUE(released.ok());
  EXPECT_EQ(*released, 0);
  EXPECT_EQ(count("SELECT context_ready FROM round_boundaries"), 0);
}

TEST_F(JournalDelivery, OneReleaseLooksAtTheOldest256Boundaries) {
  RecordRequest many;
  for (int i = 0; i < 300; ++i) {
    Event takeout = finished_takeout("takeout:" + std::to_string(i));
    many.events.push_back(takeout);
  }
  ASSERT_TRUE(record(journal(), many).ok());
  exec("UPDATE events SET receipt='applied'");
  exec(
      "INSERT INTO round_boundaries(key,owner,board,body) SELECT "
      "json_extract(body,'$.payload.transportId'),owner,board,body FROM events ORDER BY rowid");
  auto first = release_boundaries(journal(), kOwner, kBoard, "g-8", kTurn, true);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 256);
  EXPECT_EQ(count("SELECT count(*) FROM round_boundaries WHERE context_ready=0 AND rowid<=256"), 0);
  auto second = release_boundaries(journal(), kOwner, kBoard, "g-8", kTurn, true);
  EXPECT_EQ(*second, 44);
}

// After a restart the game-state proof lists the darts the game holds in the turn. A throw the
// restart gave up becomes the game's only where the proof shows that very throw: its segment at
// its number, a number no other dart of the turn holds (accepted, or on its way: another visit's
// dart of the same field at the same number is what the game may show), and no other given-up
// throw alike.
TEST_F(JournalDelivery, TheGameStateProofMarksOnlyTheGivenUpThrowsItShows) {
  struct Dart {
    std::string id;
    int number;
    std::string segment;
  };
  struct Case {
    const char* name;
    std::vector<Dart> given_up;
    std::vector<Dart> accepted;
    Json shown;
    std::vector<std::string> want;  // receipts of the given-up darts
    std::vector<Dart> on_its_way = {};  // darts of the turn sent again and not answered yet
  };
  const std::vector<Case> cases = {
      {"shown at their numbers", {{"a", 1, "S1"}, {"b", 2, "S20"}}, {}, {"S1", "S20"}, {"applied", "applied"}},
      {"another dart at its number", {{"b", 2, "S20"}}, {{"a", 1, "S1"}}, {"S1", "T5"}, {"discarded_on_restart"}},
      {"its number held by an accepted throw",
       {{"b", 2, "S20"}},
       {{"a", 1, "S1"}, {"c", 2, "S20"}},
       {"S1", "S20"},
       {"discarded_on_restart"}},
      {"beyond the darts shown", {{"c", 3, "D1"}}, {{"a", 1, "S1"}}, {"S1"}, {"discarded_on_restart"}},
      {"two alike at one number",
       {{"b", 2, "S20"}, {"b2", 2, "S20"}},
       {{"a", 1, "S1"}},
       {"S1", "S20"},
       {"discarded_on_restart", "discarded_on_restart"}},
      {"a dart the game shows without its segment", {{"a", 1, "S1"}}, {}, {1}, {"discarded_on_restart"}},
      {"another visit's dart alike on its way at its number",
       {{"b", 2, "S20"}},
       {{"a", 1, "S1"}},
       {"S1", "S20"},
       {"discarded_on_restart"},
       {{"other:1", 2, "S20"}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const Json turn = Json::array({1, 1, static_cast<int>(k) + 1, 0});
    const auto dart = [&](const Dart& d) {
      return throw_event(std::to_string(k) + ":" + d.id, 1, "g-7", turn,
                         Json{{"engineId", d.id}, {"dartNumber", d.number}, {"segment", d.segment}});
    };
    for (const Dart& d : c.given_up) store(dart(d));
    ASSERT_TRUE(recover_after_restart(journal()).ok());
    for (const Dart& d : c.accepted) {
      store(dart(d));
      exec("UPDATE events SET receipt='applied' WHERE dart_id='" + dart(d).dart_id + "'");
    }
    for (const Dart& d : c.on_its_way) store(dart(d));
    auto marked = apply_game_darts_after_restart(journal(), kOwner, kBoard, "g-7", turn, c.shown);
    ASSERT_TRUE(marked.ok()) << marked.error().full();
    std::vector<std::string> got;
    for (const Dart& d : c.given_up) got.push_back(receipt(dart(d)));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(*marked, std::count(c.want.begin(), c.want.end(), "applied"));
  }
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details WHERE reason='GAME_STATE_PROOF'"), 2);
}

// A correction of a dart the game took was on its way at the restart: the game took it when the
// proof shows the corrected field at the dart's number; where it still shows the old one, the
// correction stays given up and goes again after the proof.
TEST_F(JournalDelivery, TheGameStateProofTellsWhetherTheGameTookAGivenUpCorrection) {
  for (const char* shown : {"S5", "S1"}) {
    SCOPED_TRACE(shown);
    const Json turn = Json::array({1, 2, std::string(shown) == "S5" ? 1 : 2, 0});
    const std::string id = std::string("c") + shown + ":1";
    store(throw_event(id, 1, "g-7", turn, Json{{"engineId", id}, {"dartNumber", 1}, {"segment", "S1"}}));
    Event correction = throw_event(id, 2, "g-7", turn, Json{{"engineId", id}, {"dartNumber", 1}, {"segment", "S5"}});
    correction.kind = std::string(kind::kCorrection);
    store(correction);
    exec("UPDATE events SET receipt='applied' WHERE dart_id='" + id + "' AND revision=1");
    ASSERT_TRUE(recover_after_restart(journal()).ok());
    EXPECT_TRUE(*has_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn));
    auto marked = apply_game_darts_after_restart(journal(), kOwner, kBoard, "g-7", turn, Json::array({shown}));
    ASSERT_TRUE(marked.ok()) << marked.error().full();
    const bool taken = std::string(shown) == "S5";
    EXPECT_EQ(*marked, taken ? 1 : 0);
    EXPECT_EQ(receipt(correction), taken ? "applied" : "discarded_on_restart");
  }
}

// After the proof: the given-up darts of the game's current turn that it does not hold go into
// the turn again, numbered after the darts it holds, in the order thrown; where the number is
// the one they had (and for a correction of a dart the game took) they go as they were, under
// their transport id. Nothing else is sent, and nothing twice.
TEST_F(JournalDelivery, GivenUpDartsTheGameDoesNotHoldGoIntoTheirTurnAgain) {
  const Json turn = Json::array({1, 1, 4, 0});
  const auto dart = [&](const std::string& id, std::uint64_t revision, int number, const char* segment,
                        const Json& in_turn) {
    Event e = throw_event(id, revision, "g-7", in_turn, Json{{"engineId", id}, {"dartNumber", number}, {"segment", segment}});
    if (revision > 1) e.kind = std::string(kind::kCorrection);
    return e;
  };
  store(dart("v:1", 1, 1, "T20", turn));               // the game took it
  store(dart("v:1", 2, 1, "T19", turn));               // its correction was on its way
  store(dart("v:2", 1, 2, "S2", turn));                // on its way
  store(dart("v:3", 1, 3, "S3", turn));                // not sent yet
  store(dart("w:1", 1, 1, "D1", Json::array({1, 1, 3, 0})));  // another turn
  exec("UPDATE events SET receipt='applied' WHERE dart_id='v:1' AND revision=1");
  ASSERT_TRUE(recover_after_restart(journal()).ok());

  auto resent = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 1);
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  EXPECT_EQ(*resent, 3);
  EXPECT_EQ(texts("SELECT dart_id||' '||revision||' '||kind||' '||coalesce(receipt,'pending')||' '||"
                  "json_extract(body,'$.payload.data.dartNumber')||' '||json_extract(body,'$.payload.turnId') "
                  "FROM events ORDER BY rowid"),
            (std::vector<std::string>{
                "v:1 1 orv.throw applied 1 [1,1,4,0]",
                "v:1 2 orv.throw.correction pending 1 [1,1,4,0]",
                "v:2 1 orv.throw pending 2 [1,1,4,0]",
                "v:3 1 orv.throw pending 3 [1,1,4,0]",
                "w:1 1 orv.throw discarded_on_restart 1 [1,1,3,0]",
            }));
  EXPECT_FALSE(*has_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn));
  auto again = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
}

// The game holds two darts of the turn already (one of them taken by another run): the dart
// given up as dart 2 goes as the third, a new revision; its given-up revisions are superseded.
TEST_F(JournalDelivery, AGivenUpDartIsNumberedAfterTheDartsTheTurnHolds) {
  const Json turn = Json::array({1, 1, 5, 0});
  store(throw_event("v:3", 1, "g-7", turn, Json{{"dartNumber", 2}, {"segment", "S3"}}));
  Event corrected = throw_event("v:3", 2, "g-7", turn, Json{{"dartNumber", 2}, {"segment", "S7"}});
  corrected.kind = std::string(kind::kCorrection);
  store(corrected);
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  auto resent = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 2);
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  EXPECT_EQ(*resent, 1);
  EXPECT_EQ(texts("SELECT revision||' '||kind||' '||coalesce(receipt,'pending')||' '||"
                  "json_extract(body,'$.payload.data.dartNumber')||' '||json_extract(body,'$.payload.data.segment') "
                  "FROM events ORDER BY rowid"),
            (std::vector<std::string>{"1 orv.throw superseded_rebound 2 S3", "2 orv.throw.correction superseded_rebound 2 S7",
                                      "3 orv.throw pending 3 S7"}));
}

// The same dart given up as dart 2 after the previous run had sent it: the game may hold that
// copy and answer it yet, so the station sends no second copy under another number by itself. It
// goes to the review with an audit row instead; the user's word sends it again.
TEST_F(JournalDelivery, AGivenUpDartTheGameReceivedIsNeverSentAgainUnderAnotherNumber) {
  const Json turn = Json::array({1, 1, 5, 0});
  const Event dart = throw_event("v:3", 1, "g-7", turn, Json{{"dartNumber", 2}, {"segment", "S3"}});
  store(dart);
  sent(dart);
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  auto resent = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 2);
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  EXPECT_EQ(*resent, 0);
  EXPECT_EQ(texts("SELECT revision||' '||coalesce(receipt,'pending')||' '||"
                  "json_extract(body,'$.payload.data.dartNumber') FROM events ORDER BY rowid"),
            (std::vector<std::string>{"1 held_context_changed 2"}));
  EXPECT_EQ(texts("SELECT reason FROM transport_audit"), (std::vector<std::string>{"held_context_changed"}));
  // Where its number stays, the same copy goes again under its transport id.
  const Json next = Json::array({1, 1, 6, 0});
  const Event kept = throw_event("w:1", 1, "g-7", next, Json{{"dartNumber", 1}, {"segment", "S5"}});
  store(kept);
  sent(kept);
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  auto again = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", next, 0);
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(*receipt_of(journal(), kept), "pending");
}

// Whichever revision of a dart went out, the game may hold that copy: the throw went out, its
// correction was given up with it before it was sent, and the dart does not go under another
// number either. A throw the game refused is no copy it holds: that dart goes as a new revision.
TEST_F(JournalDelivery, AGivenUpDartOfWhichARevisionWentOutIsNeverSentAgainUnderAnotherNumber) {
  struct Case {
    const char* name;
    const char* throw_receipt;  // the throw's receipt once it went out; none: no answer
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the throw went out", nullptr, {"1 orv.throw discarded_on_restart 2", "2 orv.throw.correction held_context_changed 2"}},
      {"the game refused the throw",
       "rejected",
       {"1 orv.throw rejected 2", "2 orv.throw.correction superseded_rebound 2", "3 orv.throw pending 3"}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const Json turn = Json::array({1, 1, 5, static_cast<int>(k)});
    const std::string id = "u:" + std::to_string(k);
    const Event thrown = throw_event(id, 1, "g-7", turn, Json{{"dartNumber", 2}, {"segment", "S3"}});
    store(thrown);
    sent(thrown);
    if (c.throw_receipt) exec("UPDATE events SET receipt='" + std::string(c.throw_receipt) + "' WHERE dart_id='" + id + "'");
    Event corrected = throw_event(id, 2, "g-7", turn, Json{{"dartNumber", 2}, {"segment", "S7"}});
    corrected.kind = std::string(kind::kCorrection);
    store(corrected);
    ASSERT_TRUE(recover_after_restart(journal()).ok());
    // The game holds two darts the station does not know of: the dart would be its third.
    auto resent = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 2);
    ASSERT_TRUE(resent.ok()) << resent.error().full();
    EXPECT_EQ(*resent, c.throw_receipt ? 1 : 0);
    EXPECT_EQ(texts("SELECT revision||' '||kind||' '||coalesce(receipt,'pending')||' '||"
                    "json_extract(body,'$.payload.data.dartNumber') FROM events WHERE dart_id='" + id +
                    "' ORDER BY revision"),
              c.want);
  }
}

// The game's context shows the turn still open: the given-up darts that can go as they were go
// again at once, without the game-state proof: each whose number stays by the darts the station
// knows in the turn, sent or not (a game that holds the copy answers it as a duplicate, one that
// does not applies it in its turn), and a correction of a dart the game took. A dart whose number
// cannot stay waits for the proof, which alone says where it goes (here to the review: the game
// received it), and the turn holds given-up darts until then.
TEST_F(JournalDelivery, GivenUpDartsThatCanGoAsTheyWereGoAgainWithoutTheProof) {
  const Json open = Json::array({1, 1, 8, 0});
  const Json other = Json::array({1, 1, 9, 0});
  const auto dart = [&](const std::string& id, std::uint64_t revision, int number, const char* segment,
                        const Json& turn) {
    Event e = throw_event(id, revision, "g-7", turn, Json{{"engineId", id}, {"dartNumber", number}, {"segment", segment}});
    if (revision > 1) e.kind = std::string(kind::kCorrection);
    return e;
  };
  store(dart("v:1:1", 1, 1, "T20", open));  // the game took it
  store(dart("v:1:1", 2, 1, "T19", open));  // its correction was on its way
  store(dart("v:1:2", 1, 2, "S2", open));   // received, not answered
  sent(dart("v:1:2", 1, 2, "S2", open));
  store(dart("v:1:3", 1, 3, "S3", open));   // not sent yet
  exec("UPDATE events SET receipt='applied' WHERE dart_id='v:1:1' AND revision=1");
  // In the other turn a later run's dart at the game carries dart 2's number.
  store(dart("x:1:1", 1, 1, "S1", other));
  sent(dart("x:1:1", 1, 1, "S1", other));
  store(dart("x:1:2", 1, 2, "S20", other));
  sent(dart("x:1:2", 1, 2, "S20", other));
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  store(dart("y:1:1", 1, 2, "T5", other));
  exec("UPDATE events SET receipt='applied' WHERE dart_id='y:1:1'");

  auto resumed = resume_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", open);
  ASSERT_TRUE(resumed.ok()) << resumed.error().full();
  EXPECT_EQ(*resumed, 3);
  auto waiting = resume_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", other);
  ASSERT_TRUE(waiting.ok()) << waiting.error().full();
  EXPECT_EQ(*waiting, 1);
  const std::string rows =
      "SELECT dart_id||' '||revision||' '||coalesce(receipt,'pending')||' '||"
      "json_extract(body,'$.payload.data.dartNumber') FROM events ORDER BY rowid";
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"v:1:1 1 applied 1", "v:1:1 2 pending 1", "v:1:2 1 pending 2",
                                                   "v:1:3 1 pending 3", "x:1:1 1 pending 1",
                                                   "x:1:2 1 discarded_on_restart 2", "y:1:1 1 applied 2"}));
  EXPECT_FALSE(*has_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", open));
  EXPECT_TRUE(*has_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", other));
  EXPECT_EQ(*resume_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", other), 0);
  EXPECT_EQ(audit_rows(), 0);

  auto proven = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", other, 2);
  ASSERT_TRUE(proven.ok()) << proven.error().full();
  EXPECT_EQ(*proven, 0);
  EXPECT_EQ(texts("SELECT coalesce(receipt,'pending') FROM events WHERE dart_id='x:1:2'"),
            std::vector<std::string>{"held_context_changed"});
  EXPECT_FALSE(*has_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", other));
}

// A clock that runs a hook once, at its first wall-clock reading after the hook was set.
class HookedClock : public core::Clock {
 public:
  core::SteadyTime now() const override { return base_.now(); }
  std::int64_t wall_ms() const override {
    if (std::function<void()> hook = std::exchange(hook_, nullptr)) hook();
    return base_.wall_ms();
  }
  void set_hook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  core::ManualClock base_;
  mutable std::function<void()> hook_;
};

// The service sends a turn's given-up darts again as they were while the board socket decides
// them after the game-state proof, each on a connection of its own. The proof's resend reads and
// writes in one transaction, so the service's send cannot come between what it read and what it
// writes: a dart never goes both as it was and under the number the proof gives it. Here the
// service's send comes just when the resend builds the dart's new revision (its clock reading).
TEST_F(JournalDelivery, TheResendAfterTheProofAndTheSendAsTheyWereNeverBothSendADart) {
  const Json turn = Json::array({1, 1, 9, 0});
  store(throw_event("v:1:1", 1, "g-7", turn, Json{{"dartNumber", 1}, {"segment", "T20"}}));
  exec("UPDATE events SET receipt='applied' WHERE dart_id='v:1:1'");
  store(throw_event("v:1:2", 1, "g-7", turn, Json{{"dartNumber", 2}, {"segment", "S2"}}));  // never sent
  ASSERT_TRUE(recover_after_restart(journal()).ok());

  HookedClock hooked;
  auto socket_side = open(path_, hooked);
  ASSERT_TRUE(socket_side.ok()) << socket_side.error().full();
  std::optional<Result<std::int64_t>> service_send;
  hooked.set_hook([&] { service_send = resume_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn); });
  // The game holds a dart the station does not know of: after the proof dart 2 is the third.
  auto resent = resend_given_up_turn_darts(*socket_side, kOwner, kBoard, "g-7", turn, 2);
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  ASSERT_TRUE(service_send.has_value()) << "the service's send came while the resend ran";
  EXPECT_EQ(texts("SELECT revision||' '||coalesce(receipt,'pending')||' '||json_extract(body,'$.payload.data.dartNumber') "
                  "FROM events WHERE dart_id='v:1:2' ORDER BY revision"),
            (std::vector<std::string>{"1 superseded_rebound 2", "2 pending 3"}));
  // The service's send, done again now, finds nothing to send.
  EXPECT_EQ(*resume_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn), 0);
}

// The game answers a copy that is no longer in flight: whatever the station or the user decided
// for it meanwhile, an acceptance is the game's word and becomes its receipt; a refusal changes
// a copy the station replaced or gave up into nothing (the game holds nothing of it either way)
// and is kept as its detail. Every answer of a copy held, given up or decided on has its
// 'late_answer' audit row, the refusal of a held copy too; a copy the user discarded that the
// game counts has one 'discard_counted' besides. A copy never sent is not the answer's; an answer
// recorded stays.
TEST_F(JournalDelivery, EveryAnswerTheGameGivesForACopyItReceivedIsRecorded) {
  struct Case {
    const char* was;  // the copy's receipt before the answer; "pending" for none
    bool sent;
    const char* answer;
    bool recorded;
    const char* receipt;
    std::int64_t late_audits;  // 'late_answer' and 'discard_counted' rows
  };
  const Case cases[] = {
      {"held_context_changed", true, "applied", true, "applied", 1},
      {"discarded_on_restart", true, "duplicate", true, "duplicate", 1},
      {"pending", true, "applied", true, "applied", 0},
      {"superseded_rebound", true, "applied", true, "applied", 1},
      {"discarded_by_user", true, "board_only", true, "board_only", 1},
      {"discarded_by_user", true, "applied", true, "applied", 2},
      {"discarded_by_user", true, "duplicate", true, "duplicate", 2},
      {"expired", true, "applied", true, "applied", 1},
      {"held_context_changed", true, "rejected", true, "rejected", 1},
      {"discarded_on_restart", true, "rejected", true, "rejected", 1},
      {"pending", true, "rejected", true, "rejected", 0},
      {"superseded_rebound", true, "rejected", true, "superseded_rebound", 1},
      {"discarded_by_user", true, "rejected", true, "discarded_by_user", 1},
      {"discarded_by_user", false, "applied", false, "discarded_by_user", 0},
      {"applied", true, "rejected", false, "applied", 0},
      {"rejected", true, "applied", false, "rejected", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.was) + " " + c.answer);
    const Event copy = throw_event("late:" + std::to_string(++n), 1, "g-7", kTurn, Json{{"dartNumber", 1}, {"segment", "S2"}});
    store(copy);
    if (c.sent) sent(copy);
    if (std::string(c.was) != "pending") {
      exec("UPDATE events SET receipt='" + std::string(c.was) + "' WHERE dart_id='" + copy.dart_id + "'");
    }
    const std::int64_t audits = audit_rows();
    auto recorded = apply_late_ack(journal(), copy, c.answer, std::string("late"), delivery::TransportContext{});
    ASSERT_TRUE(recorded.ok()) << recorded.error().full();
    EXPECT_EQ(*recorded, c.recorded);
    EXPECT_EQ(*receipt_of(journal(), copy), c.receipt);
    EXPECT_EQ(audit_rows() - audits, c.late_audits);
    const std::string key = json_text(delivery::envelope_member(copy.payload, "transportId"));
    EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='late_answer' AND event_key='" + key + "'"),
              std::min<std::int64_t>(c.late_audits, 1));
    EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details d JOIN events e ON e.rowid=d.event_id WHERE "
                    "e.dart_id='" + copy.dart_id + "' AND d.reason='late'"),
              c.recorded ? 1 : 0);
  }
}

// The user sent a dart the game had received without answering as a second copy; the game then
// answers the first copy after all. A second copy that has not gone out yet is the station's to
// stop: it is superseded, and the game holds the dart once. One that went out already may be
// taken too: the game then holds the dart twice, both copies are recorded as the game's, and the
// dart is named until the user takes note.
TEST_F(JournalDelivery, ALateAnswerStopsAnUnsentSecondCopyAndNamesADartTheGameHoldsTwice) {
  const Json first_turn = Json::array({1, 1, 2, 0});
  const Json later_turn = Json::array({1, 1, 9, 0});
  for (bool second_went_out : {false, true}) {
    SCOPED_TRACE(second_went_out ? "second copy sent" : "second copy not sent");
    const std::string id = second_went_out ? "r:2:2" : "r:1:2";
    const Event first = throw_event(id, 1, "g-7", first_turn, Json{{"dartNumber", 2}, {"segment", "S2"}});
    const Event second = throw_event(id, 2, "g-7", later_turn, Json{{"dartNumber", 1}, {"segment", "S2"}});
    store(first);
    sent(first);
    exec("UPDATE events SET receipt='superseded_rebound' WHERE dart_id='" + id + "' AND revision=1");
    store(second);
    if (second_went_out) sent(second);

    ASSERT_TRUE(*apply_late_ack(journal(), first, "applied", std::nullopt, delivery::TransportContext{}));
    EXPECT_EQ(*receipt_of(journal(), first), "applied");
    if (!second_went_out) {
      EXPECT_EQ(*receipt_of(journal(), second), "superseded_rebound");
      auto batch = next_pending_batch(journal(), kOwner, kBoard);
      ASSERT_TRUE(batch.ok());
      EXPECT_TRUE(batch->empty());
      auto doubled = doubled_darts(journal(), kOwner, kBoard);
      ASSERT_TRUE(doubled.ok());
      EXPECT_TRUE(doubled->empty());
      continue;
    }
    EXPECT_EQ(*receipt_of(journal(), second), "pending");
    ASSERT_TRUE(*apply_ack(journal(), second, "applied", std::nullopt));
    auto doubled = doubled_darts(journal(), kOwner, kBoard);
    ASSERT_TRUE(doubled.ok()) << doubled.error().full();
    ASSERT_EQ(doubled->size(), 1u);
    EXPECT_EQ(doubled_dart_json(doubled->front()),
              Json::parse(R"({"dart_id":"r:2:2","field":"S2","copies":[)"
                          R"({"transport_id":")" + core::json::text_or(delivery::envelope_member(first.payload, "transportId")) +
                          R"(","game":"g-7","turn":[1,1,2,0],"dart_number":2},)"
                          R"({"transport_id":")" + core::json::text_or(delivery::envelope_member(second.payload, "transportId")) +
                          R"(","game":"g-7","turn":[1,1,9,0],"dart_number":1}]})"));
    // Named until the user takes note; a second note changes nothing.
    auto confirmed = confirm_doubled_dart(journal(), kOwner, kBoard, id, delivery::TransportContext{});
    ASSERT_TRUE(confirmed.ok() && *confirmed);
    EXPECT_TRUE(doubled_darts(journal(), kOwner, kBoard)->empty());
    EXPECT_FALSE(*confirm_doubled_dart(journal(), kOwner, kBoard, id, delivery::TransportContext{}));
    EXPECT_EQ(*receipt_of(journal(), first), "applied");
    EXPECT_EQ(*receipt_of(journal(), second), "applied");
  }
}

// The user discarded copies the game had received; the game then answers them late. A throw or
// correction it counts ('applied', 'duplicate') is named with its field and where it counts until
// the user takes note, newest first; one it shows on the board only or refuses is not, nor a copy
// it counts that the user had not discarded.
TEST_F(JournalDelivery, ADiscardedCopyTheGameCountsIsNamedUntilTheUserTakesNote) {
  struct Case {
    const char* kind;
    const char* was;
    const char* answer;
    bool named;
  };
  const Case cases[] = {
      {"orv.throw", "discarded_by_user", "applied", true},
      {"orv.throw.correction", "discarded_by_user", "duplicate", true},
      {"orv.throw", "discarded_by_user", "board_only", false},
      {"orv.throw", "discarded_by_user", "rejected", false},
      {"orv.throw", "superseded_rebound", "applied", false},
      {"orv.throw", "held_context_changed", "applied", false},
  };
  std::vector<std::string> named;
  std::vector<Event> copies;
  int n = 0;
  for (const Case& c : cases) {
    const std::string dart = "d:" + std::to_string(++n);
    const Event copy = delivered(c.kind, dart, 1, "g-7", Json::array({1, 1, 4, 0}),
                                 Json{{"dartNumber", n}, {"segment", "S" + std::to_string(n)}});
    store(copy);
    sent(copy);
    exec("UPDATE events SET receipt='" + std::string(c.was) + "' WHERE dart_id='" + dart + "'");
    ASSERT_TRUE(*apply_late_ack(journal(), copy, c.answer, std::nullopt, delivery::TransportContext{})) << dart;
    if (c.named) named.insert(named.begin(), dart);
    copies.push_back(copy);
  }
  auto counted = counted_discards(journal(), kOwner, kBoard);
  ASSERT_TRUE(counted.ok()) << counted.error().full();
  std::vector<std::string> listed;
  for (const CountedDiscard& d : *counted) listed.push_back(d.dart_id);
  EXPECT_EQ(listed, named);
  EXPECT_EQ(counted_discard_json(counted->back()),
            Json::parse(R"({"dart_id":"d:1","field":"S1","transport_id":"t:d:1:1:orv.throw","game":"g-7",)"
                        R"("turn":[1,1,4,0],"dart_number":1})"));

  // Noted, the copy is named no more; a second note, or one of a copy never named, changes nothing.
  auto noted = confirm_counted_discard(journal(), kOwner, kBoard, "t:d:1:1:orv.throw", delivery::TransportContext{});
  ASSERT_TRUE(noted.ok() && *noted);
  EXPECT_FALSE(*confirm_counted_discard(journal(), kOwner, kBoard, "t:d:1:1:orv.throw", delivery::TransportContext{}));
  EXPECT_FALSE(*confirm_counted_discard(journal(), kOwner, kBoard, "t:d:3:1:orv.throw", delivery::TransportContext{}));
  auto left = counted_discards(journal(), kOwner, kBoard);
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().dart_id, "d:2");
  EXPECT_EQ(*receipt_of(journal(), copies.front()), "applied");
}

// Dart 2 was lost on its way while dart 3 went through: the game holds darts 1 and 3. Dart 2 goes
// again as dart 2, under its transport id: numbered after the two darts the game holds, the turn
// would hold two darts 3.
TEST_F(JournalDelivery, AGivenUpDartKeepsItsNumberWhereTheGameHoldsNoDartWithIt) {
  const Json turn = Json::array({1, 1, 6, 0});
  for (int n : {1, 2, 3}) {
    store(throw_event("v:" + std::to_string(n), 1, "g-7", turn,
                      Json{{"engineId", "v:" + std::to_string(n)}, {"dartNumber", n}, {"segment", "S" + std::to_string(n)}}));
  }
  exec("UPDATE events SET receipt='applied' WHERE dart_id IN ('v:1','v:3')");
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  auto resent = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 2);
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  EXPECT_EQ(*resent, 1);
  EXPECT_EQ(texts("SELECT dart_id||' '||revision||' '||coalesce(receipt,'pending')||' '||"
                  "json_extract(body,'$.payload.data.dartNumber') FROM events ORDER BY rowid"),
            (std::vector<std::string>{"v:1 1 applied 1", "v:2 1 pending 2", "v:3 1 applied 3"}));
}

// Two kills in one turn: the game took dart 1 and left dart 2 unanswered; the next run's visit went
// on in the board with dart 3, also unanswered. After the second restart the proof shows dart 1:
// dart 2 goes again as dart 2, ahead of the later visit's dart thrown after it, which stays 3.
TEST_F(JournalDelivery, AGivenUpDartIsNotNumberedAfterALaterVisitsDarts) {
  const Json turn = Json::array({1, 1, 7, 0});
  const auto dart = [&](const std::string& id, int number, const char* segment) {
    return throw_event(id, 1, "g-7", turn, Json{{"engineId", id}, {"dartNumber", number}, {"segment", segment}});
  };
  store(dart("a:1:1", 1, "T20"));
  sent(dart("a:1:1", 1, "T20"));
  exec("UPDATE events SET receipt='applied' WHERE dart_id='a:1:1'");
  store(dart("a:1:2", 2, "S2"));
  sent(dart("a:1:2", 2, "S2"));
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  store(dart("b:1:1", 3, "S13"));
  sent(dart("b:1:1", 3, "S13"));
  ASSERT_TRUE(recover_after_restart(journal()).ok());

  auto resent = resend_given_up_turn_darts(journal(), kOwner, kBoard, "g-7", turn, 1);
  ASSERT_TRUE(resent.ok()) << resent.error().full();
  EXPECT_EQ(*resent, 2);
  EXPECT_EQ(texts("SELECT dart_id||' '||revision||' '||coalesce(receipt,'pending')||' '||"
                  "json_extract(body,'$.payload.data.dartNumber') FROM events WHERE kind='orv.throw' ORDER BY rowid"),
            (std::vector<std::string>{"a:1:1 1 applied 1", "a:1:2 1 pending 2", "b:1:1 1 pending 3"}));
}

// The game's context is another turn: a given-up dart of a turn it left goes to the review with
// an audit row, unless the game's own answer said it took it, or it waited longer than deliveries
// are kept. What the game took after the dart in its turn says nothing of the dart (the game may
// have left it unanswered, or it is what this run sent after giving it up), so that dart goes to
// the review too, never left given up without a word. A given-up correction of a dart the
// game took goes again in its game.
TEST_F(JournalDelivery, GivenUpDartsOfATurnTheGameLeftWaitForTheReview) {
  const Json left = Json::array({1, 1, 2, 0});
  const Json current = Json::array({1, 1, 3, 0});
  const auto dart = [&](const std::string& id, const Json& turn) {
    return throw_event(id, 1, "g-7", turn, Json{{"dartNumber", 1}, {"segment", "S1"}});
  };
  store(dart("held:1", left));
  store(dart("before-takeout:1", Json::array({1, 1, 1, 0})));  // the game took the takeout after it
  store(finished_takeout("takeout:before-takeout", "g-7", Json::array({1, 1, 1, 0})));
  store(dart("current:1", current));                            // the game's own turn: the proof's
  store(dart("old:1", Json::array({1, 1, 0, 0})));              // queued long ago
  exec("UPDATE delivery_times SET queued_ms=1000 WHERE event_id=(SELECT rowid FROM events WHERE dart_id='old:1')");
  store(dart("answered:1", left));                              // its answer came after the restart
  store(dart("corrected:1", left));                             // the game took it; its correction was on its way
  Event correction = throw_event("corrected:1", 2, "g-7", left, Json{{"dartNumber", 1}, {"segment", "S5"}});
  correction.kind = std::string(kind::kCorrection);
  store(correction);
  exec("UPDATE events SET receipt='applied' WHERE dart_id='corrected:1' AND revision=1");
  ASSERT_TRUE(recover_after_restart(journal()).ok());
  exec("UPDATE events SET receipt='applied' WHERE dart_id IN ('takeout:before-takeout','answered:1')");

  auto held = hold_given_up_darts_of_left_turns(journal(), kOwner, kBoard, "g-7", current, 2000);
  ASSERT_TRUE(held.ok()) << held.error().full();
  EXPECT_EQ(*held, 2);
  EXPECT_EQ(texts("SELECT dart_id||' '||revision||' '||coalesce(receipt,'pending') FROM events WHERE kind LIKE "
                  "'orv.throw%' ORDER BY rowid"),
            (std::vector<std::string>{"held:1 1 held_context_changed", "before-takeout:1 1 held_context_changed",
                                      "current:1 1 discarded_on_restart", "old:1 1 discarded_on_restart",
                                      "answered:1 1 applied", "corrected:1 1 applied", "corrected:1 2 pending"}));
  EXPECT_EQ(count("SELECT count(*) FROM transport_audit WHERE reason='held_context_changed'"), 2);
  auto again = hold_given_up_darts_of_left_turns(journal(), kOwner, kBoard, "g-7", current, 2000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  // In another game the correction waits for the review as well.
  exec("UPDATE events SET receipt='discarded_on_restart' WHERE dart_id='corrected:1' AND revision=2");
  auto other_game = hold_given_up_darts_of_left_turns(journal(), kOwner, kBoard, "g-8", current, 2000);
  ASSERT_TRUE(other_game.ok());
  EXPECT_EQ(*other_game, 2);
  EXPECT_EQ(texts("SELECT coalesce(receipt,'pending') FROM events WHERE dart_id='corrected:1' AND revision=2"),
            std::vector<std::string>{"held_context_changed"});
}

}  // namespace
}  // namespace orv::journal::testing
