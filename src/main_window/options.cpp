/*
 * Turns an argument list into plain option values and keeps no state between calls.
 * parse_command_line makes one pass and fills an Options, from which run_kind,
 * takes_instance_lock, update_notice and smoke_page derive their answers. The layout preview's
 * switches are read separately by preview_options, which scans a list with option_present and
 * value_after. Numbers go through two strict parsers that accept a text only when the whole of it
 * is a number.
 */
#include "main_window/options.h"

#include "localization/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace orv::main_window {
namespace {

// substr stops at the end of a shorter text, so "--up" compared with a longer prefix is simply
// unequal and nothing is read past its end.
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
    // The value is taken whatever it looks like, and the loop still visits it as an option:
    // "--config --smoke-ui" sets config_path to "--smoke-ui" and smoke_ui to true.
    if (!into && arguments[i] == option && i + 1 < arguments.size()) into = arguments[i + 1];
  };
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (starts_with(a, kAdapter)) adapters.push_back(a.substr(kAdapter.size()));
    if (a == "--verify-service") options.verify_service = true;
    if (a == "--verify-install") options.verify_install = true;
    if (a == "--verify-native") options.verify_native = true;
    if (a == "--verify-window") options.verify_window = true;
    if (a == "--layout-preview") options.layout_preview = true;
    if (a == "--smoke-ui") options.smoke_ui = true;
    if (a == "--smoke-camera-selection") options.smoke_camera_selection = true;
    if (a == "--update-failed") options.update_failed = true;
    if (a == "--sign-in-from-input") options.sign_in_from_input = true;
    if (starts_with(a, kUpdated) && !options.updated_version) {
      options.updated_version = a.substr(kUpdated.size());
    }
    followed(i, "--service-stdio", options.service_stdio_journal);
    followed(i, "--layout-preview", options.layout_preview_target);
    followed(i, "--smoke-page", options.smoke_page);
    followed(i, "--config", options.config_path);
    followed(i, "--play-pictures", options.play_pictures);
  }
  if (!adapters.empty()) {
    // The loop collected every occurrence so that a repeated option is refused here, even when
    // both name the same adapter.
    if (adapters.size() != 1 || (adapters[0] != "media-foundation" && adapters[0] != "directshow")) {
      return core::Error("Ungültiger Kameraadapter");
    }
    options.camera_adapter = adapters[0];
  }
  // In a run with neither option, a --language= argument leaves language_fixed and english false.
  if (options.smoke_ui || options.layout_preview) {
    options.language_fixed = true;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      if (!starts_with(arguments[i], kLanguage)) continue;
      const std::string value = arguments[i].substr(kLanguage.size());
      // An unknown value does not end the search: "--language=fr --language=en" gives English. The
      // first known value wins, and a German one stops the loop with english false.
      if (value == "english" || value == "en" || value == "german" || value == "de") {
        options.english = value == "english" || value == "en";
        break;
      }
    }
  }
  return options;
}

RunKind run_kind(const Options& options) {
  // The order is the precedence: --verify-service beside --verify-native gives VerifyService. A
  // --service-stdio without a following argument has no journal and does not select ServiceStdio.
  if (options.verify_service) return RunKind::VerifyService;
  if (options.verify_install) return RunKind::VerifyInstall;
  if (options.service_stdio_journal) return RunKind::ServiceStdio;
  if (options.verify_native) return RunKind::VerifyNative;
  return RunKind::Window;
}

bool takes_instance_lock(const Options& options) {
  return !options.verify_window && !options.layout_preview;
}

std::optional<std::string> update_notice(const Options& options) {
  // Success is tested first, so with both options given the failure text is not shown.
  if (options.updated_version) {
    return localization::compose("✓ Update auf {v} installiert – alles bereit",
                       *options.updated_version);
  }
  if (options.update_failed) {
    return std::string("Update konnte nicht installiert werden – die bisherige Version läuft weiter");
  }
  return std::nullopt;
}

bool option_present(const std::vector<std::string>& arguments, std::string_view option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::optional<std::string> value_after(const std::vector<std::string>& arguments, std::string_view option) {
  auto it = std::find(arguments.begin(), arguments.end(), option);
  // The first test must come first: advancing an iterator that is already at the end is undefined.
  if (it == arguments.end() || std::next(it) == arguments.end()) return std::nullopt;
  return *std::next(it);
}

std::optional<int> whole_number(const std::string& text) {
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus, so the plus is removed by hand: "+5" gives 5.
  // The check after it keeps "+-5" from being read as -5.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both conditions are needed: "2147483648" sets the out-of-range error, while "12px" parses 12
  // without an error and is caught only because `end` stops at the p.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<float> decimal_number(const std::string& text) {
  std::string lower;
  // The cast matters because tolower is undefined for negative values, which the bytes of a
  // non-ASCII letter can be where char is signed.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string_view v = lower;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v == "inf" || v == "infinity") {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  // The sign is dropped here: "-nan" and "nan" give the same quiet NaN.
  if (v == "nan") return std::numeric_limits<float>::quiet_NaN();
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    if (!number.empty() && number.front() == '-') return std::nullopt;
  }
  if (number.empty() || number.front() == '+') return std::nullopt;
  float value = 0;
  // from_chars ignores the locale, so the decimal separator is a point on a German system too.
  // "1e3" gives 1000; "1e99" does not fit a float and gives nothing.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

PreviewOptions preview_options(const std::vector<std::string>& arguments) {
  PreviewOptions options;
  auto size = [&](std::string_view option, float& into) {
    auto text = value_after(arguments, option);
    if (!text) return;
    auto value = decimal_number(*text);
    // A window needs a finite, positive size; anything else keeps the default.
    if (value && std::isfinite(*value) && *value > 0) into = *value;
  };
  size("--width", options.width);
  size("--height", options.height);
  // The number is not limited to existing pages: "--page 40" gives 40, "--page two" gives 1.
  if (auto page = value_after(arguments, "--page")) options.page = whole_number(*page).value_or(1);
  options.image = value_after(arguments, "--image");
  options.saved_view = value_after(arguments, "--saved-view");
  // Each row ties a whole argument to its field, so a new switch needs a field and a row.
  // "--updated" here is a different option from the "--updated=" prefix that parse_command_line
  // reads.
  const std::pair<std::string_view, bool*> switches[] = {
      {"--bottom", &options.bottom},         {"--no-update", &options.no_update},
      {"--manual", &options.manual},         {"--saved-edit", &options.saved_edit},
      {"--running", &options.running},       {"--downloaded", &options.downloaded},
      {"--installing", &options.installing}, {"--updated", &options.updated},
      {"--quick", &options.quick},           {"--admin", &options.admin},
      {"--reporter", &options.reporter},     {"--demo", &options.demo},
      {"--transport-review", &options.transport_review},
      {"--login", &options.login},           {"--first", &options.first},
      {"--step4", &options.step4},           {"--recal", &options.recal},
      {"--consent", &options.consent},       {"--takeover", &options.takeover},
      {"--diagnostics", &options.diagnostics},
      {"--import", &options.import_page},    {"--interrupted", &options.interrupted},
  };
  for (const auto& [name, flag] : switches) *flag = option_present(arguments, name);
  return options;
}

std::optional<int> smoke_page(const Options& options) {
  if (!options.smoke_page) return std::nullopt;
  auto page = whole_number(*options.smoke_page);
  if (!page) return std::nullopt;
  // "9" becomes 5 and "-3" becomes 0, but "99999999999" does not fit an int and has already
  // returned nothing.
  return std::clamp(*page, 0, 5);
}

}  // namespace orv::main_window
