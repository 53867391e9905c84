/*
 * Wraps the JSON library for text and numbers that cross the program's boundary. Output goes
 * through dump() with the replacing error handler, so a bad byte in a string does not throw.
 * Parsing counts open objects and arrays as it goes, and the number readers compare a value with
 * its bounds before they cast it.
 */
#include "common/json_out.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orv::json {

std::string write_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_indented(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json parse_untrusted(const std::string& text, int max_depth) {
  int depth = 0;
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit = [&](int, nlohmann::json::parse_event_t event,
                                                nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start ||
        event == nlohmann::json::parse_event_t::array_start) {
      // With max_depth 1, the second bracket of "[[1]]" brings depth to 2 and sets too_deep. The
      // flag is never reset, so closing brackets later in the text cannot hide the excess.
      if (++depth > max_depth) too_deep = true;
    } else if (event == nlohmann::json::parse_event_t::object_end ||
               event == nlohmann::json::parse_event_t::array_end) {
      --depth;
    }
    // Returning false makes the parser discard the value instead of keeping it; the text is still
    // read on, so malformed text raises the parse error before the depth error.
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit);
  if (too_deep) throw std::runtime_error("JSON_TOO_DEEP");
  return value;
}

namespace {

// The whole part of a finite floating value as a double, or NaN.
double whole_part(const nlohmann::json& value) {
  const double d = value.get<double>();
  return std::isfinite(d) ? std::trunc(d) : std::nan("");
}

}  // namespace

std::optional<std::int64_t> whole_number(const nlohmann::json& value, std::int64_t lo, std::int64_t hi) {
  if (value.is_number_unsigned()) {
    const std::uint64_t u = value.get<std::uint64_t>();
    // The signs of hi and lo are tested first because a negative bound cast to unsigned would
    // become a huge number. A value of 2^63 is refused here even when hi is the largest int64.
    if (hi < 0 || u > static_cast<std::uint64_t>(hi) || (lo > 0 && u < static_cast<std::uint64_t>(lo))) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer() || value.is_boolean()) {
    const std::int64_t v = value.is_boolean() ? (value.get<bool>() ? 1 : 0) : value.get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return v;
  }
  const double t = whole_part(value);  // the type error for anything but a number
  // Both bounds lie within +-2^63, where every double compared below converts exactly.
  if (!(t >= static_cast<double>(lo) && t <= static_cast<double>(hi)) || !(std::fabs(t) < 9.2e18)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t);
}

std::optional<std::int32_t> whole_int32(const nlohmann::json& value) {
  const auto v = whole_number(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<std::uint64_t> whole_uint64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() || value.is_boolean()) {
    const std::int64_t v = value.is_boolean() ? (value.get<bool>() ? 1 : 0) : value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  // The cut comes before the range test, so -0.5 becomes -0.0, passes as not below zero and gives
  // 0, while -1.0 is refused.
  const double t = whole_part(value);
  if (!(t >= 0.0 && t < 18446744073709551616.0)) return std::nullopt;  // below 2^64
  return static_cast<std::uint64_t>(t);
}

std::string utf8_prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. While it is a continuation byte, cut moves back to the
  // sequence's first byte, which is dropped as well: an "a" and a two-byte letter with limit 2
  // give "a".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace orv::json
