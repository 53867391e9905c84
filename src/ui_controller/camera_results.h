// Results of the camera commands applied to the window (namespace ui_result): the stored settings
// and the camera inventory of a camera search, the common modes of a selection, a rotation, the
// saved set-up, the preview's start, the set-up's preparation, a new resolution, the automatic
// 180° fix and the preview dialog's camera. UI thread, with the window's view.
#pragma once

#include "core/json.h"
#include "ui_controller/window_port.h"

#include <array>
#include <string>
#include <vector>

namespace orv::ui_controller::ui_result {

using Json = core::json::Json;
using Rotations = std::array<int, 3>;

struct StoredSettings {
  int settle_ms = 200;
  bool auto_start = true;
  bool local_test = false;
  bool dart_3d = false;
  bool record_reports = true;
  bool share_calibration_samples = false;
  bool share_correction_samples = false;
  bool consent_required = false;
  bool auto_realign = true;
  bool adaptive_threshold = false;
  bool setup_needed = false;
};
void search_cameras(WindowView& view, const StoredSettings& settings);

struct CameraInventory {
  std::string config_path;
  std::vector<std::string> device_labels;  // "Kamera auswählen …" first
  std::vector<std::string> mode_labels;
  Json modes = Json::array();
  std::size_t devices_found = 0;
  Rotations rotations{};
  std::array<int, 3> choices{};
  int selected_mode = 0;
  bool selection_saved = false;
  bool reset_notice = false;
  bool formats_missing = false;
};
void camera_inventory(WindowView& view, const CameraInventory& inventory);

void apply_camera_config(WindowView& view, const std::string& config_path, const std::string& message,
                         const Rotations& rotations, int preview_width, int preview_height);
void select_cameras(WindowView& view);
void select_cameras_2(WindowView& view, const std::vector<std::string>& mode_labels, const Json& modes,
                      const Rotations& rotations, int selected_mode, bool formats_missing);
void rotate_camera(WindowView& view, const std::string& config_path, const Rotations& rotations);
void save_camera_setup(WindowView& view, const std::string& config_path);
void start_preview(WindowView& view, const std::string& config_path);
void start_preview_2(WindowView& view, int preview_width, int preview_height);
void prepare_setup_cameras(WindowView& view);
void change_resolution(WindowView& view);
void hold_preview_image(WindowView& view, bool hold);
void set_preview_camera(WindowView& view);

}  // namespace orv::ui_controller::ui_result
