/*
 * Reduces raw capture status to short, predictable texts by checking it against fixed patterns.
 * Error texts are split at white space and compared with a table of codes, and device paths are
 * searched for marked hexadecimal ids; what does not fit is replaced by a general text instead of
 * being passed on.
 */
#include "board_status/camera_texts.h"

#include "localization/text.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>

namespace orv::board_status {
namespace {

using core::json::member;

// Compared with the whole first token, so a trailing colon belongs to the entry:
// "CAMERA_MODE_NOT_OFFERED" without its colon is not found and becomes "CAPTURE_ERROR".
constexpr std::string_view kKnownCodes[] = {
    "MF_SAMPLE",          "MF_NEXT_READ",
    "MF_FIRST_READ",      "MF_SAMPLE_TIMEOUT",
    "MF_NO_FIRST_FRAME",  "MF_EMPTY_SAMPLE_TIMEOUT",
    "MF_FRAME_GEOMETRY_MISMATCH", "DS_SOURCE",
    "DS_SAMPLE",          "DS_CONNECT",
    "DS_SET_FORMAT",      "DS_SAMPLE_TIMEOUT",
    "DS_NO_FIRST_FRAME",  "DS_TRUNCATED_FRAME",
    "DS_FRAME_GEOMETRY_MISMATCH", "DS_NEGOTIATED_MODE_MISMATCH",
    "CAMERA_UNAVAILABLE", "CAMERA_UNAVAILABLE:",
    "CAMERA_MODE_NOT_OFFERED:", "CAMERA_STARTUP_CHECK_FAILED:"};

// The next white-space-separated token at or after `pos`; `pos` moves past it.
std::string_view next_token(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && core::is_ascii_space(text[pos])) ++pos;
  const std::size_t begin = pos;
  while (pos < text.size() && !core::is_ascii_space(text[pos])) ++pos;
  return text.substr(begin, pos - begin);
}

// The four hexadecimal digits after the first `marker`, or empty.
std::string_view four_hex_after(std::string_view upper, std::string_view marker) {
  // Only the first marker counts; if no four hexadecimal digits follow it, a later one is not
  // tried.
  const std::size_t at = upper.find(marker);
  if (at == std::string_view::npos || at + marker.size() + 4 > upper.size()) return {};
  const std::string_view digits = upper.substr(at + marker.size(), 4);
  return std::all_of(digits.begin(), digits.end(), core::is_hex_digit) ? digits : std::string_view();
}

}  // namespace

bool capture_starting_up(const Json& camera) {
  // Without a numeric uptime the camera does not count as starting; 1999 still does, 2000 no
  // longer.
  const Json& uptime = member(camera, "capture_uptime_ms");
  return member(camera, "running") == Json(true) &&
         member(camera, "classic_startup_ready") != Json(true) && uptime.is_number() &&
         uptime.get<double>() < 2000.0;
}

std::string capture_error_text(std::string_view raw) {
  if (raw.empty()) return {};
  std::size_t pos = 0;
  const std::string_view first = next_token(raw, pos);
  if (std::find(std::begin(kKnownCodes), std::end(kKnownCodes), first) == std::end(kKnownCodes)) {
    return "CAPTURE_ERROR";
  }
  // Colons are stripped after the lookup because the table holds them: "CAMERA_UNAVAILABLE:
  // 0x1234ABCD busy" gives "CAMERA_UNAVAILABLE 0x1234ABCD".
  std::string code(first);
  while (!code.empty() && code.back() == ':') code.pop_back();
  const std::string_view second = next_token(raw, pos);
  if (second.size() == 10 && second.substr(0, 2) == "0x" &&
      std::all_of(second.begin() + 2, second.end(), core::is_hex_digit)) {
    code += ' ';
    code += second;
  }
  return code;
}

std::string usb_ids_text(std::string_view device_path) {
  // `vendor` and `product` are views into this copy, so it has to live until the text is composed.
  std::string upper(device_path);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string_view vendor = four_hex_after(upper, "VID_");
  const std::string_view product = four_hex_after(upper, "PID_");
  if (vendor.empty() || product.empty()) return "Gerätetyp nicht gemeldet";
  return localization::compose("USB {}:{}", vendor, product);
}

}  // namespace orv::board_status
