/*
 * Cuts the view before copying; without "#{", find gives npos and substr keeps the whole path.
 */
#include "capture/device_path.h"

namespace orv::capture {

std::string normalize_device_path(std::string_view path) {
  path = path.substr(0, path.find("#{"));
  std::string normalized(path);
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return normalized;
}

}  // namespace orv::capture
