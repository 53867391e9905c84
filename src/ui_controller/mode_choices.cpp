/*
 * Keeps the two drop-downs and the selected mode in step. A mode is known by its index in the full
 * list, while a drop-down row is a position in a list derived from it, so each choice is first
 * mapped back to a full index. show_camera_mode_choices then rewrites all five properties from
 * that index, and refresh_camera_mode_selection applies it through the view's own handlers. The
 * selection lives in the view; the mode list lives in the handlers.
 */
#include "ui_controller/mode_choices.h"

#include "localization/text.h"
#include "camera_setup/modes.h"
#include "ui_controller/models.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::ui_controller {
namespace {

// Anything but an array becomes an empty list, which the callers treat as having no modes.
camera_setup::ModeList mode_list(const Json& modes) {
  camera_setup::ModeList list;
  if (modes.is_array()) list.assign(modes.begin(), modes.end());
  return list;
}

std::vector<std::size_t> candidates_of(const camera_setup::ModeList& list,
                                       const std::pair<std::uint64_t, std::uint64_t>& resolution) {
  return camera_setup::mode_indices_for_resolution(list, resolution.first, resolution.second);
}

// Reads the row from the first argument, cutting a double towards zero (2.9 gives 2). A missing
// argument or another type gives -1, which both choose functions ignore.
int argument(const std::vector<Value>& arguments) {
  if (arguments.empty()) return -1;
  if (const int* i = std::get_if<int>(&arguments[0])) return *i;
  if (const double* d = std::get_if<double>(&arguments[0])) return static_cast<int>(*d);
  return -1;
}

}  // namespace

void show_camera_mode_choices(WindowView& view, const Json& modes, int selected) {
  const camera_setup::ModeList list = mode_list(modes);
  if (list.empty()) {
    view.set("resolution_labels", StringList{"Kein gemeinsamer Kameramodus ab 640 × 480"});
    view.set("frame_rate_labels", StringList{});
    view.set("selected_resolution", -1);
    view.set("selected_frame_rate", -1);
    view.set("selected_camera_mode", -1);
    return;
  }
  // With five modes, -1 becomes 0 and 9 becomes 4. The negative value is raised before the cast,
  // since as a size_t it would be huge and end up at the last mode. The subtraction needs the
  // non-empty list ensured above.
  const std::size_t s = std::min<std::size_t>(static_cast<std::size_t>(std::max(selected, 0)), list.size() - 1);
  const auto resolutions = camera_setup::distinct_resolutions(list);
  StringList resolution_labels;
  int resolution_row = 0;
  for (std::size_t r = 0; r < resolutions.size(); ++r) {
    resolution_labels.push_back(localization::compose("{} × {}", resolutions[r].first, resolutions[r].second));
    const auto candidates = candidates_of(list, resolutions[r]);
    // Finds the row whose modes include the selected one; the frame rates below are then those of
    // this row alone.
    if (std::find(candidates.begin(), candidates.end(), s) != candidates.end()) resolution_row = static_cast<int>(r);
  }
  StringList frame_rate_labels;
  int frame_rate_row = 0;
  if (!resolutions.empty()) {
    const auto candidates = candidates_of(list, resolutions[static_cast<std::size_t>(resolution_row)]);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Row i stands for candidates[i]; choose_frame_rate relies on this same order to get back to
      // the mode. With candidates {2, 3} and mode 3 selected, the selected row is 1.
      frame_rate_labels.push_back(format_mode_choice(list[candidates[i]]));
      if (candidates[i] == s) frame_rate_row = static_cast<int>(i);
    }
  }
  view.set("resolution_labels", std::move(resolution_labels));
  view.set("selected_resolution", resolution_row);
  view.set("frame_rate_labels", std::move(frame_rate_labels));
  view.set("selected_frame_rate", frame_rate_row);
  view.set("selected_camera_mode", static_cast<int>(s));
}

void apply_camera_modes(WindowView& view, const Json& modes, int selected) {
  show_camera_mode_choices(view, modes, selected);
  // The closure keeps its own copy of the list, so the caller's JSON may go away. Calling this
  // again with a new list replaces the handler, so rows and list stay matched.
  view.set_handler("choose_resolution", [modes](WindowView& v, const std::vector<Value>& arguments) {
    choose_resolution(v, modes, argument(arguments));
  });
  view.set_handler("choose_frame_rate", [modes](WindowView& v, const std::vector<Value>& arguments) {
    choose_frame_rate(v, modes, argument(arguments));
  });
}

void refresh_camera_mode_selection(WindowView& view) {
  const int mode = view.get_int("selected_camera_mode");
  // Comes first, so a configured board outside the wizard gets the new resolution whether it is
  // running or not. The second branch counts a board that runs as preview only as free to restart.
  if (!view.get_bool("setup_wizard_active") && !view.get_text("config_path").empty()) {
    view.invoke("change_resolution", {mode});
  } else if (!(view.get_bool("board_running") && !view.get_bool("preview_only"))) {
    view.invoke("start_preview", {mode});
  }
}

void choose_resolution(WindowView& view, const Json& modes, int index) {
  const camera_setup::ModeList list = mode_list(modes);
  const auto resolutions = camera_setup::distinct_resolutions(list);
  if (index < 0 || static_cast<std::size_t>(index) >= resolutions.size()) return;
  // Stands when no mode is selected, the index lies outside this list or the mode's rate is not a
  // whole unsigned number.
  std::uint64_t fps = 30;
  const int m = view.get_int("selected_camera_mode", -1);
  if (m >= 0 && static_cast<std::size_t>(m) < list.size()) {
    const Json& value = core::json::member(list[static_cast<std::size_t>(m)], "fps");
    if (const auto whole = core::json::unsigned_value(value)) fps = *whole;
  }
  // The candidates are indices into the full list, and the result is used as one too, not as a row
  // of the drop-down.
  const std::size_t chosen =
      camera_setup::pick_mode_by_fps(list, candidates_of(list, resolutions[static_cast<std::size_t>(index)]), fps);
  show_camera_mode_choices(view, modes, static_cast<int>(chosen));
  refresh_camera_mode_selection(view);
}

// Reads the row within the resolution last shown, so "selected_resolution" must still belong to
// this list. Row 1 of the candidates {2, 3} selects mode 3.
void choose_frame_rate(WindowView& view, const Json& modes, int index) {
  const camera_setup::ModeList list = mode_list(modes);
  const auto resolutions = camera_setup::distinct_resolutions(list);
  const int r = view.get_int("selected_resolution", -1);
  if (r < 0 || static_cast<std::size_t>(r) >= resolutions.size()) return;
  const auto candidates = candidates_of(list, resolutions[static_cast<std::size_t>(r)]);
  if (index < 0 || static_cast<std::size_t>(index) >= candidates.size()) return;
  show_camera_mode_choices(view, modes, static_cast<int>(candidates[static_cast<std::size_t>(index)]));
  refresh_camera_mode_selection(view);
}

}  // namespace orv::ui_controller
