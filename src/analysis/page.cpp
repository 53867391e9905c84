/*
 * Serialises the page data, escapes it for use inside a script element and splices it as one
 * assignment into the constant template at the data marker. Calls share no changing state.
 */
#include "analysis/page.h"

#include <cstddef>

namespace orv::analysis {

extern const char kPageTemplate[];
extern const std::size_t kPageTemplateSize;

namespace {

constexpr std::string_view kMarker = "/*ORV_DATA*/";

}  // namespace

std::string_view page_template() { return std::string_view(kPageTemplate, kPageTemplateSize); }

std::string script_safe_json(const core::json::Json& data) {
  const std::string compact = core::json::write_compact(data);
  std::string out;
  out.reserve(compact.size() + compact.size() / 16);
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    // Escaping the finished text works because JSON's own syntax uses none of these characters;
    // they occur only inside strings, where the escape reads back as the same character.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < compact.size() && compact[i + 1] == '\x80' &&
               (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
      out += compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of E2 80 A8 or E2 80 A9. Other characters that begin with
      // E2, such as E2 82 AC, are copied byte by byte.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

core::Result<std::string> render_page(const core::json::Json& data) {
  std::string script;
  try {
    script = "window.ORV_ANALYSIS_DATA=" + script_safe_json(data) + ";";
  } catch (const std::exception& e) {
    return core::Error(e.what());
  }
  const std::string_view page = page_template();
  const std::size_t at = page.find(kMarker);
  if (at == std::string_view::npos) return core::Error("page template without data marker");
  std::string out;
  out.reserve(page.size() + script.size());
  out.append(page.substr(0, at));
  out.append(script);
  out.append(page.substr(at + kMarker.size()));
  return out;
}

}  // namespace orv::analysis
