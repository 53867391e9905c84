// Page: the window's pages for the screens, as `Page.Play`, `Page.Calibration` and so on; the
// numbers are those of ui_controller/pages.h, which the C++ side uses.
#pragma once

#include "ui_controller/pages.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace orv::main_window::pages {
Q_NAMESPACE
QML_NAMED_ELEMENT(Page)

enum Page {
  Play = ui_controller::page::kPlay,
  Cameras = ui_controller::page::kCameras,
  Help = ui_controller::page::kHelp,
  HelpWithoutHeader = ui_controller::page::kHelpWithoutHeader,
  Settings = ui_controller::page::kSettings,
  Calibration = ui_controller::page::kCalibration,
  SettingsForUpdates = ui_controller::page::kSettingsForUpdates,
  SetupIntro = ui_controller::page::kSetupIntro,
  Legal = ui_controller::page::kLegal,
};
Q_ENUM_NS(Page)

}  // namespace orv::main_window::pages
