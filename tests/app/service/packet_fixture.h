// A journal and a recognition inbox on one real SQLite file in a fresh folder, a manual clock,
// and scripted result packets: darts, a hand at the board, the empty board. Packets are stored
// in the inbox the way the recognition thread stores them, with the service context as scope.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "recognition_inbox/recognition_inbox.h"
#include "recognition_pump/replies.h"
#include "service/packet_events.h"
#include "support/temp_folder.h"

namespace orv::service::testing {

using namespace visit;
using Json = core::json::Json;

inline constexpr const char* kOwner = "user-42";
inline constexpr const char* kBoard = "board-1";
inline const Json kGame = "g-7";
inline const Json kTurn = Json::array({1, 1, 1, 0});

// A dart entry of a detection result.
inline Json dart(int round, int event, const std::string& field, bool unresolved = false) {
  return Json{{"id", event},
              {"event", event},
              {"round", round},
              {"field", {{"selected_field", field}, {"nominal_field", field}}},
              {"board_xy_nominal_mm", Json::array({10.5, -99.0})},
              {"unresolved_score", unresolved},
              {"estimated", false}};
}

// The service context stored with a packet; without an owner there is no binding.
inline Json scope(const std::string& run, const std::string& owner = kOwner, const std::string& board = kBoard,
                  bool round_bound = false) {
  Json binding = owner.empty() ? Json(nullptr) : Json{{"owner", owner}, {"board", board}, {"game", kGame}, {"turn", kTurn}};
  return Json{{"run", run},         {"local_test", false},   {"round_bound", round_bound}, {"takeout_id", nullptr},
              {"physical_round", nullptr}, {"physical_run", run}, {"binding", binding}};
}

inline Json detection(const std::string& status, int round, std::vector<Json> entries) {
  return Json{{"status", "DETECTION"},
              {"result", {{"status", status}, {"round", round}, {"entries", entries},
                          {"runtime_timing", {{"decision_ms", 12}}}}}};
}

inline Json hand(int round) {
  return Json{{"status", "WAIT_NEW_FRAMES"}, {"hand_confirmed", true},
              {"result", {{"status", "TAKEOUT_IN_PROGRESS"}, {"round", round}}}};
}

inline Json empty_board(int round, const std::string& reason = "TAKEOUT_DONE") {
  return Json{{"status", "DETECTION"},
              {"result", {{"status", "EMPTY_RESET"}, {"reason", reason}, {"round", round}, {"entries", Json::array()}}}};
}

// Three darts, the hand, the empty board: the packets of one visit.
inline std::vector<Json> visit_packets(int round) {
  const Json a = dart(round, 1, "T20"), b = dart(round, 2, "S5"), c = dart(round, 3, "D1");
  return {detection("DART_REFINED", round, {a}), detection("DART_REFINED", round, {a, b}),
          detection("DART_REFINED", round, {a, b, c}), hand(round), empty_board(round)};
}

// The journal rows of one visit of visit_packets() on a bound board, as event_rows() lists them.
inline std::vector<std::string> visit_rows(const std::string& run, int round) {
  const std::string r = run + ":" + std::to_string(round);
  return {"dart.observed 1 " + r + ":1 UNASSIGNED_LOCAL local",  "orv.throw 1 " + r + ":1 user-42 pending",
          "dart.observed 1 " + r + ":2 UNASSIGNED_LOCAL local",  "orv.throw 1 " + r + ":2 user-42 pending",
          "dart.observed 1 " + r + ":3 UNASSIGNED_LOCAL local",  "orv.throw 1 " + r + ":3 user-42 pending",
          "orv.takeout 1 takeout:" + r + " user-42 pending",      "orv.takeout 2 takeout:" + r + " user-42 pending",
          "board.empty 2 takeout:" + r + " UNASSIGNED_LOCAL local"};
}

class PacketFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_ / "events.sqlite";
    auto journal = journal::open(path_.string(), clock_);
    ASSERT_TRUE(journal.ok()) << journal.error().full();
    journal_.emplace(std::move(journal).value());
    auto inbox = recognition_inbox::open(path_);
    ASSERT_TRUE(inbox.ok()) << inbox.error().full();
    inbox_.emplace(std::move(inbox).value());
  }

  // Stores the packet as the recognition thread does; returns it with its recognition_inbox.
  Json store(Json packet, const Json& packet_scope) {
    const core::Status stored = recognition_inbox::store_result(*inbox_, packet_scope, packet);
    EXPECT_TRUE(stored.ok()) << stored.error().full();
    return packet;
  }

  // A sink whose pushed events are collected in `pushed_`.
  PacketSink sink(const std::string& run) {
    run_ = run;
    PacketSink s{*journal_, *inbox_, run_, nullptr, false, readiness_, nullptr, {}, {}};
    s.push = [this](const journal::Event& event) {
      pushed_.push_back(event);
      return core::Status{};
    };
    return s;
  }

  // Stores and processes the packets in order; the first failure fails the test.
  void process(const std::string& run, const std::vector<Json>& packets, const std::string& owner = kOwner) {
    for (const Json& packet : packets) {
      Json stored = store(packet, scope(run, owner, kBoard, visit_.binding.visit_context.has_value()));
      PacketSink s = sink(run);
      const core::Status done = record_packet_events(s, visit_, stored);
      ASSERT_TRUE(done.ok()) << done.error().full();
    }
  }

  std::int64_t count(const std::string& sql) {
    auto stmt = journal_->db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    return stmt->int64(0);
  }
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = journal_->db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (true) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      out.push_back(stmt->text(0));
    }
    return out;
  }
  std::int64_t pending_packets() { return count("SELECT count(*) FROM recognition_inbox WHERE consumed=0"); }
  // Every event row as "kind rev dart_id owner receipt", in insertion order.
  std::vector<std::string> event_rows() {
    return texts("SELECT kind||' '||revision||' '||dart_id||' '||owner||' '||coalesce(receipt,'pending') "
                 "FROM events ORDER BY rowid");
  }

  orv::testing::TempFolder folder_{"orv-packets"};
  std::filesystem::path path_;
  core::ManualClock clock_;
  std::optional<journal::Connection> journal_;
  std::optional<core::sqlite::Database> inbox_;
  recognition_pump::ReadinessTracker readiness_;
  RecognitionLoopState visit_;
  std::string run_;
  std::vector<journal::Event> pushed_;
};

}  // namespace orv::service::testing
