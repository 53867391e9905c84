/*
 * Turns the service's JSON into labels, rows and points for the window, and the editor's rows back
 * into JSON. Values are checked for their type before they are read, and a missing or unsuitable
 * one gets a substitute instead of an error. The device labels shrink with their input, whereas
 * the dart labels and the manual points have a fixed length that callers can index.
 */
#include "ui_controller/models.h"

#include "localization/text.h"

#include <fmt/format.h>

#include <cmath>

namespace orv::ui_controller {
namespace {

using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::string_or;

// Writes the value as JSON instead of reading it as text, so a number such as 30 can go straight
// into a label.
std::string json_text(const Json& object, const char* key) { return core::json::write_compact(member(object, key)); }

// The fallback puts a point in the middle of the picture, where the user can still grab it.
// Numbers are not limited to 0 to 1 here, and they pass through float, so 0.1 comes out as about
// 0.100000001.
float coordinate(const Json& point, std::size_t index) {
  if (!point.is_array() || point.size() <= index || !point[index].is_number()) return 0.5F;
  return static_cast<float>(point[index].get<double>());
}

// Has the same five cells as an available row, so the window finds each of them in either case.
Row unavailable_row(const std::string& reason) {
  return Row{{{"raw", Picture{}},
              {"overlay", Picture{}},
              {"title", std::string("Ansicht nicht verfügbar")},
              {"detail", reason},
              {"available", false}}};
}

}  // namespace

// Only the type decides, so a null selected field falls through to the nominal one, while an empty
// string is taken as the label.
std::string dart_field_label(const Json& entry) {
  const Json& field = member(entry, "field");
  const Json& selected = member(field, "selected_field");
  if (selected.is_string()) return selected.get<std::string>();
  const Json& nominal = member(field, "nominal_field");
  if (nominal.is_string()) return nominal.get<std::string>();
  if (is_true(entry, "unresolved_score")) return "Unklar";
  return "—";
}

std::array<std::string, 3> dart_field_labels(const Json& entries) {
  std::array<std::string, 3> labels;
  // Entries after the third are ignored; with two entries the last label is the dash.
  for (std::size_t i = 0; i < 3; ++i) {
    const bool present = entries.is_array() && i < entries.size();
    labels[i] = present ? dart_field_label(entries[i]) : std::string("—");
  }
  return labels;
}

// Points are matched to labels by position alone: the second point is shown as "6/10" whatever its
// coordinates, so the order must be kept on the way here and back.
Rows manual_points_model(const Json& points) {
  static const char* const kLabels[4] = {"20/1", "6/10", "3/19", "11/14"};
  Rows rows;
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& point = element(points, i);
    rows.push_back(Row{{{"label", std::string(kLabels[i])},
                        {"x", static_cast<double>(coordinate(point, 0))},
                        {"y", static_cast<double>(coordinate(point, 1))}}});
  }
  return rows;
}

// Each index adds exactly one row, available or not, so row n belongs to camera first + n: from 1
// to 3 gives cameras 1 and 2. `first` must not be negative, as it is cast to an unsigned index.
Rows saved_view_camera_rows(WindowView& view, const Json& summary, int first, int end) {
  Rows rows;
  for (int i = first; i < end; ++i) {
    const Json& entry = element(member(summary, "cameras"), static_cast<std::size_t>(i));
    const Json& raw = member(entry, "raw");
    const Json& overlay = member(entry, "overlay");
    // The service's own error text is used just for a missing raw picture; the other failures have
    // fixed reasons. Both names are checked before either picture is loaded.
    if (!raw.is_string()) {
      rows.push_back(unavailable_row(string_or(entry, "error", "Referenzbild fehlt")));
      continue;
    }
    if (!overlay.is_string()) {
      rows.push_back(unavailable_row("Spinnenansicht fehlt"));
      continue;
    }
    std::optional<Picture> raw_picture = view.load_picture(raw.get<std::string>());
    if (!raw_picture) {
      rows.push_back(unavailable_row(localization::compose("Bild konnte nicht geladen werden: {}", raw.get<std::string>())));
      continue;
    }
    // A row needs both pictures: if the overlay fails, the raw picture already loaded is dropped
    // too.
    std::optional<Picture> overlay_picture = view.load_picture(overlay.get<std::string>());
    if (!overlay_picture) {
      rows.push_back(unavailable_row(localization::compose("Bild konnte nicht geladen werden: {}", overlay.get<std::string>())));
      continue;
    }
    const std::string detail = is_true(entry, "verified")
                                   ? localization::compose("{} · Referenz geprüft", string_or(entry, "lens", ""))
                                   : localization::compose("{} · Referenz gespeichert", string_or(entry, "lens", ""));
    rows.push_back(Row{{{"raw", *raw_picture},
                        {"overlay", *overlay_picture},
                        {"title", string_or(entry, "method", "Gespeicherte Geometrie")},
                        {"detail", detail},
                        {"available", true}}});
  }
  return rows;
}

std::vector<std::string> camera_choice_labels(const Json& devices) {
  std::vector<std::string> labels;
  if (!devices.is_array()) return labels;
  for (const Json& device : devices) {
    const std::string name = string_or(device, "name", "");
    labels.push_back(name.empty() ? localization::compose("{} · Kamera", json_text(device, "dshow_index"))
                                  : localization::compose("{} · {}", json_text(device, "dshow_index"), name));
  }
  return labels;
}

std::vector<std::string> camera_device_labels(const Json& devices) {
  std::vector<std::string> labels;
  if (!devices.is_array()) return labels;
  for (const Json& device : devices) {
    labels.push_back(localization::compose("Kamera {}: {}", json_text(device, "dshow_index"), string_or(device, "name", "Unbekannt")));
  }
  return labels;
}

std::string format_mode_choice(const Json& mode) {
  const Json& verified = member(mode, "mode_verified");
  // Only an explicit false earns the "Test" mark; a mode that says nothing about it is shown
  // without.
  return verified.is_boolean() && !verified.get<bool>()
             ? localization::compose("{} FPS · {} · Test", json_text(mode, "fps"), string_or(mode, "fourcc", ""))
             : localization::compose("{} FPS · {}", json_text(mode, "fps"), string_or(mode, "fourcc", ""));
}

std::vector<std::string> camera_slot_labels(const std::array<bool, 3>& cameras) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // The number is the slot's, not the position in the result: flags {true, false, true} give
    // "Kamera 1" and "Kamera 3".
    if (cameras[i]) labels.push_back(localization::compose("Kamera {}", i + 1));
  }
  return labels;
}

Json manual_points_json(const std::function<std::optional<ManualPointRow>(std::size_t)>& row, std::size_t begin,
                        std::size_t end) {
  // JSON has no way to write NaN or infinity, so null stands for them and the point keeps its
  // place.
  auto finite_or_null = [](float v) -> Json { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); };
  Json points = Json::array();
  for (std::size_t i = begin; i < end; ++i) {
    // A skipped row leaves no gap: if row 2 of 0 to 3 is missing, the result has three points and
    // the last of them comes from row 3.
    if (auto point = row(i)) points.push_back({finite_or_null(point->x), finite_or_null(point->y)});
  }
  return points;
}

// A reply that is not an object, or whose "error" is not a string, gets the fixed text. An empty
// error string is passed on as it is.
core::Error reply_error_or_missing_reference(const Json& reply) {
  if (reply.is_object()) {
    auto it = reply.find("error");
    if (it != reply.end() && it->is_string()) return core::Error(it->get<std::string>());
  }
  return core::Error("Referenzbild fehlt");
}

}  // namespace orv::ui_controller
