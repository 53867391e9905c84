/*
 * Decides by characters, prefix and extension which file names may enter the export, without
 * touching the file system. The checks nest: an event record name must be exportable, and an
 * exportable name must be safe.
 */
#include "analysis/names.h"

#include <algorithm>

namespace orv::analysis {

bool is_safe_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSafeNameBytes) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool is_exportable_file(std::string_view name) {
  if (!is_safe_name(name)) return false;
  if (name != "manifest.json" && name.rfind("event-", 0) != 0 && name.rfind("reference-", 0) != 0) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // The text after the last dot decides, so "event-7.json.png" counts as png, while "event-7.jpeg"
  // is refused.
  const std::string_view extension = name.substr(dot + 1);
  return extension == "json" || extension == "png" || extension == "jpg";
}

bool is_event_record_name(std::string_view name) {
  return is_exportable_file(name) && name.rfind("event-", 0) == 0 && name.size() >= 5 &&
         name.substr(name.size() - 5) == ".json";
}

}  // namespace orv::analysis
