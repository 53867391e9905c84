// Recognition fault records: the health document the service builds when recognition fails
// while the board runs, and its file ring fault-0.json .. fault-3.json in the folder
// diagnostics/recognition-errors of a profile folder. Only the fault writer thread writes the
// files (through FaultRecordWriter); the service builds documents on its own thread and hands
// them over, so it never waits for the disk.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "recognition_inbox/recognition_inbox.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace orv::recognition_fault {

using Json = core::json::Json;

// A record whose indented text is longer is written reduced ("detail_omitted").
inline constexpr std::size_t kRecordLimitBytes = 262144;

// {"schema": 1, "app_version", "at_unix_ms", "run", "result": the failing packet,
// "recognition_health" and "cameras" of the status reply, "cloud": {"authenticated",
// "connected", "game_connected"}, "last_detection": {"status", "round", "entries",
// "runtime_timing"}, "image_evidence"}. Missing source keys give null.
Json health_document(const std::string& run, const Json& packet, const Json& status, const Json& cloud,
                     const Json& last_detection, const core::Clock& clock = core::system_clock());

// The record of an inbox row that could not be read and was set aside: a health document whose
// "result" names the row and its error.
Json set_aside_document(const std::string& run, const recognition_inbox::SetAsideRow& row,
                        const core::Clock& clock = core::system_clock());

// Writes the document (reduced when too long) as base/diagnostics/recognition-errors/
// fault-<slot mod 4>.json through fault-<n>.json.part, replacing the old record in one rename.
core::Status write_fault_record(const std::filesystem::path& base, std::uint64_t slot, const Json& document);

// The fault writer's bookkeeping: one slot counter per base folder, from 0, advanced modulo 4
// after every write, failed or not. Used by one thread.
class FaultRecordWriter {
 public:
  core::Status write(const std::filesystem::path& base, const Json& document);

 private:
  std::map<std::filesystem::path, std::uint64_t> slots_;
};

}  // namespace orv::recognition_fault
