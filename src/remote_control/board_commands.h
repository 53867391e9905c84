// The table `board_commands` in events.sqlite: every remote board command the service took on,
// per signed-in account, with its final result once it has one. A command that arrives again is
// answered from the table instead of running twice; one whose row never got a result (the
// application ended while it ran) is answered as interrupted. Rows are never deleted.
// The connection belongs to the service thread alone.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "remote_control/remote_commands.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::remote_control {

inline constexpr const char* kInterruptedText =
    "Ausführung unterbrochen. Boardstatus prüfen und bei Bedarf neu auslösen.";
// A table that cannot be read or written, or a stored result that is no JSON document: the
// error of accept_command and set_result; SQLite's or the parser's finding goes to the log.
inline constexpr const char* kCommandsDamaged =
    "Befehl nicht ausgeführt: die gespeicherten Fernsteuerungsbefehle im Ereignisjournal events.sqlite sind "
    "beschädigt. Bitte Orvane neu starten; bleibt der Fehler, das Journal ersetzen, wie es die Meldung beim "
    "Start beschreibt.";

// Opens the journal file's board command table (creating file and table when missing); busy
// timeout 3000 ms, no pragmas of its own.
core::Result<core::sqlite::Database> open_commands(const std::filesystem::path& journal_file);

// A command recorded now: it must be executed.
struct NewCommand {};
// A command taken on before: the message to answer with (its stored final result, or the
// interrupted failure while it has none).
struct KnownCommand {
  Json message;
};
using Acceptance = std::variant<NewCommand, KnownCommand>;

// Takes the command on. Errors: COMMAND_ID_CONFLICT (the id was taken on with another action or
// board-empty confirmation), COMMAND_EXPIRED (a new command past its expiry time), the JSON
// reader's for a stored result that is no JSON, SQLite's.
core::Result<Acceptance> accept_command(core::sqlite::Database& db, const BoardCommand& command,
                                        const core::Clock& clock);

// Stores the final result message (a later call overwrites it; no row is no error).
core::Status set_result(core::sqlite::Database& db, const BoardCommand& command, const Json& message);

struct RecentCommand {
  std::string action;
  std::string status;   // the result's status, "unfinished" without one
  std::string message;  // the result's message, empty without one
  Json to_json() const;
};

// The owner's twelve most recently taken commands, newest first.
core::Result<std::vector<RecentCommand>> recent_commands(core::sqlite::Database& db, std::string_view owner);

}  // namespace orv::remote_control
