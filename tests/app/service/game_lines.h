// What the cloud double's game and the service's journal hold, as lines that tests compare and
// failure messages show.
#pragma once

#include "cloud_double.h"
#include "core/json.h"
#include "core/sqlite.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

// What the double's game applied, in order: "throw <dartNumber> <turn>" or "takeout <event> <turn>".
inline std::vector<std::string> game_applied(const cloud_double::CloudDouble& cloud) {
  std::vector<std::string> out;
  for (const cloud_double::BoardEvent& e : cloud.board_events()) {
    if (e.ack_status != "applied") continue;
    const core::json::Json& data = e.envelope["data"];
    const std::string turn = core::json::write_compact(e.envelope["turnId"]);
    if (e.envelope["kind"] == "orv.takeout") {
      out.push_back("takeout " + data["event"].get<std::string>() + " " + turn);
    } else {
      out.push_back("throw " + core::json::write_compact(data["dartNumber"]) + " " + turn);
    }
  }
  return out;
}

// The journal's events and parked rounds, one line each, for the failure messages.
inline std::string journal_lines(const std::filesystem::path& path) {
  auto db = core::sqlite::Database::open(path.string(), 3000, true);
  if (!db.ok()) return db.error().full();
  std::string out;
  for (const char* sql : {"SELECT kind||' '||revision||' '||dart_id||' '||coalesce(receipt,'pending') FROM events",
                          "SELECT 'round '||key||' '||status FROM deferred_rounds",
                          "SELECT 'boundary '||context_ready FROM round_boundaries"}) {
    auto stmt = db->prepare(sql);
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      out += stmt->text(0) + "\n";
    }
  }
  return out;
}

// Waits until the game applied `want` (or 60 s passed); what it applied.
inline std::vector<std::string> wait_applied(const cloud_double::CloudDouble& cloud,
                                             const std::vector<std::string>& want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (game_applied(cloud) != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return game_applied(cloud);
}

// The throws and the turns' ends the game applied (a round parked meanwhile and released later
// brings no "started" takeout of its own).
inline std::vector<std::string> throws_and_ends(const cloud_double::CloudDouble& cloud) {
  std::vector<std::string> out;
  for (const std::string& e : game_applied(cloud)) {
    if (e.rfind("takeout started", 0) != 0) out.push_back(e);
  }
  return out;
}

}  // namespace orv::testing
