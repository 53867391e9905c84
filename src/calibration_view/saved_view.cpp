/*
 * Builds the view of a saved calibration and starts a manual edit of the active one. For the view,
 * the configuration is read and checked once, then each of the three cameras has its reference
 * image verified and its overlay reused or rendered. The cameras add their files to one shared
 * keep set, and the preview cache is cleaned only after the last of them. A failing camera becomes
 * an error entry in the result, while a failure before the camera loop ends the call. The edit
 * hands the configuration to the runtime only once all three reference images have passed.
 */
#include "calibration_view/saved_view.h"

#include "camera_setup/preview_cache.h"
#include "core/files.h"
#include "core/ids.h"

#include <array>
#include <system_error>

namespace orv::calibration_view {
namespace {

namespace fs = std::filesystem;
using camera_setup::KeepSet;
using core::json::element;
using core::json::member;

// Part of each cache key. The key covers the inputs but not the way the runtime draws them, so
// overlays drawn differently need a new value here or the old ones are reused.
constexpr std::string_view kCacheKeyVersion = "saved-view-v1";

bool known_pipeline(const Json& pipeline) {
  return pipeline == Json("RAW") || pipeline == Json("OPENCV_LENS_HOMOGRAPHY_V1") ||
         pipeline == Json("OPENCV_PINHOLE_V1");
}

// The quality report decides first, then an import digest in the configuration. With `reports`
// null, because the quality file was absent or unreadable, only the last two labels can result.
std::string method_label(const Json& reports, const Json& config, std::size_t camera) {
  const Json& method = member(element(reports, camera), "method");
  if (method == Json("ORVANE_VISION_V1")) return "Automatisch kalibriert";
  if (method == Json("MANUAL_FOUR_POINTS")) return "Manuell ausgerichtet";
  if (member(config, "source_sha256").is_string()) return "Importierte Kalibrierung";
  return "Gespeicherte Geometrie";
}

// Hashes the raw configuration bytes, so even a change of whitespace gives a new key. The camera
// index is included because two cameras with the same image still have different geometry.
std::string cache_key(std::string_view config_bytes, std::string_view image_digest,
                      std::size_t camera) {
  core::Sha256Stream digest;
  digest.update(kCacheKeyVersion);
  digest.update(config_bytes);
  digest.update(image_digest);
  const char index = static_cast<char>(camera);
  digest.update(std::string_view(&index, 1));
  const core::Sha256 sum = digest.finish();
  return core::to_hex(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

// Links and dots are resolved so that one file has one spelling in the keep set. It fails when the
// file does not exist.
core::Result<fs::path> resolve(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return core::Error(path.string() + ": " + ec.message());
  return resolved;
}

// Holds references into the locals of load_saved_calibration_view and must not outlive that call.
struct ViewInputs {
  const Json& config;
  std::string_view config_bytes;
  const fs::path& folder;
  const fs::path& cache;
  const Json& reports;
  const RuntimeCall& runtime;
};

// Renders the overlay under its temporary name and moves it into place.
core::Status render_overlay(const ViewInputs& in, const Json& command_base, const fs::path& overlay,
                            const std::string& key) {
  // The random part keeps two renders of the same key from writing one file. The temporary file
  // lies in the cache folder itself, so the rename replaces the overlay in one step and no reader
  // meets a half-drawn image under the final name.
  const fs::path temporary = in.cache / (key + "-" + core::uuid_v4() + ".tmp.png");
  Json command = command_base;
  command["output"] = temporary.string();
  auto reply = in.runtime(command);
  std::error_code ec;
  if (!reply.ok()) {
    // The outcome of this removal is ignored; the runtime's error is the one to report.
    fs::remove(temporary, ec);
    return reply.error();
  }
  fs::rename(temporary, overlay, ec);
  if (ec) {
    // A separate code, so that the removal cannot overwrite the rename error reported below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return core::Error(overlay.string() + ": " + ec.message());
  }
  return {};
}

// Relies on the caller having checked that `references` and `calibrations` hold three entries and
// that `lens_pipeline` is present, since these are indexed here without a test.
core::Result<Json> camera_view(const ViewInputs& in, std::size_t camera, KeepSet& keep) {
  const Json& reference_text = in.config["references"][camera];
  if (!reference_text.is_string()) return core::Error("Referenzbild fehlt");
  const fs::path reference =
      camera_setup::resolve_reference(in.folder, reference_text.get_ref<const std::string&>());
  auto image = core::read_file(reference, camera_setup::kMaxReferenceBytes);
  if (!image.ok()) return image.error().wrap("Gespeichertes Referenzbild fehlt");
  // One read serves both purposes: the digest is compared with the stored one and goes into the
  // cache key.
  const std::string digest = core::sha256_hex(*image);
  auto resolved_reference = resolve(reference);
  if (!resolved_reference.ok()) return resolved_reference.error();
  // Inserted before the digest check, so a reference image that fails it is still kept from the
  // cleanup.
  keep.insert(*resolved_reference);

  // A configuration without a stored digest is accepted; the camera is then reported with
  // `verified` false.
  const Json& stored_digest = element(member(in.config, "reference_sha256"), camera);
  if (stored_digest.is_string() &&
      !camera_setup::digest_matches(stored_digest.get_ref<const std::string&>(), digest)) {
    return core::Error("Referenzbild wurde nach der Kalibrierung verändert");
  }

  const Json& pipeline = in.config["lens_pipeline"];
  // For "RAW" the model stays null even if the configuration holds one. The homography pipeline
  // may also go without a model, but the pinhole pipeline may not.
  Json model = nullptr;
  if (pipeline != Json("RAW")) {
    model = element(member(in.config, "camera_models"), camera);
  }
  if (pipeline == Json("OPENCV_PINHOLE_V1") && !model.is_object()) {
    return core::Error("Linsenprofil fehlt");
  }

  const std::string key = cache_key(in.config_bytes, digest, camera);
  const fs::path overlay = in.cache / (key + ".png");
  // An existing file under this key was drawn from the same configuration bytes, image and camera,
  // so the runtime is not called again.
  if (!core::exists_without_following(overlay)) {
    const Json command = {{"command", "calibration_view"},
                          {"source", reference.string()},
                          {"width", member(in.config, "width")},
                          {"height", member(in.config, "height")},
                          {"board_to_image", in.config["calibrations"][camera]},
                          {"camera_model", model},
                          {"ring_radii", member(in.config, "ring_radii")}};
    if (core::Status rendered = render_overlay(in, command, overlay, key); !rendered.ok()) {
      return rendered.error();
    }
  }
  if (!core::exists_without_following(overlay)) {
    return core::Error("Spinnenansicht konnte nicht erstellt werden");
  }
  auto resolved_overlay = resolve(overlay);
  if (!resolved_overlay.ok()) return resolved_overlay.error();
  // Must happen before the cleanup in load_saved_calibration_view, which would otherwise remove
  // the overlay just made.
  keep.insert(*resolved_overlay);

  // `verified` only asks whether a digest was stored, because a mismatch has already returned
  // above.
  return Json{{"lens", model.is_object() ? "Linsenprofil vorhanden" : "Ohne Linsenprofil"},
              {"method", method_label(in.reports, in.config, camera)},
              {"overlay", overlay.string()},
              {"raw", reference.string()},
              {"verified", stored_digest.is_string()}};
}

}  // namespace

core::Result<Json> load_saved_calibration_view(const camera_setup::SavedCalibration& entry,
                                               const fs::path& profile_folder,
                                               const RuntimeCall& runtime) {
  auto bytes = core::read_file(entry.path, camera_setup::kMaxConfigBytes);
  if (!bytes.ok()) return bytes.error().wrap("Gespeicherte Kalibrierung nicht lesbar");
  auto parsed = core::json::parse(*bytes);
  if (!parsed.ok()) return parsed.error().wrap("Kalibrierdatei beschädigt");
  const Json& config = *parsed;
  const Json& references = member(config, "references");
  const Json& calibrations = member(config, "calibrations");
  if (!references.is_array() || references.size() != 3 || !calibrations.is_array() ||
      calibrations.size() != 3) {
    return core::Error("Drei gespeicherte Kameras erforderlich");
  }
  if (!known_pipeline(member(config, "lens_pipeline"))) {
    return core::Error("Unbekanntes Kalibrierformat");
  }
  if (!entry.path.has_parent_path()) return core::Error("Kalibrierordner fehlt");
  const fs::path folder = entry.path.parent_path();

  // The quality file only refines the method labels, so an absent or damaged one leaves `reports`
  // null instead of failing the view.
  Json reports = nullptr;
  if (auto quality = core::read_file(folder / "calibration-quality.json", camera_setup::kMaxConfigBytes);
      quality.ok()) {
    if (auto parsed_quality = core::json::parse(*quality); parsed_quality.ok()) {
      reports = std::move(*parsed_quality);
    }
  }
  auto cache = camera_setup::preview_cache_dir(profile_folder, true);
  if (!cache.ok()) return cache.error();
  if (!cache->has_value()) return core::Error("Vorschauordner fehlt");
  // The set starts with the previews that saved calibrations refer to; each camera then adds its
  // own files.
  auto keep = camera_setup::referenced_preview_files(profile_folder, entry.path.string());
  if (!keep.ok()) return keep.error();

  const ViewInputs inputs{config, *bytes, folder, **cache, reports, runtime};
  Json cameras = Json::array();
  bool complete = true;
  for (std::size_t camera = 0; camera < 3; ++camera) {
    auto view = camera_view(inputs, camera, *keep);
    if (view.ok()) {
      cameras.push_back(std::move(*view));
    } else {
      // The loop goes on after a failure, so `cameras` always has three entries in camera order.
      complete = false;
      cameras.push_back({{"error", view.error().full()}, {"method", "Ansicht nicht verfügbar"}});
    }
  }
  // The keep set is complete only now. A failed cleanup is noted under `preview_cache` and does
  // not fail the view.
  auto removal = camera_setup::remove_previews(**cache, *keep);
  return Json{{"active", entry.active},
              {"cameras", std::move(cameras)},
              {"complete", complete},
              {"date", entry.date},
              {"fourcc", member(config, "fourcc")},
              {"fps", member(config, "fps")},
              {"height", member(config, "height")},
              {"preview_cache", removal.ok() ? *removal : Json{{"cleanup_failed", true}}},
              {"reviewed", member(config, "reference_review") == Json("CONFIRMED_EMPTY")},
              {"width", member(config, "width")}};
}

core::Result<Json> start_saved_calibration_edit(const camera_setup::SavedCalibration& entry,
                                                const fs::path& profile_folder,
                                                const RuntimeCall& runtime, fs::path* edit_folder) {
  if (!entry.active) return core::Error("Nur die aktuelle Kalibrierung kann korrigiert werden");
  auto bytes = core::read_file(entry.path, camera_setup::kMaxConfigBytes);
  if (!bytes.ok()) return bytes.error();
  auto parsed = core::json::parse(*bytes);
  if (!parsed.ok()) return parsed.error();
  Json config = std::move(*parsed);
  // The view merely reports this state as `reviewed`; an edit requires it.
  if (member(config, "reference_review") != Json("CONFIRMED_EMPTY")) {
    return core::Error("Gespeicherte Leerbilder fehlen");
  }
  const Json& references = member(config, "references");
  if (!references.is_array() || references.size() != 3) {
    return core::Error("Drei Referenzbilder erforderlich");
  }
  const Json& hashes = member(config, "reference_sha256");
  // Collected apart from `config`, because `references` still points into it while the loop reads.
  Json resolved = Json::array();
  for (std::size_t camera = 0; camera < 3; ++camera) {
    const Json& text = references[camera];
    if (!text.is_string()) return core::Error("Referenzpfad fehlt");
    if (!entry.path.has_parent_path()) return core::Error("Kalibrierordner fehlt");
    const fs::path reference = camera_setup::resolve_reference(
        entry.path.parent_path(), text.get_ref<const std::string&>());
    auto image = core::read_file(reference, camera_setup::kMaxReferenceBytes);
    if (!image.ok()) return image.error();
    const Json& stored = element(hashes, camera);
    if (stored.is_string() &&
        !camera_setup::digest_matches(stored.get_ref<const std::string&>(),
                                      core::sha256_hex(*image))) {
      return core::Error("Referenzbild wurde verändert");
    }
    // The edit gets a folder of its own, where names relative to the old calibration folder would
    // no longer lead to the images.
    resolved.push_back(reference.string());
  }
  config["references"] = std::move(resolved);
  const fs::path folder = profile_folder / "calibrations" / ("manual-" + core::uuid_v4());
  // Set before the runtime call, so the caller knows the folder even when that call fails.
  if (edit_folder != nullptr) *edit_folder = folder;
  auto reply = runtime(
      {{"command", "calibration_edit_saved"}, {"config", config}, {"folder", folder.string()}});
  if (!reply.ok()) return reply.error();
  return config;
}

}  // namespace orv::calibration_view
