// The library's JSON output: compact, keys in ascending byte order (nlohmann's std::map
// objects), UTF-8 passed through unescaped, invalid UTF-8 replaced by U+FFFD, floating values
// always with a fraction or exponent, non-finite values as null. Report files use two-space
// indentation. Never throws for bad text; number formatting does not depend on the C locale.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orv::json {

std::string write_compact(const nlohmann::json& value);
std::string write_indented(const nlohmann::json& value);

// Parses untrusted text with a nesting limit; throws nlohmann's parse error (or
// std::runtime_error "JSON_TOO_DEEP") on failure.
nlohmann::json parse_untrusted(const std::string& text, int max_depth = 64);

// Numbers from outside read as whole numbers, range-checked before any conversion: the whole
// part of a JSON number (a fractional value is cut towards zero; a boolean reads as 0 or 1, as
// the JSON library converts it) when it is finite and lies in [lo, hi], else nullopt. A value
// of another type raises the JSON library's type error.
std::optional<std::int64_t> whole_number(const nlohmann::json& value, std::int64_t lo, std::int64_t hi);
std::optional<std::int32_t> whole_int32(const nlohmann::json& value);
std::optional<std::uint64_t> whole_uint64(const nlohmann::json& value);

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& text, std::size_t limit);

}  // namespace orv::json
