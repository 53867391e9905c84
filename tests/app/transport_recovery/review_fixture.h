// A journal with the cloud state of a signed-in board whose game context and game-state proof
// are fresh, and builders of the visits a review sees: darts of run "run-1" bound to game "g-7",
// held, rejected, sent or acknowledged as a test needs them.
#pragma once

#include <string>

#include "delivery/cloud_state.h"
#include "journal/delivery.h"
#include "journal/late_answer.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"

namespace orv::transport_recovery::testing {

using journal::Event;
using journal::testing::kBoard;
using journal::testing::kOwner;

inline const Json kGame = "g-7";
inline Json current_turn() { return Json::array({1, 1, 2, 0}); }

class ReviewJournal : public journal::testing::JournalFile {
 protected:
  // Fresh for sending, with a proof of the own turn and no darts counted yet.
  delivery::CloudState state() {
    delivery::CloudState s;
    s.owner = kOwner;
    s.board_id = kBoard;
    s.authenticated = true;
    s.connected = true;
    s.auth_pending = false;
    s.game_session_id = kGame;
    s.turn_id = current_turn();
    s.context_received_at = clock_.now();
    delivery::GameProof proof;
    proof.player_id = kOwner;
    proof.requested_at = clock_.now();
    proof.game = kGame;
    proof.turn = current_turn();
    proof.own_turn = true;
    s.accepted_proof = proof;
    return s;
  }

  // A throw (or correction) of `dart_id` bound to `game` and `turn`.
  Event dart(const std::string& dart_id, std::uint64_t revision = 1, Json game = kGame,
             Json turn = Json::array({1, 1, 1, 0}), std::string kind = "orv.throw") {
    return journal::testing::delivered(
        std::move(kind), dart_id, revision, game, turn,
        Json{{"engineId", dart_id + "#" + std::to_string(revision)}, {"points", 20}, {"segment", "S20"}});
  }
  Event correction(const std::string& dart_id, std::uint64_t revision, Json game = kGame,
                   Json turn = Json::array({1, 1, 1, 0})) {
    return dart(dart_id, revision, std::move(game), std::move(turn), "orv.throw.correction");
  }
  Event takeout(const std::string& id, bool finished, Json game = kGame,
                Json turn = Json::array({1, 1, 1, 0})) {
    return journal::testing::delivered(
        "orv.takeout", id, finished ? 2 : 1, game, turn,
        Json{{"engineId", id + (finished ? ":finished" : ":started")},
             {"event", finished ? "finished" : "started"},
             {"status", finished ? "Throw" : "Takeout"},
             {"takeoutId", id}});
  }

  const Event& store(const Event& e) {
    journal::RecordRequest request;
    request.events.push_back(e);
    if (e.kind == "orv.takeout" && e.payload["data"]["event"] == "finished") request.boundary = e;
    auto stored = journal::record(journal(), request);
    EXPECT_TRUE(stored.ok()) << stored.error().text();
    return e;
  }
  // Stored and held back on a context change.
  const Event& held(const Event& e) {
    store(e);
    set_receipt(e, "held_context_changed");
    return e;
  }
  // Stored, sent and rejected by the cloud with that reason.
  const Event& rejected(const Event& e, std::optional<std::string> reason = std::nullopt) {
    store(e);
    sent(e);
    auto acked = journal::apply_ack(journal(), e, "rejected", reason);
    EXPECT_TRUE(acked.ok() && *acked);
    return e;
  }
  const Event& applied(const Event& e) {
    store(e);
    sent(e);
    auto acked = journal::apply_ack(journal(), e, "applied", std::nullopt);
    EXPECT_TRUE(acked.ok() && *acked);
    return e;
  }
  void sent(const Event& e) {
    auto marked = journal::mark_sent(journal(), e);
    EXPECT_TRUE(marked.ok() && *marked);
  }
  void set_receipt(const Event& e, const std::string& receipt) {
    auto stmt = journal().db().prepare(
        "UPDATE events SET receipt=?7 WHERE owner=?1 AND board=?2 AND session=?3 AND dart_id=?4 "
        "AND revision=?5 AND kind=?6");
    journal::detail::bind_identity(*stmt, e);
    stmt->bind(7, receipt);
    ASSERT_TRUE(stmt->run().ok());
  }

  // Rows of `events` as "dart_id@revision kind receipt", in rowid order.
  std::string events() {
    return text(
        "SELECT coalesce(group_concat(dart_id||'@'||revision||' '||kind||' '||"
        "coalesce(receipt,'pending'),'; '),'') FROM (SELECT * FROM events ORDER BY rowid)");
  }
};

}  // namespace orv::transport_recovery::testing
