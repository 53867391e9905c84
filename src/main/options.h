// The command line of orvane-native: which run it is (a headless mode or the window) and the
// window run's options. Options are whole arguments compared byte for byte; an option "followed
// by" a value takes the next argument; arguments that match nothing are ignored. Pure functions.
#pragma once

#include "core/error.h"

#include <optional>
#include <string>
#include <vector>

namespace orv::main {

struct Options {
  // "media-foundation" or "directshow": exported as ORV_COMPARE_CAMERA_ADAPTER.
  std::optional<std::string> camera_adapter;

  bool verify_service = false;
  bool verify_install = false;
  std::optional<std::string> service_stdio_journal;  // --service-stdio followed by a path
  bool verify_native = false;

  bool verify_window = false;
  bool layout_preview = false;                        // present, also as the last argument
  std::optional<std::string> layout_preview_target;   // its following argument
  bool smoke_ui = false;
  bool smoke_camera_selection = false;
  std::optional<std::string> smoke_page;
  std::optional<std::string> config_path;
  std::optional<std::string> updated_version;  // the rest of the first --updated= argument
  bool update_failed = false;

  // Set by --language= when --smoke-ui or --layout-preview is present (German without one).
  bool language_fixed = false;
  bool english = false;
};

// `arguments` starts with the program's own path. Error "Ungültiger Kameraadapter" when an
// adapter option is given with another value than the two known ones, empty, or more than once.
core::Result<Options> parse_command_line(const std::vector<std::string>& arguments);

enum class RunKind { VerifyService, VerifyInstall, ServiceStdio, VerifyNative, Window };

// The headless mode that runs instead of the window, in the order they are checked.
RunKind run_kind(const Options& options);

// Whether the window run takes the single-instance lock (not for the window check and the
// layout preview).
bool takes_instance_lock(const Options& options);

// The German update notice for the window, or nothing.
std::optional<std::string> update_notice(const Options& options);

}  // namespace orv::main
