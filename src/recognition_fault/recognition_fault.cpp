/*
 * Builds JSON records of recognition faults and stores them in a small ring of files below a base
 * folder. A set-aside inbox row is wrapped as a result packet and goes through the same builder as
 * a full health document, so both have the same top-level keys. The writer picks the file slot and
 * advances it after each write.
 */
#include "recognition_fault/recognition_fault.h"

#include "core/files.h"
#include "core/version.h"

#include <string>

namespace orv::recognition_fault {
namespace {

Json copy_key(const Json& source, const char* key) {
  if (!source.is_object()) return nullptr;
  const auto found = source.find(key);
  return found == source.end() ? Json(nullptr) : *found;
}

// Every requested key appears in the result, as null when the source lacks it or is no object, so
// readers find the same keys each time.
Json pick(const Json& source, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  for (const char* key : keys) out[key] = copy_key(source, key);
  return out;
}

}  // namespace

Json health_document(const std::string& run, const Json& packet, const Json& status, const Json& cloud,
                     const Json& last_detection, const core::Clock& clock) {
  const std::int64_t wall = clock.wall_ms();
  return {{"schema", 1},
          {"app_version", core::kAppVersion},
          {"at_unix_ms", wall > 0 ? wall : 0},
          {"run", run},
          {"result", packet},
          {"recognition_health", copy_key(status, "recognition_health")},
          {"cloud", pick(cloud, {"authenticated", "connected", "game_connected"})},
          {"cameras", copy_key(status, "cameras")},
          {"last_detection", pick(last_detection, {"status", "round", "entries", "runtime_timing"})},
          {"image_evidence",
           "Original poll-frame triplet is recorded by the native round recorder when available; metadata here "
           "does not imply a successful image write."}};
}

Json set_aside_document(const std::string& run, const recognition_inbox::SetAsideRow& row,
                        const core::Clock& clock) {
  const Json packet = {{"status", "RECOGNITION_INBOX_ROW_SET_ASIDE"},
                       {"result",
                        {{"status", "RECOGNITION_INBOX_ROW_SET_ASIDE"},
                         {"recognition_packet_id", row.id},
                         {"error", row.error}}}};
  // The null sources still give the full layout: "cameras" becomes null, and "cloud" an object
  // whose three keys are null.
  return health_document(run, packet, nullptr, nullptr, nullptr, clock);
}

core::Status write_fault_record(const std::filesystem::path& base, std::uint64_t slot, const Json& document) {
  const std::filesystem::path folder = base / "diagnostics" / "recognition-errors";
  if (core::Status created = core::create_folder(folder); !created.ok()) return created;
  std::string text = core::json::write_indented(document);
  // An oversized document is replaced by a smaller one that says so and keeps only the keys listed
  // below; the cameras and the last detection are among what is dropped.
  if (text.size() > kRecordLimitBytes) {
    Json reduced = {{"schema", 1}, {"detail_omitted", "METADATA_SIZE_LIMIT"}};
    for (const char* key : {"at_unix_ms", "run", "result", "recognition_health", "cloud"}) {
      reduced[key] = copy_key(document, key);
    }
    text = core::json::write_indented(reduced);
  }
  // The remainder limits a base folder to four record names: slots 0 to 3 have their own, and slot
  // 5 replaces "fault-1.json".
  const std::string name = "fault-" + std::to_string(slot % 4);
  return core::write_file_atomic_via(folder / (name + ".json"), folder / (name + ".json.part"), text);
}

core::Status FaultRecordWriter::write(const std::filesystem::path& base, const Json& document) {
  std::uint64_t& slot = slots_[base];
  core::Status written = write_fault_record(base, slot, document);
  // The slot advances after a failed write too, so the next record tries the following file
  // instead of the same one again.
  slot = (slot + 1) % 4;
  return written;
}

}  // namespace orv::recognition_fault
