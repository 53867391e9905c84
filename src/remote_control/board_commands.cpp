/*
 * Keeps a SQLite record of remote board commands so that a repeated request is answered instead of
 * run again. accept_command looks the command up and, when it is new, inserts a row with no
 * result; set_result later fills that row in. That order matters: the row exists before the
 * command runs, so an interrupted run leaves a trace. recent_commands reads the same rows back as
 * a history for one owner.
 */
#include "remote_control/board_commands.h"

#include <cstdio>

namespace orv::remote_control {
namespace {

using core::Error;
using core::Result;
using core::sqlite::Database;

constexpr int kBusyTimeoutMs = 3000;
// The key is the pair of owner and id, so two owners may use the same id without a conflict. A
// NULL result marks a command that has no final answer yet.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS board_commands(owner TEXT NOT NULL,id TEXT NOT NULL,action TEXT NOT NULL,"
    "empty_confirmed INTEGER NOT NULL,result TEXT,PRIMARY KEY(owner,id));";

// The user's text for a failure of the table; the finding goes to the log.
Error damaged(const Error& finding) {
  std::fprintf(stderr, "board commands: %s\n", finding.full().c_str());
  return Error(kCommandsDamaged);
}

// The string member `key` of an object, or nothing.
std::optional<std::string> string_member(const Json& document, const char* key) {
  const Json& value = core::json::member(document, key);
  // A member of another type counts as absent, so a stored number never reaches the caller as
  // text.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

Result<Database> open_commands(const std::filesystem::path& journal_file) {
  Result<Database> db = Database::open(journal_file.string(), kBusyTimeoutMs);
  if (!db.ok()) return db.error();
  if (core::Status created = db->exec(kCreate); !created.ok()) return created.error();
  return db;
}

Result<Acceptance> accept_command(Database& db, const BoardCommand& command, const core::Clock& clock) {
  Result<core::sqlite::Statement*> read =
      db.cached("SELECT action,empty_confirmed,result FROM board_commands WHERE owner=?1 AND id=?2");
  if (!read.ok()) return damaged(read.error());
  core::sqlite::Statement& row = **read;
  // The cached statement is shared by successive calls, so it is reset before new values are
  // bound.
  row.reset();
  row.bind(1, command.owner).bind(2, command.id);
  Result<bool> found = row.step();
  if (!found.ok()) {
    row.reset();
    return damaged(found.error());
  }
  if (*found) {
    // The columns are read before the reset, because the reset ends the current row.
    const std::string action = row.text(0);
    const bool empty_confirmed = row.int64(1) != 0;
    const std::optional<std::string> result = row.optional_text(2);
    row.reset();
    // A repeat must ask for the same thing: id "a1" stored as "start" and sent again as "stop" is
    // a conflict, not a known command.
    if (action != command.action || empty_confirmed != command.empty_confirmed) {
      return Error("COMMAND_ID_CONFLICT");
    }
    if (!result) return Acceptance(KnownCommand{result_message(command.id, command.action, "failed", kInterruptedText)});
    Result<Json> stored = core::json::parse(*result);
    if (!stored.ok()) return damaged(stored.error());
    return Acceptance(KnownCommand{std::move(stored).value()});
  }
  row.reset();
  const std::int64_t now = clock.wall_ms();
  // Expiry is checked for new commands only, so a late repeat still gets its stored answer. A
  // clock before 1970 skips the check, since the cast would turn a negative time into a huge one.
  if (now >= 0 && static_cast<std::uint64_t>(now) > command.expires_at) return Error("COMMAND_EXPIRED");
  Result<core::sqlite::Statement*> insert =
      db.cached("INSERT INTO board_commands(owner,id,action,empty_confirmed) VALUES(?1,?2,?3,?4)");
  if (!insert.ok()) return damaged(insert.error());
  (*insert)->reset();
  (*insert)->bind(1, command.owner).bind(2, command.id).bind(3, command.action).bind(4, command.empty_confirmed ? 1 : 0);
  if (core::Status inserted = (*insert)->run(); !inserted.ok()) return damaged(inserted.error());
  return Acceptance(NewCommand{});
}

core::Status set_result(Database& db, const BoardCommand& command, const Json& message) {
  Result<core::sqlite::Statement*> update = db.cached("UPDATE board_commands SET result=?3 WHERE owner=?1 AND id=?2");
  if (!update.ok()) return damaged(update.error());
  (*update)->reset();
  (*update)->bind(1, command.owner).bind(2, command.id).bind(3, core::json::write_compact(message));
  if (core::Status written = (*update)->run(); !written.ok()) return damaged(written.error());
  return {};
}

Json RecentCommand::to_json() const { return Json{{"action", action}, {"message", message}, {"status", status}}; }

Result<std::vector<RecentCommand>> recent_commands(Database& db, std::string_view owner) {
  // The order follows rowid, which grows with insertion here, so no time column is needed.
  Result<core::sqlite::Statement> list =
      db.prepare("SELECT action,result FROM board_commands WHERE owner=?1 ORDER BY rowid DESC LIMIT 12");
  if (!list.ok()) return list.error();
  list->bind(1, owner);
  std::vector<RecentCommand> out;
  while (true) {
    Result<bool> row = list->step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    // These defaults stay in place when the result is NULL or does not parse; one unreadable row
    // therefore does not fail the whole list.
    RecentCommand entry{list->text(0), "unfinished", ""};
    if (std::optional<std::string> text = list->optional_text(1)) {
      if (Result<Json> result = core::json::parse(*text); result.ok()) {
        entry.status = string_member(*result, "status").value_or("unfinished");
        entry.message = string_member(*result, "message").value_or("");
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace orv::remote_control
