// Results of the calibration commands applied to the window (namespace ui_result): the empty-board
// pictures, each camera's automatic result or click on the 20, the saved calibration, the quick
// calibration's dialog, and the manual editor with its points, its spider and its end. UI
// thread; pictures named by a path are loaded by the view's image loader (one that does not load
// leaves the previous picture).
#pragma once

#include "core/json.h"
#include "ui_controller/window_port.h"

#include <optional>
#include <string>
#include <vector>

namespace orv::ui_controller::ui_result {

// The set-up pages' line after a saved calibration, until the board has started.
inline constexpr const char* kSavedBeforeStart =
    "Kalibrierung gespeichert. Board wird gestartet, sobald die Verbindung bereit ist.";
// The line that replaces it (or a refused start) once the board has started, until it stops.
inline constexpr const char* kSavedAndRunning = "Kalibrierung gespeichert · Board läuft.";

using Json = core::json::Json;

void take_calibration_snapshot(WindowView& view, const std::vector<std::string>& references, bool manual,
                               bool calibration_busy);
void mark_twenty(WindowView& view, int camera);

// A camera's card line when its spider is sure and its 20 is not: the picture then shows no 20 of
// its own, and the click goes on the board's printed 20 field.
inline constexpr const char* kTwentyUnsureLine = "20 nicht sicher · im Bild auf das 20er-Feld des Boards klicken";

struct CameraCalibrated {
  std::string result_line;
  std::string message;
  std::optional<std::string> overlay;
  int camera = 0;
  bool accepted = false;
  bool automatic = false;
  // What the cameras still lack after this result (a board not found, clicks on the 20), as a
  // refused quick save names it; the quick calibration's line says it beside a camera recognised.
  std::optional<std::string> still_missing{};
};
void mark_twenty_2(WindowView& view, const CameraCalibrated& calibrated);
void save_calibration(WindowView& view, const std::string& config_path);
void start_quick_calibration(WindowView& view);
// The quick calibration waits for a still board: `message` in its dialog.
void wait_for_still_board(WindowView& view, const std::string& message);
// The open visit's darts refused the snapshot: the dialog shows its buttons, the first off for
// `reason`, and the status line says what the station waits for.
void wait_for_pulled_darts(WindowView& view, const std::string& message, const std::string& reason);
void take_quick_snapshot(WindowView& view, const std::vector<std::string>& references, double aspect);
void close_quick_calibration(WindowView& view);
void open_calibration_for_correction(WindowView& view);
void prepare_manual_calibration(WindowView& view);
void prepare_manual_calibration_2(WindowView& view);
void open_manual_editor(WindowView& view, const std::string& raw, const Json& points, int camera, int width, int height,
                        const std::string& hint);
void preview_manual_points(WindowView& view, const std::string& overlay);
void finish_manual_edit(WindowView& view);
void finish_manual_edit_2(WindowView& view, const std::string& config_path);
void finish_manual_edit_3(WindowView& view, bool commit, const Json& reply);

}  // namespace orv::ui_controller::ui_result
