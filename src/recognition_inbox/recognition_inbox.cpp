/*
 * Keeps recognition result packets in an SQLite table until the service has consumed them.
 * store_result writes a pending row, pending lists such rows in storing order and sets unreadable
 * ones aside, and consume marks a row done and prunes old ones. A packet that could not be stored
 * goes through spill into a JSON file beside the database, and the next open reads it back. The
 * packet id ties these steps together: it is the row's key, stands in the packet's result object
 * and is part of the spill file's name.
 */
#include "recognition_inbox/recognition_inbox.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/ids.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

namespace orv::recognition_inbox {
namespace {

namespace json = core::json;
using core::Error;
using core::Result;
using core::Status;
using core::sqlite::Database;

// The statements can run again on an existing file, as open runs them each time. The journal mode
// stays with the file, but synchronous is a setting of the connection, so each connection has to
// set it. Rows inserted without a consumed value start at 0, pending.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;\n"
    "   CREATE TABLE IF NOT EXISTS recognition_inbox(id TEXT PRIMARY KEY,scope TEXT NOT NULL,body TEXT NOT NULL,consumed INTEGER NOT NULL DEFAULT 0);\n"
    "   CREATE INDEX IF NOT EXISTS recognition_inbox_pending ON recognition_inbox(consumed);";

constexpr int kBusyTimeoutMs = 3000;
constexpr std::size_t kSpillMaxBytes = 64 * 1024 * 1024;
constexpr const char* kSpillInfix = ".inbox-spill-";

// Packets are runtime replies: deeper than outside input, still bounded.
constexpr int kPacketDepth = 512;

Status insert(Database& db, const char* sql, const std::string& id, const std::string& scope,
              const std::string& body) {
  auto statement = db.cached(sql);
  if (!statement.ok()) return statement.error();
  return (*statement)->bind(1, id).bind(2, scope).bind(3, body).run();
}

// Wants at least one character between prefix and ending. For events.sqlite the prefix has 26
// characters, so a name needs 32 or more; the bare prefix with .json has 31 and is no match.
bool is_spill_of(const std::filesystem::path& file, const std::string& prefix) {
  const std::string name = file.filename().string();
  return name.size() > prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - 5, 5, ".json") == 0;
}

// Takes the spill files of `journal` into the table; a file that cannot be taken stays.
void take_spills(Database& db, const std::filesystem::path& journal) {
  const std::string text = journal.string();
  if (text.rfind("file:", 0) == 0 || text == ":memory:") return;
  const std::filesystem::path folder =
      journal.has_parent_path() ? journal.parent_path() : std::filesystem::path(".");
  const std::string prefix = journal.filename().string() + kSpillInfix;
  std::error_code ec;
  // Taken in the order the names give: the time of spilling, then the place in the thread's queue.
  std::vector<std::filesystem::path> spills;
  // A folder that cannot be opened gives an empty loop through ec, so the journal still opens,
  // without spills.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (is_spill_of(entry.path(), prefix)) spills.push_back(entry.path());
  }
  std::sort(spills.begin(), spills.end());
  for (const std::filesystem::path& file : spills) {
    // The lambda gathers the outcome of one file, so a failed step ends only that file's turn: the
    // error is printed and the loop goes on with the next file.
    Status taken = [&]() -> Status {
      Result<std::string> bytes = core::read_file(file, kSpillMaxBytes);
      if (!bytes.ok()) return bytes.error();
      Result<Json> spilled = json::parse(*bytes, kPacketDepth);
      if (!spilled.ok()) return spilled.error();
      const std::string id = json::string_or(*spilled, "id");
      if (id.empty() || !spilled->contains("scope") || !spilled->contains("body")) {
        return Error("not a spilled packet");
      }
      // OR IGNORE covers a file that was stored earlier but not removed: while its row is still in
      // the table, the same id changes nothing and the row keeps its consumed mark.
      Status stored = insert(db, "INSERT OR IGNORE INTO recognition_inbox(id,scope,body) VALUES(?1,?2,?3)", id,
                             json::write_compact((*spilled)["scope"]), json::write_compact((*spilled)["body"]));
      if (!stored.ok()) return stored;
      // Removed only after the insert succeeded, so a stop between the two leaves the packet in
      // both places rather than in neither.
      std::filesystem::remove(file, ec);
      return {};
    }();
    if (!taken.ok()) {
      std::fprintf(stderr, "recognition inbox: spill file %s kept: %s\n", file.c_str(),
                   taken.error().full().c_str());
    }
  }
}

// Adds the packet id to the packet's "result" object, when it has one.
void mark_packet(Json& packet, const std::string& id) {
  if (packet.is_object() && packet.contains("result") && packet["result"].is_object()) {
    packet["result"]["recognition_packet_id"] = id;
  }
}

// The owner of the binding a scope names, empty when it names none.
std::string scope_owner(const Json& scope) {
  return json::string_or(json::member(scope, "binding"), "owner");
}

// SQLite's page check of the inbox table; it reads every page of the table and its index, which
// stay small (pending rows and the newest 32 consumed ones).
Status check_pages(Database& db) {
  if (Status whole = core::sqlite::quick_check(db, "recognition_inbox"); !whole.ok()) {
    return Error(kInboxDamaged, whole.error());
  }
  return {};
}

}  // namespace

Result<Database> open(const std::filesystem::path& journal) {
  Result<Database> db = Database::open(journal.string(), kBusyTimeoutMs);
  if (!db.ok()) return db.error();
  if (Status created = db->exec(kSchema); !created.ok()) return created.error();
  // The journal's connections run with foreign keys on; this one matches them.
  if (Status keys = db->exec("PRAGMA foreign_keys=ON"); !keys.ok()) return keys.error();
  // The check needs the table, so it follows the schema. It precedes take_spills so that no spill
  // file is moved into a damaged table and then deleted.
  if (Status pages = check_pages(*db); !pages.ok()) return pages.error();
  take_spills(*db, journal);
  return db;
}

Status store_result(Database& db, const Json& scope, Json& packet) {
  const std::string id = core::uuid_v4();
  const auto t0 = std::chrono::steady_clock::now();
  // Has to come before the packet is turned into text, so that the stored body carries its own id.
  // The inbox and timing details below are added after the insert and are therefore in the
  // caller's packet only.
  mark_packet(packet, id);
  const std::string scope_text = json::write_compact(scope);
  const std::string body_text = json::write_compact(packet);
  if (Status stored = insert(db, "INSERT INTO recognition_inbox(id,scope,body) VALUES(?1,?2,?3)", id,
                             scope_text, body_text);
      !stored.ok()) {
    return stored;
  }
  const double persist_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  packet["recognition_inbox"] = {{"id", id}, {"persist_ms", persist_ms}, {"scope", scope}};
  if (packet.contains("result") && packet["result"].is_object()) {
    Json& result = packet["result"];
    if (!result.contains("runtime_timing") || !result["runtime_timing"].is_object()) {
      result["runtime_timing"] = Json::object();
    }
    result["runtime_timing"]["durable_inbox_ms"] = persist_ms;
  }
  return {};
}

Status consume(Database& db, std::string_view id) {
  auto mark = db.cached("UPDATE recognition_inbox SET consumed=1 WHERE id=?1");
  if (!mark.ok()) return mark.error();
  if (Status marked = (*mark)->bind(1, id).run(); !marked.ok()) return marked;
  // Newest means stored last, by rowid, not consumed last. With 40 consumed rows, the 8 with the
  // lowest rowids go. Rows at 0 or 2 are not touched.
  auto prune = db.cached(
      "DELETE FROM recognition_inbox WHERE consumed=1 AND rowid NOT IN (SELECT rowid FROM "
      "recognition_inbox WHERE consumed=1 ORDER BY rowid DESC LIMIT 32)");
  if (!prune.ok()) return prune.error();
  return (*prune)->run();
}

Result<Pending> pending(Database& db) {
  Pending out;
  {
    auto select = db.cached("SELECT id,scope,body FROM recognition_inbox WHERE consumed=0 ORDER BY rowid");
    if (!select.ok()) return select.error();
    while (true) {
      Result<bool> row = (*select)->step();
      if (!row.ok()) return row.error();
      if (!*row) break;
      std::string id = (*select)->text(0);
      Result<Json> scope = json::parse((*select)->text(1), kPacketDepth);
      Result<Json> body = json::parse((*select)->text(2), kPacketDepth);
      if (!scope.ok() || !body.ok()) {
        const Error& error = !scope.ok() ? scope.error() : body.error();
        out.set_aside.push_back({std::move(id), (!scope.ok() ? "scope: " : "body: ") + error.full(),
                                 scope.ok() ? scope_owner(*scope) : std::string()});
        continue;
      }
      // Without its run a packet cannot be recorded under the run it was seen in.
      if (!json::member(*scope, "run").is_string()) {
        out.set_aside.push_back({std::move(id), "scope: INBOX_ORIGINAL_RUN_MISSING", scope_owner(*scope)});
        continue;
      }
      out.packets.push_back({std::move(id), std::move(scope).value(), std::move(body).value()});
    }
    (*select)->reset();
  }
  // The marks are written after the select has been read to its end and reset, so no row changes
  // while the list is still being walked. At 2 a row no longer matches consumed=0 and later calls
  // do not list it again.
  for (const SetAsideRow& row : out.set_aside) {
    auto set_aside = db.cached("UPDATE recognition_inbox SET consumed=2 WHERE id=?1");
    if (!set_aside.ok()) return set_aside.error();
    if (Status marked = (*set_aside)->bind(1, row.id).run(); !marked.ok()) return marked.error();
  }
  return out;
}

Result<std::filesystem::path> spill(const std::filesystem::path& journal, const Json& scope, Json packet,
                                    std::size_t order) {
  // The new id replaces one that a failed store_result left in the packet. The packet is a copy,
  // so the caller's keeps the old id.
  const std::string id = core::uuid_v4();
  mark_packet(packet, id);
  // Zero padding makes text order equal number order, which take_spills relies on when it sorts.
  // Time 1700000000123 with order 7 gives 1700000000123-0007- before the id; four digits hold this
  // up to order 9999.
  const std::filesystem::path target = journal.string() + kSpillInfix +
                                       fmt::format("{:013}-{:04}-", core::unix_ms_now(), order) + id + ".json";
  const Json document = {{"id", id}, {"scope", scope}, {"body", std::move(packet)}};
  if (Status written = core::write_file_atomic(target, json::write_compact(document), 0600); !written.ok()) {
    return written.error();
  }
  return target;
}

}  // namespace orv::recognition_inbox
