/*
 * Turns the command line into an Options value and answers questions about it. parse_command_line
 * collects the switches in one pass, then validates the camera adapter, and reads the language
 * last because that depends on switches found before. Arguments it does not know are ignored; a
 * bad adapter is the only error. The other functions read nothing but the finished Options, so
 * they can be called in any order.
 */
#include "main/options.h"

#include <fmt/format.h>

#include <string_view>

namespace orv::main {
namespace {

// substr shortens the count to the text's length, so a text shorter than the prefix compares
// unequal instead of failing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

core::Result<Options> parse_command_line(const std::vector<std::string>& arguments) {
  constexpr std::string_view kAdapter = "--camera-adapter=";
  constexpr std::string_view kLanguage = "--language=";
  constexpr std::string_view kUpdated = "--updated=";
  Options options;
  std::vector<std::string> adapters;
  // The value of the first occurrence of `option` that has a following argument.
  auto followed = [&](std::size_t i, const char* option, std::optional<std::string>& into) {
    // The following argument is taken as it stands and is not consumed: the loop still visits it
    // as a possible switch of its own.
    if (!into && arguments[i] == option && i + 1 < arguments.size()) into = arguments[i + 1];
  };
  // Index 0 is the program's own name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (starts_with(a, kAdapter)) adapters.push_back(a.substr(kAdapter.size()));
    if (a == "--verify-service") options.verify_service = true;
    if (a == "--verify-install") options.verify_install = true;
    if (a == "--verify-native") options.verify_native = true;
    if (a == "--verify-window") options.verify_window = true;
    // This switch is also read as an option with a value below. As the last argument it sets the
    // flag but leaves layout_preview_target empty.
    if (a == "--layout-preview") options.layout_preview = true;
    if (a == "--smoke-ui") options.smoke_ui = true;
    if (a == "--smoke-camera-selection") options.smoke_camera_selection = true;
    if (a == "--update-failed") options.update_failed = true;
    if (starts_with(a, kUpdated) && !options.updated_version) {
      options.updated_version = a.substr(kUpdated.size());
    }
    followed(i, "--service-stdio", options.service_stdio_journal);
    followed(i, "--layout-preview", options.layout_preview_target);
    followed(i, "--smoke-page", options.smoke_page);
    followed(i, "--config", options.config_path);
  }
  if (!adapters.empty()) {
    // All occurrences were collected so that a repeated option is refused, even when both name the
    // same adapter.
    if (adapters.size() != 1 || (adapters[0] != "media-foundation" && adapters[0] != "directshow")) {
      return core::Error("Ungültiger Kameraadapter");
    }
    options.camera_adapter = adapters[0];
  }
  // Needs the finished first pass, since --language= may stand before the switch that makes it
  // count. In other runs the option has no effect. language_fixed is set even without a usable
  // value, and `english` then keeps its default.
  if (options.smoke_ui || options.layout_preview) {
    options.language_fixed = true;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (!starts_with(arguments[i], kLanguage)) continue;
      const std::string value = arguments[i].substr(kLanguage.size());
      // An unknown value does not end the search: --language=fr followed by --language=en selects
      // English. The first known value wins.
      if (value == "english" || value == "en" || value == "german" || value == "de") {
        options.english = value == "english" || value == "en";
        break;
      }
    }
  }
  return options;
}

// The order of the tests is the precedence when several modes are given: --verify-native together
// with --service-stdio and a journal runs the service. The window check, layout preview and smoke
// switches have no kind of their own and fall through to Window.
RunKind run_kind(const Options& options) {
  if (options.verify_service) return RunKind::VerifyService;
  if (options.verify_install) return RunKind::VerifyInstall;
  if (options.service_stdio_journal) return RunKind::ServiceStdio;
  if (options.verify_native) return RunKind::VerifyNative;
  return RunKind::Window;
}

// Looks at these two switches only, so it also returns true for headless options; the answer
// matters just for a run whose kind is Window.
bool takes_instance_lock(const Options& options) {
  return !options.verify_window && !options.layout_preview;
}

// A reported success takes precedence if both update options are present.
std::optional<std::string> update_notice(const Options& options) {
  if (options.updated_version) {
    return fmt::format("✓ Update auf {v} installiert – alles bereit",
                       fmt::arg("v", *options.updated_version));
  }
  if (options.update_failed) {
    return std::string("Update konnte nicht installiert werden – die bisherige Version läuft weiter");
  }
  return std::nullopt;
}

}  // namespace orv::main
