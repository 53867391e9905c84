// SQLite through its C API: a connection owned by one thread, prepared statements kept in a
// per-connection cache, and write transactions that open with BEGIN IMMEDIATE (a deferred
// transaction that upgrades to a write fails at once under WAL instead of waiting on the busy
// time-out). Errors carry SQLite's message. A Database is used by the thread that opened it.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orv::core::sqlite {

// A value bound to a parameter or read from a column.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class Database;
struct BusyWait;
class WriteTurns;

// A prepared statement. Bind by 1-based index, then step. Reset before reuse (cached()
// statements come back reset with their bindings cleared).
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, const Value& value);

  // True when a row is ready, false when done; an error otherwise.
  Result<bool> step();
  // Steps to the end; an error when a step fails.
  Status run();
  void reset();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  Value value(int column) const;
  int column_count() const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, Database* db) : stmt_(stmt), db_(db) {}
  sqlite3_stmt* stmt_;
  Database* db_;
};

class Database {
 public:
  // Opens (creating when missing) `path` read-write, or read-only; URI file names accepted. A
  // statement that finds the file locked by another connection retries for up to
  // `busy_timeout_ms` of real time, polling every 0.1 to 1 ms. Write transactions of this
  // process's connections to one file take turns in the order they asked (see Transaction), so
  // a writer that commits back to back cannot starve another; SQLite's lock alone is not fair.
  static Result<Database> open(const std::string& path, int busy_timeout_ms, bool read_only = false);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs a script of statements without parameters.
  Status exec(std::string_view sql);
  // A fresh statement the caller owns.
  Result<Statement> prepare(std::string_view sql);
  // A statement kept by the connection for reuse: reset with its bindings cleared. Valid until
  // the next cached() call for the same text or until the connection closes.
  Result<Statement*> cached(const std::string& sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  std::string last_error() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  sqlite3* handle() const { return db_; }

 private:
  friend class Transaction;
  Database(sqlite3* db, std::unique_ptr<BusyWait> busy, std::shared_ptr<WriteTurns> turns);
  void close();
  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Statement>> cache_;
  std::unique_ptr<BusyWait> busy_;  // the busy handler's state, at a fixed address
  std::shared_ptr<WriteTurns> turns_;  // shared by this process's connections to the file
};

// True when the error or one of its causes is SQLite's finding of a damaged database file (a
// malformed page or schema, or a file that is not a database at all).
bool reports_damage(const Error& error);

// True when the error or one of its causes is SQLite's finding that a table or column the
// statement names is missing from the file ("no such table: …", "no such column: …", "table …
// has no column named …").
bool reports_missing_schema(const Error& error);

// SQLite's page check (PRAGMA quick_check) of the whole file, or of one table and its indexes
// when `table` is given. Its findings are the error, joined by "; " (SQLite's error as their
// cause when it stopped at a page it could not read).
Status quick_check(Database& db, std::string_view table = {});

// A write transaction: BEGIN IMMEDIATE at construction (check begun()), ROLLBACK unless
// commit() succeeded. It first waits for its turn among this process's write transactions on
// the same file (first come, first served); the turn and the lock together wait at most the
// connection's busy time-out, then begun() is the error "database is locked".
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const Status& begun() const { return begun_; }
  Status commit();

 private:
  void end_turn();
  Database& db_;
  Status begun_;
  bool open_ = false;
  bool turn_ = false;
};

}  // namespace orv::core::sqlite
