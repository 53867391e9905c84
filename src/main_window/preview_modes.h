// The window's check modes, run on the UI thread by the program's entry: the layout preview
// (fixture state, a snapshot after 600 ms, then quit), the window check (maximise, restore,
// minimise, restore, close, 300 ms apart), the smoke run's timers, the sign-in through the
// sign-in page and the play page's pictures of a run without a person at the screen.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "main_window/options.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orv::main_window {

class MainWindow;

// Sets the window to the preview's size and fixture, including the saved-calibration view of
// --saved-view (an unreadable file or invalid JSON is the error). `show_saved_view` writes a
// saved-view summary into the window. Does not run the event loop.
core::Status apply_preview_fixture(MainWindow& window, const PreviewOptions& options,
                                   const std::function<void(const core::json::Json&)>& show_saved_view);

// The whole preview: the fixture, then the event loop until the snapshot at `target` is written
// (a failed snapshot is skipped; a failed write is the error "layout snapshot: …").
core::Status run_layout_preview(MainWindow& window, const PreviewOptions& options,
                                const std::filesystem::path& target,
                                const std::function<void(const core::json::Json&)>& show_saved_view);

// The window check; the error is the failed step's assertion text.
core::Status run_window_check(MainWindow& window);

// Arms the smoke run: the camera selection after 800 ms (with --smoke-camera-selection), the
// page, and after 3 s the snapshot to ORVANE_SMOKE_IMAGE (when set) and the end of the loop.
void arm_smoke_run(MainWindow& window, const Options& options);

// Signs in through the sign-in page as a user would: once the page shows and is not busy, fills
// its two fields with `user` and `password` and, a moment later, presses its sign-in button.
// Once; nothing when the window is signed in first (a restored session).
void arm_sign_in(MainWindow& window, std::string user, std::string password);

// Saves the signed-in play page as "round-R-dart-N.png" in `folder` (created when missing) each
// time dart N of the round R gets the game's verdict on its card, once the card has settled;
// beside it "round-R-dart-N.json": the three cards' labels, verdicts and places in the picture.
// Rounds count from 1; a round ends when its dart count falls. A failed write goes to standard
// error and the window runs on.
void arm_play_pictures(MainWindow& window, std::filesystem::path folder);

}  // namespace orv::main_window
