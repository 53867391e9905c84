// The command line of orvane-native: which run it is (a headless mode or the window) and the
// window run's options. Options are whole arguments compared byte for byte; an option "followed
// by" a value takes the next argument; arguments that match nothing are ignored. Pure functions.
#pragma once

#include "core/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::main_window {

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
  // --sign-in-from-input: the window reads a user name and a password (one line each) from its
  // standard input, fills the sign-in page with them and presses its sign-in button.
  bool sign_in_from_input = false;
  // --play-pictures followed by a folder: the window saves its play page there as a PNG each time
  // a dart of the round gets the game's verdict.
  std::optional<std::string> play_pictures;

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

// Argument scanners of the window's check modes. Options match whole arguments exactly.
bool option_present(const std::vector<std::string>& arguments, std::string_view option);
// The argument after the first one equal to `option`; nothing when missing or last.
std::optional<std::string> value_after(const std::vector<std::string>& arguments, std::string_view option);
// A signed 32-bit decimal with an optional sign.
std::optional<int> whole_number(const std::string& text);
// A 32-bit decimal number ("inf", "infinity" and "nan" in any case included).
std::optional<float> decimal_number(const std::string& text);

// The layout preview's options (--layout-preview FILE with --width, --height, --page, --image,
// --saved-view and the scenario switches).
struct PreviewOptions {
  float width = 960;
  float height = 540;
  int page = 1;
  std::optional<std::string> image;
  std::optional<std::string> saved_view;
  bool bottom = false, no_update = false, manual = false, saved_edit = false, running = false,
       downloaded = false, installing = false, updated = false, quick = false, admin = false,
       reporter = false, demo = false, transport_review = false, login = false, first = false,
       step4 = false, recal = false, consent = false, takeover = false, diagnostics = false,
       import_page = false, interrupted = false;
};
// A width or height that is missing, unparsable or not a finite positive number keeps its
// default; so does a page that is not a whole number.
PreviewOptions preview_options(const std::vector<std::string>& arguments);

// --smoke-page's page, limited to 0 … 5; nothing when missing or unparsable.
std::optional<int> smoke_page(const Options& options);

}  // namespace orv::main_window
