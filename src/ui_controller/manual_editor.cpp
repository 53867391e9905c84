/*
 * Works on the dialog's state through named properties of the view. Moving a point takes a copy of
 * the "manual_points" rows, changes one of them and sets the whole value back; the preview turns
 * the same rows into JSON for the worker, while finishing sends just two flags. Coordinates are
 * fractions of the picture's width and height, not pixels.
 */
#include "ui_controller/manual_editor.h"

#include <algorithm>
#include <cmath>

namespace orv::ui_controller {
namespace {

using Json = core::json::Json;

// The row's cell of that role; null when the row has none.
Cell* cell_of(Row& row, const char* role) {
  for (auto& [name, cell] : row.cells) {
    if (name == role) return &cell;
  }
  return nullptr;
}

// Takes a double or an int cell. A missing cell or another type gives NaN, which the preview sends
// as null.
double coordinate(const Row& row, const char* role) {
  for (const auto& [name, cell] : row.cells) {
    if (name != role) continue;
    if (const double* d = std::get_if<double>(&cell)) return *d;
    if (const int* i = std::get_if<int>(&cell)) return *i;
  }
  return std::nan("");
}

// Clamped to [0, 1 − 1/size]; a size below 1 allows only 0.
double limited(double value, int size) {
  // For a width of 640 the limit is 1 − 1/640 = 0.9984375, which times 640 is column 639; a value
  // of 1.0 would lie one column past the picture.
  const double most = size >= 1 ? 1.0 - 1.0 / size : 0.0;
  if (!(value > 0)) return 0.0;  // also NaN
  return std::min(value, most);
}

}  // namespace

void move_manual_point(WindowView& view, int index, double x, double y) {
  Value points = view.get("manual_points");
  Rows* rows = std::get_if<Rows>(&points);
  if (rows == nullptr || index < 0 || static_cast<std::size_t>(index) >= rows->size()) return;
  Row& row = (*rows)[static_cast<std::size_t>(index)];
  const double nx = limited(x, view.get_int("manual_image_width"));
  const double ny = limited(y, view.get_int("manual_image_height"));
  if (Cell* cell = cell_of(row, "x")) *cell = nx;
  if (Cell* cell = cell_of(row, "y")) *cell = ny;
  // The rows above are a copy, so the view learns of the move only here.
  view.set("manual_points", std::move(points));
  view.set("manual_points_changed", false);
  // A check made with the old point no longer holds.
  view.set("calibration_checked", false);
}

void preview_manual_points(WindowView& view, const UiCommandSender& commands) {
  Json points = Json::array();
  const Value value = view.get("manual_points");
  if (const Rows* rows = std::get_if<Rows>(&value)) {
    for (const Row& row : *rows) {
      auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
      points.push_back({number(coordinate(row, "x")), number(coordinate(row, "y"))});
    }
  }
  view.set("manual_points_changed", false);
  if (commands.try_send(command::PreviewManualPoints{std::move(points)}) == UiCommandChannel::SendResult::Sent) {
    view.set("busy", true);
  }
}

void finish_manual_edit(WindowView& view, const UiCommandSender& commands, bool commit) {
  // True for cameras 0 and 1 in calibration mode. It is sent with a cancel too, but the worker
  // heeds it only on a commit.
  const bool next_camera = view.get_bool("manual_calibration_mode") && view.get_int("manual_editor_camera") < 2;
  if (commands.try_send(command::FinishManualEdit{commit, next_camera}) == UiCommandChannel::SendResult::Sent) {
    view.set("busy", true);
  }
}

}  // namespace orv::ui_controller
