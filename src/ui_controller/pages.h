// The window's pages by the number its `page` property holds. The screens read the same numbers
// through the QML enumeration `Page` (main_window/page_names.h). A number no name has (7, for example)
// shows the navigation shell and the header without a page.
#pragma once

namespace orv::ui_controller::page {

inline constexpr int kPlay = 0;
inline constexpr int kCameras = 1;
inline constexpr int kHelp = 2;
// The help page without the page header above it.
inline constexpr int kHelpWithoutHeader = 3;
inline constexpr int kSettings = 4;
// The three calibration views: step, review (during set-up) and import.
inline constexpr int kCalibration = 5;
// The settings page under its second number, the one on which update results are shown.
inline constexpr int kSettingsForUpdates = 6;
inline constexpr int kSetupIntro = 8;
inline constexpr int kLegal = 9;

}  // namespace orv::ui_controller::page
