/*
 * Fills the placeholders of a German text with values written the German way. fill_placeholders()
 * walks the text once and hands each placeholder's format to the next part's written().
 */
#include "localization/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::localization {

// A text ignores the format. The number 19.84 with ".1f" is formatted through "{:.1f}" to "19.8"
// and returned as "19,8".
std::string TextPart::written(std::string_view format) const {
  if (const std::string* text = std::get_if<std::string>(&value_)) return *text;
  const std::string spec = format.empty() ? std::string("{}") : "{:" + std::string(format) + "}";
  std::string out;
  try {
    out = std::visit([&](const auto& value) { return fmt::format(fmt::runtime(spec), value); }, value_);
  } catch (const fmt::format_error&) {
    // A format that does not fit the number (a text's format for a number): the plain number.
    out = std::visit([](const auto& value) { return fmt::format("{}", value); }, value_);
  }
  // The German decimal comma; the English window shows a point.
  if (std::holds_alternative<double>(value_)) std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

// Parts go in by position, whatever name a placeholder has. A placeholder without a part left
// vanishes, surplus parts are ignored, and a '{' that is never closed stays as text.
std::string fill_placeholders(std::string_view german, std::initializer_list<TextPart> parts) {
  std::string out;
  out.reserve(german.size() + 16 * parts.size());
  auto part = parts.begin();
  for (std::size_t at = 0; at < german.size(); ++at) {
    if (german[at] == '{') {
      const std::size_t close = german.find('}', at + 1);
      if (close != std::string_view::npos) {
        const std::string_view inside = german.substr(at + 1, close - at - 1);
        const std::size_t colon = inside.find(':');
        if (part != parts.end()) {
          out += (part++)->written(colon == std::string_view::npos ? std::string_view() : inside.substr(colon + 1));
        }
        // The loop's own step then moves past the closing brace.
        at = close;
        continue;
      }
    }
    out += german[at];
  }
  return out;
}

}  // namespace orv::localization
