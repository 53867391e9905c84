/*
 * Decides whether camera setups, held as JSON, agree with each other and with a calibration.
 * Rotations are parsed into one fixed form first, and the setup comparisons and the carry-over to
 * newly chosen devices build on that form. The settings check writes into the configuration only
 * once its tests have passed, while the reference check settles the JSON conditions before it
 * hashes files. No state is kept between calls.
 */
#include "preferences/setup_checks.h"

#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"

#include <cmath>

namespace orv::preferences {
namespace {

using core::json::member;

bool same_member(const Json& a, const Json& b, const char* key) {
  return core::json::strictly_equal(member(a, key), member(b, key));
}

// Compares parsed values, so a setup without rotations equals one holding [0, 0, 0]. Rotations
// that fail to parse make the setups differ, even when both sides hold the same invalid value.
bool same_rotations(const Json& a, const Json& b) {
  auto ra = parse_camera_rotations(a);
  auto rb = parse_camera_rotations(b);
  return ra.ok() && rb.ok() && *ra == *rb;
}

}  // namespace

core::Result<Rotations> parse_camera_rotations(const Json& setup) {
  const Json& rotations = member(setup, "camera_rotations");
  if (rotations.is_null()) return Rotations{0, 0, 0};
  if (!rotations.is_array() || rotations.size() != 3) {
    return core::Error("Drei Kameradrehungen erforderlich");
  }
  Rotations out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& value = rotations[i];
    if (!value.is_number_integer()) return core::Error("Kameradrehung ungültig");
    // The number is read in the signedness it is stored with. A stored 180 passes in either form;
    // -180 and 360 fail, and 180.0 was already refused as a non-integer.
    const bool valid = value.is_number_unsigned()
                           ? (value.get<std::uint64_t>() == 0 || value.get<std::uint64_t>() == 180)
                           : (value.get<std::int64_t>() == 0 || value.get<std::int64_t>() == 180);
    if (!valid) return core::Error("Kameradrehung nur 0 oder 180 Grad");
    out[i] = static_cast<std::int32_t>(value.get<std::int64_t>());
  }
  return out;
}

bool same_bindings_and_rotations(const Json& a, const Json& b) {
  return same_member(a, b, "device_bindings") && same_rotations(a, b);
}

bool same_camera_setup(const Json& a, const Json& b) {
  return same_member(a, b, "device_bindings") && same_member(a, b, "width") &&
         same_member(a, b, "height") && same_rotations(a, b);
}

core::Result<Rotations> rotations_for_devices(const Json& saved_cameras, const Json& device_keys) {
  if (!device_keys.is_array() || device_keys.size() != 3) {
    return core::Error("Drei Kameras erforderlich");
  }
  // Parsed before any slot is looked at, so an invalid saved list fails the call even when every
  // device has its own stored rotation.
  auto fallback = parse_camera_rotations(saved_cameras);
  if (!fallback.ok()) return fallback.error();
  const Json& by_device = member(saved_cameras, "rotations_by_device");
  const Json& bindings = member(saved_cameras, "device_bindings");
  Rotations out{};
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const Json& key = device_keys[slot];
    if (!key.is_string()) return core::Error("Kamerazuordnung ungültig");
    const Json& stored = member(by_device, key.get_ref<const std::string&>());
    if (stored.is_number_integer()) {
      // An unsigned value above 180 becomes -1, which the test below refuses, so it is never
      // converted to a signed number.
      const std::int64_t rotation =
          stored.is_number_unsigned() && stored.get<std::uint64_t>() > 180
              ? -1
              : stored.get<std::int64_t>();
      if (rotation != 0 && rotation != 180) {
        return core::Error("Gespeicherte Kameradrehung ungültig");
      }
      out[slot] = static_cast<std::int32_t>(rotation);
      continue;
    }
    // Reached when the device has no integer rotation of its own. With saved bindings [A, B, C]
    // and rotations [0, 180, 0], the choice [B, A, D] gives [180, 0, 0]: B brings its 180 along
    // from slot 1, and D is unknown and stays 0.
    out[slot] = 0;
    if (bindings.is_array()) {
      // The limit of three keeps k inside the parsed rotations when the saved bindings list is
      // longer.
      for (std::size_t k = 0; k < 3 && k < bindings.size(); ++k) {
        if (bindings[k] == key) {
          out[slot] = (*fallback)[k];
          break;
        }
      }
    }
  }
  return out;
}

core::Status check_settings_match_calibration(Json& native_config, const Json& saved_cameras) {
  // Without a saved camera object there is nothing to compare, so the configuration passes and
  // keeps its own format and rate.
  if (!saved_cameras.is_object()) return {};
  if (!same_camera_setup(native_config, saved_cameras)) {
    return core::Error("Kameraeinstellungen passen nicht zur Kalibrierung");
  }
  const Json& fps = member(saved_cameras, "fps");
  if (!fps.is_number()) return core::Error("Bildrate fehlt");
  const double rate = fps.get<double>();
  // Accepts rates above 0 up to and including 240.
  if (!std::isfinite(rate) || !(rate > 0.0) || rate > 240.0) {
    return core::Error("Bildrate ungültig");
  }
  if (core::Status format = camera_setup::check_fourcc(saved_cameras); !format.ok()) return format;
  // Both writes come after the last test that can fail, so a refused configuration never holds a
  // mix of old and saved values.
  native_config["fourcc"] = member(saved_cameras, "fourcc");
  native_config["fps"] = fps;
  return {};
}

bool references_confirmed(const Json& native_config, const std::filesystem::path& config_folder,
                          const Json& setup) {
  if (!same_bindings_and_rotations(native_config, setup)) return false;
  if (member(native_config, "reference_review") != Json("CONFIRMED_EMPTY")) return false;
  const Json& references = member(native_config, "references");
  const Json& hashes = member(native_config, "reference_sha256");
  // Exactly three entries are demanded here because the hash comparison looks only at the first
  // three and would ignore a fourth.
  if (!references.is_array() || references.size() != 3 || !hashes.is_array() ||
      hashes.size() != 3) {
    return false;
  }
  return reference_hashes_match(references, hashes, config_folder);
}

bool reference_hashes_match(const Json& references, const Json& hashes,
                            const std::filesystem::path& config_folder) {
  for (std::size_t i = 0; i < 3; ++i) {
    // Checked before indexing, as this function can also be called directly with lists of unknown
    // type or length; a list that is too short counts as a mismatch.
    if (!references.is_array() || !hashes.is_array() || i >= references.size() ||
        i >= hashes.size()) {
      return false;
    }
    const Json& reference = references[i];
    const Json& hash = hashes[i];
    if (!reference.is_string() || !hash.is_string()) return false;
    auto digest = camera_setup::file_sha256(
        camera_setup::resolve_reference(config_folder, reference.get<std::string>()));
    // A file that cannot be hashed counts as changed, so the caller gets false and no separate
    // error.
    if (!digest.ok() || !camera_setup::digest_matches(hash.get<std::string>(), *digest)) {
      return false;
    }
  }
  return true;
}

}  // namespace orv::preferences
