// Helpers shared by the journal's operations: identity binding and reading stored bodies from a
// statement's rows. Internal to the journal and the transport audit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal::detail {

using core::sqlite::Statement;

// The identity condition of `events` with ?1..?6.
inline constexpr const char* kIdentityWhere =
    "owner=?1 AND board=?2 AND session=?3 AND dart_id=?4 AND revision=?5 AND kind=?6";

// `head` followed by the identity condition.
inline std::string with_identity(const char* head) { return std::string(head) + kIdentityWhere; }

// Binds owner, board, session, dart id, revision and kind as ?1..?6. A revision beyond the
// database's range binds -1, which no stored row has.
void bind_identity(Statement& stmt, const Event& event);

// A cached statement of the connection, reset again when the handle goes out of scope, so that
// no statement keeps a read transaction (and its old snapshot) open between operations.
class Cached {
 public:
  explicit Cached(Statement* stmt) : stmt_(stmt) {}
  Cached(Cached&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Cached& operator=(Cached&&) = delete;
  ~Cached() {
    if (stmt_ != nullptr) stmt_->reset();
  }
  Statement* operator->() const { return stmt_; }
  Statement& operator*() const { return *stmt_; }

 private:
  Statement* stmt_;
};

core::Result<Cached> statement(Connection& journal, const std::string& sql);
// The same with owner and board bound as ?1 and ?2.
core::Result<Cached> board_statement(Connection& journal, const std::string& sql,
                                     std::string_view owner, std::string_view board);
// The single integer an aggregate over one owner and board (?1, ?2) returns.
core::Result<std::int64_t> board_count(Connection& journal, const std::string& sql,
                                       std::string_view owner, std::string_view board);

// Moves the event's own row from receipt `from` (none: pending) to `to` (none: pending again)
// where `guard`, a further condition on the row in SQL (?9 is `guard_text`), holds as well; true
// when the row had `from` and was changed.
core::Result<bool> change_receipt(Connection& journal, const Event& event, std::optional<std::string_view> to,
                                  std::optional<std::string_view> from, std::string_view guard = {},
                                  std::optional<std::string_view> guard_text = std::nullopt);

// The ack time on the event's delivery row and its detail row (the game's reason, when it gave
// one), inside the caller's transaction.
core::Status note_ack(Connection& journal, const Event& event, const std::optional<std::string>& reason);

// The text of column 0 of the next row, or none when there is no row.
core::Result<std::optional<std::string>> next_text(Statement& stmt);
// The integer of column 0 of the single row an aggregate returns.
core::Result<std::int64_t> single_int(Statement& stmt);

// Column 0 of the next row read as an Event (a body that cannot be read is an error), or none.
core::Result<std::optional<Event>> next_event(Statement& stmt);
// Every remaining row read so, in order.
core::Result<std::vector<Event>> all_events(Statement& stmt);

// Runs one update in a write transaction of its own (so it takes its turn among the process's
// writers like every other write) and returns the rows it changed.
core::Result<std::int64_t> run_update(Connection& journal, Statement& stmt);
// The same, true when at least one row changed.
core::Result<bool> changed_rows(Connection& journal, Statement& stmt);

}  // namespace orv::journal::detail
