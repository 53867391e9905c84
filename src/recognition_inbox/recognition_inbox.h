// The recognition inbox: table recognition_inbox in the journal's file events.sqlite, the
// durable hand-over of result packets from the recognition thread to the service. A packet is
// stored before anyone sees it and stays until the service consumed it; of the consumed rows
// the newest 32 are kept.
//
// Each thread opens its own connection with open() and keeps it on that thread. Rows:
// consumed 0 pending, 1 consumed, 2 set aside (a row whose text cannot be read, or whose scope
// names no run: it no longer blocks the pending list and stays for diagnosis). A packet that could not be stored when its
// thread ended is written as a spill file beside the database and taken into the table by the
// next open().
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "core/sqlite.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::recognition_inbox {

using Json = core::json::Json;

struct PendingPacket {
  std::string id;
  Json scope;
  Json body;
};

// A row that could not be read, set aside by pending().
struct SetAsideRow {
  std::string id;
  std::string error;
  std::string owner;  // the scope's binding owner when the scope could be read, else empty
};

struct Pending {
  std::vector<PendingPacket> packets;  // in the order they were stored
  std::vector<SetAsideRow> set_aside;  // rows set aside by this call
};

// The error of an open that finds the table's pages damaged; SQLite's finding is its cause.
inline constexpr const char* kInboxDamaged = "recognition inbox damaged";

// Opens the journal's file (created when missing), WAL, synchronous FULL, busy timeout 3 s,
// creates the table and its index, checks the table's pages (a damaged table fails the open
// with "recognition inbox damaged: " and SQLite's finding), then takes in spill files left
// beside it.
core::Result<core::sqlite::Database> open(const std::filesystem::path& journal);

// Stores `packet` (a runtime reply) with `scope` (the service context) under a new packet id.
// Adds "recognition_packet_id" to its "result" object before it is stored; on success adds
// "recognition_inbox" {id, persist_ms, scope} and "result"."runtime_timing"."durable_inbox_ms".
core::Status store_result(core::sqlite::Database& db, const Json& scope, Json& packet);

// Marks a packet consumed (an unknown id is no error) and prunes consumed rows to the newest 32.
core::Status consume(core::sqlite::Database& db, std::string_view id);

// The pending packets in storing order. A row whose scope or body is not JSON, or whose scope
// has no text "run", is set aside (consumed 2) and listed in set_aside instead of failing the
// whole list.
core::Result<Pending> pending(core::sqlite::Database& db);

// Writes a packet that cannot be stored into a spill file beside the journal's file, taken
// into the table by the next open(), after the spills written before it and, of one moment, in
// the order of `order`. Returns the file's path.
core::Result<std::filesystem::path> spill(const std::filesystem::path& journal, const Json& scope,
                                          Json packet, std::size_t order = 0);

}  // namespace orv::recognition_inbox
