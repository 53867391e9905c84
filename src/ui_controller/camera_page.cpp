/*
 * Turns the JSON for camera modes, camera entries, preferences and saved summaries into what the
 * camera page shows or sends on. The three cameras' reports become one common list; a position in
 * that list is preselected, and the same position with the same list later yields the selection
 * document. Members are looked up without throwing, so a missing or mistyped one falls back to a
 * default, while failures that must stop the work travel as a Result. Nothing is kept between
 * calls, so each result depends on the arguments and, where an engine or runtime is used, on its
 * answers.
 */
#include "ui_controller/camera_page.h"

#include "localization/text.h"
#include "calibration_view/saved_view.h"
#include "camera_setup/modes.h"
#include "preferences/setup_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace orv::ui_controller {
namespace {

// The JSON text of a member; "null" when it is missing.
std::string json_text(const Json& object, const char* key) {
  if (!object.is_object()) return "null";
  auto it = object.find(key);
  return it == object.end() ? std::string("null") : core::json::write_compact(*it);
}

// Borrows from `object`: the pointer holds only while the object lives and is not changed. A
// member that is present but JSON null gives a non-null pointer, unlike a missing one.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Strict on purpose of the type: a number 1 or the text "true" counts as false, just like a
// missing member.
bool is_true(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool integer_equals(const Json* value, std::int64_t expected) {
  if (value == nullptr || !value->is_number_integer()) return false;
  // Signed and unsigned integers are stored apart, so each is compared in its own type. Read as
  // signed, 18446744073709551615 would become -1 and equal an expected -1. A float such as 30.0
  // was already turned away above.
  if (value->is_number_unsigned()) {
    return expected >= 0 && value->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  }
  return value->get<std::int64_t>() == expected;
}

bool same_member(const Json& a, const Json& b, const char* key) {
  const Json* x = member(a, key);
  const Json* y = member(b, key);
  // With at least one side missing the pointers are equal only if both are null: two missing
  // members count as the same, one missing member as a difference.
  if (x == nullptr || y == nullptr) return x == y;
  return core::json::strictly_equal(*x, *y);
}

// A decimal number as Rust's f64 parser reads it (an optional sign, digits, fraction, exponent,
// "inf", "infinity", "nan").
std::optional<double> parse_number(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so the plus is taken off first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be used up: "12.5" gives 12.5, while "12ms" stops at the "m" and gives
  // nothing, as does a number out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// No mode is skipped, even a malformed one, whose missing numbers read "null". Label i therefore
// belongs to mode i, and a position chosen among the labels can be used on `modes`.
std::vector<std::string> camera_mode_labels(const Json& modes, bool test_mode) {
  std::vector<std::string> labels;
  if (!modes.is_array()) return labels;
  for (const Json& mode : modes) {
    const std::string fourcc = core::json::string_or(mode, "fourcc");
    const std::string width = json_text(mode, "width");
    const std::string height = json_text(mode, "height");
    const std::string fps = json_text(mode, "fps");
    labels.push_back(test_mode
                         ? localization::compose("{} × {} · {} FPS · {} · Testmodus", width, height, fps, fourcc)
                         : localization::compose("{} × {} · {} FPS · {}", width, height, fps, fourcc));
  }
  return labels;
}

core::Result<CommonModes> common_camera_modes(native::NativeEngine& engine, const Json& cameras) {
  std::vector<Json> reports;
  if (cameras.is_array()) {
    for (const Json& camera : cameras) {
      const Json* index = member(camera, "dshow_index");
      // The range is checked before the conversion below, because get<std::uint32_t> converts
      // without checking: -1 would turn into 4294967295 and ask for a camera that was not chosen.
      if (index == nullptr || !index->is_number_integer() ||
          (!index->is_number_unsigned() && index->get<std::int64_t>() < 0) ||
          (index->is_number_unsigned() && index->get<std::uint64_t>() > UINT32_MAX)) {
        return core::Error("Kameraindex fehlt");
      }
      auto report = native::camera_modes(engine, index->get<std::uint32_t>());
      if (!report.ok()) return report.error();
      reports.push_back(std::move(*report));
    }
  }
  camera_setup::ThreeCameraModes common = camera_setup::modes_for_three_cameras(reports);
  CommonModes out;
  for (Json& mode : common.modes) out.modes.push_back(std::move(mode));
  out.test_mode = common.unconfirmed;
  return out;
}

std::size_t default_camera_mode_index(const Json& modes, const Json& preferences) {
  if (!modes.is_array()) return 0;
  // An exact match with the stored mode goes first, whatever its size or frame rate. The result 0
  // can also mean an empty list, so it is no proof that a mode exists.
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const Json& mode = modes[i];
    if (same_member(mode, preferences, "width") && same_member(mode, preferences, "height") &&
        same_member(mode, preferences, "fps") && same_member(mode, preferences, "fourcc")) {
      return i;
    }
  }
  constexpr std::pair<int, int> kSizes[] = {{1280, 960}, {800, 600}, {1920, 1080}, {1280, 720}};
  // Sizes form the outer loop, so their order outweighs the list's. With 1920 × 1080 at position 0
  // and 800 × 600 at position 3, both at 30 fps, the 1280 × 960 round finds nothing and the next
  // one returns 3.
  for (const auto& [width, height] : kSizes) {
    for (std::size_t i = 0; i < modes.size(); ++i) {
      const Json& mode = modes[i];
      if (integer_equals(member(mode, "width"), width) &&
          integer_equals(member(mode, "height"), height) && integer_equals(member(mode, "fps"), 30)) {
        return i;
      }
    }
  }
  return 0;
}

core::Result<Json> build_camera_selection(const Json& modes, std::int64_t index, const Json& cameras,
                                          const Json& preferences) {
  // An empty list fails here too: position 0, the fallback of default_camera_mode_index, is not
  // below a size of 0.
  if (!modes.is_array() || index < 0 || static_cast<std::uint64_t>(index) >= modes.size()) {
    return core::Error("Bitte zuerst Kameraformate laden");
  }
  // A copy, so the members added below do not leak into the caller's mode list.
  Json selection = modes[static_cast<std::size_t>(index)];
  Json devices = Json::array();
  Json bindings = Json::array();
  if (cameras.is_array()) {
    for (const Json& camera : cameras) {
      auto key = camera_setup::device_key(camera);
      if (!key.ok()) return key.error();
      const Json* dshow = member(camera, "dshow_index");
      // Filled in step with `bindings`: the same position in both arrays means the same camera. An
      // index 2 is stored as the text "2".
      devices.push_back(dshow != nullptr ? core::json::write_compact(*dshow) : std::string("null"));
      bindings.push_back(std::move(*key));
    }
  }
  const Json* saved = member(preferences, "cameras");
  // Has to run before `bindings` is moved into the selection below; afterwards the keys would be
  // gone.
  auto rotations = preferences::rotations_for_devices(saved != nullptr ? *saved : Json(), bindings);
  if (!rotations.ok()) return rotations.error();
  selection["devices"] = std::move(devices);
  selection["device_bindings"] = std::move(bindings);
  selection["backend"] = 700;
  selection["camera_rotations"] = *rotations;
  return selection;
}

// Reads the figures behind the marker and picks one advice, the most basic trouble first: no
// images, then images too far apart, then an unsteady image. For "motion_permille=3,25,8
// spread_ms=12.5" the spread passes, the largest motion is 25 at position 1, and the text names
// camera 2.
std::string explain_camera_sync_wait(const std::string& status) {
  constexpr std::string_view kMarker = "WAIT_FOR_THREE_QUIET_CAMERA_FRAMES";
  const std::size_t marker = status.find(kMarker);
  if (marker == std::string::npos) return status;
  // The search starts at the marker, so figures of the same name earlier in the status are
  // ignored. The view points into `status` and copies nothing.
  const std::string_view tail = std::string_view(status).substr(marker);

  std::vector<double> motion;
  constexpr std::string_view kMotion = "motion_permille=";
  if (const std::size_t at = tail.find(kMotion); at != std::string_view::npos) {
    std::string_view values = tail.substr(at + kMotion.size());
    values = values.substr(0, values.find(' '));
    while (true) {
      const std::size_t comma = values.find(',');
      // At the last value `comma` is npos, and substr then takes all that remains; that is why the
      // value is read before the loop is left.
      if (auto value = parse_number(values.substr(0, comma))) motion.push_back(*value);
      if (comma == std::string_view::npos) break;
      values.remove_prefix(comma + 1);
    }
  }
  std::optional<double> spread;
  constexpr std::string_view kSpread = "spread_ms=";
  if (const std::size_t at = tail.find(kSpread); at != std::string_view::npos) {
    std::string_view value = tail.substr(at + kSpread.size());
    spread = parse_number(value.substr(0, value.find_first_of(" ,")));
  }

  const bool negative_motion =
      std::any_of(motion.begin(), motion.end(), [](double v) { return v < 0; });
  if (!spread || *spread < 0 || negative_motion) {
    return "Die Kameras liefern noch keine Bilder. Bitte kurz warten und erneut kalibrieren.";
  }
  // Exactly 400 ms still passes. This test precedes the motion test, so a spread of 450 with a
  // motion of 60 gives the timing advice.
  if (*spread > 400) {
    return localization::compose(
        "Die drei Kameras liefern ihre Bilder nicht gleichzeitig (Abstand {:.0f} ms). Meist ist "
        "eine Kamera zu langsam: kleinere Auflösung wählen oder die Kamera an einen anderen "
        "USB-Anschluss stecken.",
        *spread);
  }
  std::optional<std::size_t> largest;
  for (std::size_t i = 0; i < motion.size(); ++i) {
    // With >= the later camera wins a tie: 25,25,3 names camera 2.
    if (!largest || motion[i] >= motion[*largest]) largest = i;
  }
  // 20 already counts as unsteady, 19.9 does not. Without any motion value `largest` stays empty
  // and the closing text is used.
  if (largest && motion[*largest] >= 20) {
    return localization::compose(
        "Kamera {}: das Bild ist unruhig ({:.0f} ‰ Änderung von Bild zu Bild). Ursache ist meist "
        "flackerndes Licht, Bildrauschen bei wenig Licht oder etwas, das sich im Bild bewegt. Mehr "
        "und gleichmäßiges Licht hilft; nichts im Bild bewegen.",
        *largest + 1, motion[*largest]);
  }
  return "Die Kamerabilder beruhigen sich gerade. Bitte zwei Sekunden warten und erneut kalibrieren.";
}

SavedViewTexts saved_view_texts(const Json& summary) {
  SavedViewTexts texts;
  texts.complete = is_true(summary, "complete");
  texts.active = is_true(summary, "active");
  texts.reviewed = texts.complete && is_true(summary, "reviewed");
  const double width = core::json::number_or(summary, "width", 1280.0);
  const double height = core::json::number_or(summary, "height", 720.0);
  texts.aspect_ratio = width / height;

  // Whole pixels: the integer part, within 0 to 2^32 - 1.
  auto whole = [](double v) -> std::uint64_t {
    // NaN, negative and huge values are caught before the cast, since converting a double outside
    // the integer's range is undefined behaviour. 1279.9 becomes 1279 and -3 becomes 0.
    if (std::isnan(v) || v <= 0) return 0;
    return static_cast<std::uint64_t>(std::min(std::trunc(v), 4294967295.0));
  };
  std::string fps = "?";
  // Only a non-negative integer is shown; 29.97 or a text leaves the "?".
  if (const Json* value = member(summary, "fps");
      value != nullptr && value->is_number_integer() &&
      (value->is_number_unsigned() || value->get<std::int64_t>() >= 0)) {
    fps = core::json::write_compact(*value);
  }
  texts.summary = localization::compose("Gespeichert: {} · {} × {} · {} FPS · {}",
                              core::json::string_or(summary, "date", "unbekannt"), whole(width),
                              whole(height), fps,
                              core::json::string_or(summary, "fourcc", "Format unbekannt"));
  // The order decides: an incomplete view is reported as such even when it is active, and an
  // unreviewed one is called an archive before `active` is looked at.
  if (!texts.complete) {
    texts.state = "Ansicht unvollständig · Hinweise bei den Kameras beachten";
  } else if (!texts.reviewed) {
    texts.state = "Archiv · Leerbilder noch nicht als geprüft bestätigt";
  } else if (texts.active) {
    texts.state = "● Aktiv gespeichert · dieser Stand ist für dein Board ausgewählt";
  } else {
    texts.state = "Archivansicht · die aktive Kalibrierung bleibt unverändert";
  }
  return texts;
}

core::Result<Json> load_calibration_view_with_runtime(const camera_setup::SavedCalibration& entry,
                                                      const std::filesystem::path& profile_folder) {
  auto library = native::library_beside_executable();
  if (!library.ok()) return library.error();
  auto runtime = native::NativeRuntime::load(*library);
  if (!runtime.ok()) return runtime.error();
  // The callback borrows `runtime`, which ends with this function, so it must not be kept beyond
  // the call.
  return calibration_view::load_saved_calibration_view(
      entry, profile_folder, [&](const Json& command) { return runtime->call(command); });
}

std::optional<std::size_t> find_camera_by_dshow_index(const Json& cameras,
                                                      const std::optional<std::string>& index) {
  if (!cameras.is_array()) return std::nullopt;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const Json* value = member(cameras[i], "dshow_index");
    std::optional<std::string> own;
    if (value != nullptr && value->is_number_integer() &&
        (value->is_number_unsigned() || value->get<std::int64_t>() >= 0)) {
      own = core::json::write_compact(*value);
    }
    // Texts are compared, not numbers: entry 2 matches "2" but not "02".
    if (own == index) return i;
  }
  return std::nullopt;
}

}  // namespace orv::ui_controller
