/*
 * Picks one environment value and cuts it down to its language part. The value is not checked
 * against known languages, so "C" gives "c".
 */
#include "platform/system_language.h"

#include <cstdlib>

namespace orv::platform {
namespace {

std::string first_setting() {
  if (const char* language = std::getenv("LANGUAGE")) {
    const std::string list = language;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      // Empty entries are skipped: ":de:en" gives "de", and a list of colons alone falls through
      // to the variables below.
      if (end > start) return list.substr(start, end - start);
      start = end + 1;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

std::string system_ui_language() {
  std::string out;
  for (char c : first_setting()) {
    if (c == '_' || c == '.' || c == '@' || c == '-') break;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool system_ui_language_is_german() { return system_ui_language() == "de"; }

}  // namespace orv::platform
