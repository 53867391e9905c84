/*
 * Sends the runtime one request after another, first for state documents and then for images, and
 * turns each reply into a saved file with a record, or into a record alone that says why nothing
 * was saved. What the runtime refuses stays local to its record. Undecodable Base64 or a failed
 * write ends the whole collection before the index is written. The record list and the two image
 * counters belong to collect_classic_evidence and are passed by reference through every
 * image_entry call, so the size budget spans all cameras and slots.
 */
#include "diagnostic_bundle/classic_evidence.h"

#include "core/ids.h"
#include "diagnostic_bundle/source_folder.h"

#include <array>
#include <string>

namespace orv::diagnostic_bundle {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

struct StateDocument {
  const char* path;
  const char* name;
};
constexpr std::array<StateDocument, 5> kStateDocuments{{{"/api/state", "state"},
                                                        {"/api/state/motion", "motion"},
                                                        {"/api/state/motion/history", "history"},
                                                        {"/api/state/detections", "detections"},
                                                        {"/api/config/dynamic", "dynamic"}}};

// Two entries share one path and differ only in `support`, so `name` has to tell their files
// apart; with equal names the second image would replace the first.
struct MotionImage {
  const char* path;
  const char* support;
  const char* name;
};
constexpr std::array<MotionImage, 3> kMotionImages{{{"/api/img/motion/board-mask", "remaining", "board-mask"},
                                                    {"/api/img/motion/takeout", "known", "takeout-known"},
                                                    {"/api/img/motion/takeout", "remaining", "takeout-remaining"}}};

constexpr std::array<const char*, 4> kDetectionImages{"before", "after", "diff", "skeleton"};

// Keeps the whole request in the record: with no file name to go by, it is what tells which
// camera, slot or support was refused.
Json refused(const Json& request, const Error& error) {
  return {{"reason", error.full()}, {"request", request}, {"saved", false}};
}

}  // namespace

// Returns success for a refusal, a reply that is no PNG and an image over the budget, since each
// of them leaves a record. The counters move only after the file is written, so they never include
// an image that failed.
core::Status image_entry(const fs::path& folder, const RuntimeAccess& runtime, const Json& request,
                         std::string_view file, Json& records, std::uint64_t& images, std::uint64_t& bytes) {
  Result<Json> reply = runtime(request);
  if (!reply.ok()) {
    records.push_back(refused(request, reply.error()));
    return {};
  }
  // Checked before decoding, so that a reply of another type becomes a record instead of a Base64
  // error that would end the collection.
  if (!core::json::is_text(member(*reply, "content_type"), "image/png")) {
    records.push_back({{"reason", "IMAGE_NOT_AVAILABLE"}, {"request", request}, {"saved", false}});
    return {};
  }
  std::optional<std::string> png = core::base64_decode(core::json::string_or(*reply, "data"));
  if (!png) return Error("invalid Base64 in the image of " + std::string(file));
  // Counts decoded bytes, not Base64 text. With 100,000,000 bytes saved, an image of 663,296 bytes
  // still fits exactly and one byte more is refused. A refused image adds nothing to `bytes`, so a
  // smaller one later may still be saved.
  if (bytes + png->size() > kBundleLimitBytes) {
    records.push_back({{"reason", "CLASSIC_EVIDENCE_LIMIT"}, {"request", request}, {"saved", false}});
    return {};
  }
  if (core::Status written = write_copy(folder / std::string(file), *png); !written.ok()) return written;
  images += 1;
  bytes += png->size();
  const Json& width = member(*reply, "width");
  const Json& height = member(*reply, "height");
  records.push_back({{"file", std::string(file)},
                     {"height", height},
                     {"request", request},
                     {"saved", true},
                     {"width", width}});
  return {};
}

Result<Json> collect_classic_evidence(const fs::path& folder, const RuntimeAccess& runtime) {
  Json records = Json::array();
  std::uint64_t images = 0;
  std::uint64_t bytes = 0;
  for (const StateDocument& document : kStateDocuments) {
    const Json request = {{"command", "classic_inspect"}, {"path", document.path}};
    Result<Json> reply = runtime(request);
    if (!reply.ok()) {
      records.push_back({{"path", document.path}, {"reason", reply.error().full()}, {"saved", false}});
      continue;
    }
    const std::string file = std::string("classic-") + document.name + ".json";
    // The JSON writer refuses an existing name, so a second run into the same folder fails here at
    // its first saved document. These documents do not count towards the image budget.
    if (core::Status written = write_json_file(folder, file, *reply); !written.ok()) return written.error();
    records.push_back({{"file", file}, {"path", document.path}, {"saved", true}});
  }
  // Makes 3 × (3 + 3 × 4) = 45 requests. Camera 1, slot 2 and "diff" give
  // "classic-cam-1-slot-2-diff.png".
  for (int camera = 0; camera < 3; ++camera) {
    const std::string prefix = "classic-cam-" + std::to_string(camera) + "-";
    for (const MotionImage& image : kMotionImages) {
      const Json request = {
          {"camera", camera}, {"command", "classic_inspect"}, {"path", image.path}, {"support", image.support}};
      if (core::Status saved = image_entry(folder, runtime, request, prefix + image.name + ".png", records, images, bytes);
          !saved.ok()) {
        return saved.error();
      }
    }
    for (int slot = 0; slot < 3; ++slot) {
      for (const char* name : kDetectionImages) {
        const Json request = {{"camera", camera},
                              {"command", "classic_inspect"},
                              {"path", std::string("/api/img/detection/") + name},
                              {"slot", slot}};
        const std::string file = prefix + "slot-" + std::to_string(slot) + "-" + name + ".png";
        if (core::Status saved = image_entry(folder, runtime, request, file, records, images, bytes); !saved.ok()) {
          return saved.error();
        }
      }
    }
  }
  Json evidence = {{"bytes", bytes},
                   {"camera_and_slot_index_base", 0},
                   {"image_role", "RETAINED_CURRENT_ROUND_SLOTS_AND_MOTION_MASKS"},
                   {"images", images},
                   {"limit_bytes", kBundleLimitBytes},
                   {"records", std::move(records)},
                   {"schema", "orvane-classic-original-evidence-v1"},
                   {"takeout_pixels_semantics", "REMAINING_SUPPORT"}};
  // Written last, so the index is there only when every request has been gone through.
  if (core::Status written = write_json_file(folder, "classic-evidence.json", evidence); !written.ok()) {
    return written.error();
  }
  return evidence;
}

}  // namespace orv::diagnostic_bundle
