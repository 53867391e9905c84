/*
 * Wraps SQLite connections and statements, and makes writers of one process queue up before they
 * compete for the file lock. Database::open installs a BusyWait as the busy handler's state and
 * joins the WriteTurns shared by connections to the same file. A Transaction takes its turn there
 * first and then runs BEGIN IMMEDIATE, both waits drawing on one time-out. Statements come from
 * prepare or from the cache and are bound, stepped and reset; errors carry SQLite's message text,
 * which reports_damage and reports_missing_schema match.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace orv::core::sqlite {
namespace {

Error sqlite_error(sqlite3* db) { return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

Status quick_check(Database& db, std::string_view table) {
  auto check = db.prepare(table.empty() ? std::string("PRAGMA quick_check")
                                        : "PRAGMA quick_check(" + std::string(table) + ")");
  if (!check.ok()) return check.error();
  std::string findings;
  while (true) {
    Result<bool> row = check->step();
    // Findings gathered before the failure stay the main text, with the step's error as their
    // cause, where reports_damage still reaches it.
    if (!row.ok()) return findings.empty() ? row.error() : Error(findings, row.error());
    if (!*row) break;
    const std::string line = check->text(0);
    if (line == "ok") continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
  }
  if (!findings.empty()) return Error(findings);
  return {};
}

bool reports_damage(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    const std::string& text = e->text();
    // The first two messages are fixed and compared whole; the schema message goes on with
    // details, so only its start is compared.
    if (text == sqlite3_errstr(SQLITE_CORRUPT) || text == sqlite3_errstr(SQLITE_NOTADB) ||
        text.rfind("malformed database schema", 0) == 0) {
      return true;
    }
  }
  return false;
}

bool reports_missing_schema(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    const std::string& text = e->text();
    // The names vary, so only the fixed parts are matched: "table jobs has no column named day"
    // passes by its start and its middle.
    if (text.starts_with("no such table: ") || text.starts_with("no such column: ") ||
        (text.starts_with("table ") && text.find(" has no column named ") != std::string::npos)) {
      return true;
    }
  }
  return false;
}

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}
Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view's buffer may go away
  // before step().
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  // An absent value binds SQL NULL, while a present but empty string binds empty text.
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}
Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}
Statement& Statement::bind(int index, const Value& value) {
  std::visit([&](const auto& v) { bind(index, v); }, value);
  return *this;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is copied before the reset, which ends the failed run so that the statement can be
  // bound and stepped again.
  Error error = sqlite_error(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return error;
}

Status Statement::run() {
  while (true) {
    Result<bool> row = step();
    if (!row.ok()) return row.error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; without this call a parameter the next user leaves
  // unbound would carry the old one.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The length is asked for after sqlite3_column_text, which may convert the value and so change
  // its size. Using it keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(stmt_, column);
  return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

Value Statement::value(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return int64(column);
    case SQLITE_FLOAT: return real(column);
    default: return text(column);
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

struct BusyWait {
  std::chrono::milliseconds timeout;
  std::chrono::steady_clock::time_point since;
  // Set while a transaction begins: its wait for the turn counts against the same time-out.
  std::optional<std::chrono::steady_clock::time_point> turn_asked;
};

// The write turns of one database file within this process: first come, first served, each
// waiter giving up at its own deadline.
class WriteTurns {
 public:
  bool take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    // The condition is tested once more at the deadline, so a waiter whose turn is free just then
    // still gets it.
    const bool mine = changed_.wait_until(
        lock, deadline, [&] { return !taken_ && waiting_.front() == ticket; });
    // The ticket leaves the queue on success and on time-out alike; one left at the front would
    // block every later waiter.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    if (mine) {
      taken_ = true;
    } else {
      changed_.notify_all();  // the next in line may be first now
    }
    return mine;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      taken_ = false;
    }
    // All waiters are woken because they share one condition variable and only the holder of the
    // front ticket can go on.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> waiting_;  // guarded by mutex_
  std::uint64_t next_ticket_ = 0;      // guarded by mutex_
  bool taken_ = false;                 // guarded by mutex_
};

namespace {

// One WriteTurns per file name as SQLite resolved it; a temporary or in-memory database has its
// own.
std::shared_ptr<WriteTurns> turns_of(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return std::make_shared<WriteTurns>();
  static std::mutex mutex;
  // Weak pointers let a file's turns vanish with its last connection; the sweep below drops such
  // entries, so the map does not keep every file ever opened.
  static std::map<std::string, std::weak_ptr<WriteTurns>> files;
  std::lock_guard lock(mutex);
  for (auto it = files.begin(); it != files.end();) {
    it = it->second.expired() ? files.erase(it) : std::next(it);
  }
  auto& slot = files[name];
  std::shared_ptr<WriteTurns> turns = slot.lock();
  if (!turns) {
    turns = std::make_shared<WriteTurns>();
    slot = turns;
  }
  return turns;
}

// SQLite calls this while a lock is held elsewhere; `count` is 0 at the first call of one wait.
int busy_wait(void* arg, int count) {
  using namespace std::chrono;
  auto* wait = static_cast<BusyWait*>(arg);
  const auto now = steady_clock::now();
  // With a time-out of 5000 ms and 2000 ms spent waiting for the turn, BEGIN IMMEDIATE has 3000 ms
  // left for the file lock. Outside a beginning transaction the wait counts from now.
  if (count == 0) wait->since = wait->turn_asked.value_or(now);
  const auto left = wait->since + wait->timeout - now;
  if (left <= steady_clock::duration::zero()) return 0;
  // Short waits poll fast: 20 sleeps of 0.1 ms and 80 of 0.5 ms, about 42 ms in all, then 1 ms
  // each. The last sleep is cut to the time left.
  const auto step = count < 20 ? microseconds(100) : count < 100 ? microseconds(500) : milliseconds(1);
  std::this_thread::sleep_for(std::min<steady_clock::duration>(step, left));
  return 1;
}

}  // namespace

Database::Database(sqlite3* db, std::unique_ptr<BusyWait> busy, std::shared_ptr<WriteTurns> turns)
    : db_(db), busy_(std::move(busy)), turns_(std::move(turns)) {}

Result<Database> Database::open(const std::string& path, int busy_timeout_ms, bool read_only) {
  sqlite3* db = nullptr;
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error error = sqlite_error(db);
    // SQLite usually hands out a handle even when opening fails; it must be closed, but only after
    // its message has been read.
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  auto busy =
      std::make_unique<BusyWait>(BusyWait{std::chrono::milliseconds(busy_timeout_ms), {}, {}});
  if (sqlite3_busy_handler(db, busy_wait, busy.get()) != SQLITE_OK) {
    Error error = sqlite_error(db);
    sqlite3_close_v2(db);
    return error;
  }
  return Database(db, std::move(busy), turns_of(db));
}

Database::Database(Database&& other) noexcept
    : db_(other.db_),
      cache_(std::move(other.cache_)),
      busy_(std::move(other.busy_)),
      turns_(std::move(other.turns_)) {
  other.db_ = nullptr;
  // Cached statements point back to their Database, so they must follow it to its new address.
  for (auto& [sql, stmt] : cache_) stmt->db_ = this;
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The old connection closes before busy_ is replaced, because its busy handler still points at
    // the old BusyWait.
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    busy_ = std::move(other.busy_);
    turns_ = std::move(other.turns_);
    other.db_ = nullptr;
    for (auto& [sql, stmt] : cache_) stmt->db_ = this;
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  // The cached statements are finalized first; sqlite3_close_v2 keeps a connection alive while
  // statements on it remain.
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return error;
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr) !=
      SQLITE_OK) {
    return sqlite_error(db_);
  }
  return Statement(stmt, this);
}

Result<Statement*> Database::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      return sqlite_error(db_);
    }
    it = cache_.emplace(sql, std::unique_ptr<Statement>(new Statement(stmt, this))).first;
  }
  // This also ends an iteration still running through a pointer handed out earlier for the same
  // text.
  it->second->reset();
  return it->second.get();
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Database::last_error() const { return sqlite3_errmsg(db_); }
bool Database::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

// The Database must stay open and unmoved while the transaction lives, since it is held by
// reference. A second Transaction on the same file in the same thread would wait for the turn the
// first one holds until the time-out passes.
Transaction::Transaction(Database& db) : db_(db) {
  const auto asked = std::chrono::steady_clock::now();
  if (!db.turns_->take(asked + db.busy_->timeout)) {
    begun_ = Error("database is locked");
    return;
  }
  turn_ = true;
  db.busy_->turn_asked = asked;
  begun_ = db.exec("BEGIN IMMEDIATE");
  // Cleared so that later statements, COMMIT included, get a full time-out of their own.
  db.busy_->turn_asked.reset();
  open_ = begun_.ok();
  if (!open_) end_turn();
}


Transaction::~Transaction() {
  // The rollback comes before the turn is given back, so the next writer in line does not meet the
  // lock still held here.
  if (open_) static_cast<void>(db_.exec("ROLLBACK"));
  end_turn();
}

Status Transaction::commit() {
  if (!open_) return begun_.ok() ? Status(Error("transaction already ended")) : begun_;
  Status committed = db_.exec("COMMIT");
  // A failed COMMIT leaves the transaction open and the turn held: the caller may commit again, or
  // the destructor rolls back.
  if (committed.ok()) {
    open_ = false;
    end_turn();
  }
  return committed;
}

void Transaction::end_turn() {
  // The destructor calls this again after a successful commit(); without the flag it would free a
  // turn that another writer has taken meanwhile.
  if (turn_) db_.turns_->give_back();
  turn_ = false;
}

}  // namespace orv::core::sqlite
