// The window's check modes, run on the UI thread by the program's entry: the layout preview
// (fixture state, a snapshot after 600 ms, then quit), the window check (maximise, restore,
// minimise, restore, close, 300 ms apart) and the smoke run's timers.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "main/options.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orv::main_window {

class MainWindow;

// Sets the window to the preview's size and fixture, including the saved-calibration view of
// --saved-view (an unreadable file or invalid JSON is the error). `show_saved_view` writes a
// saved-view summary into the window. Does not run the event loop.
core::Status apply_preview_fixture(MainWindow& window, const main::PreviewOptions& options,
                                   const std::function<void(const core::json::Json&)>& show_saved_view);

// The whole preview: the fixture, then the event loop until the snapshot at `target` is written
// (a failed snapshot is skipped; a failed write is the error "layout snapshot: …").
core::Status run_layout_preview(MainWindow& window, const main::PreviewOptions& options,
                                const std::filesystem::path& target,
                                const std::function<void(const core::json::Json&)>& show_saved_view);

// The window check; the error is the failed step's assertion text.
core::Status run_window_check(MainWindow& window);

// Arms the smoke run: the camera selection after 800 ms (with --smoke-camera-selection), the
// page, and after 3 s the snapshot to ORVANE_SMOKE_IMAGE (when set) and the end of the loop.
void arm_smoke_run(MainWindow& window, const main::Options& options);

}  // namespace orv::main_window
