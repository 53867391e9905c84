// The library's JSON output: compact, keys in ascending byte order (nlohmann's std::map
// objects), UTF-8 passed through unescaped, invalid UTF-8 replaced by U+FFFD, floating values
// always with a fraction or exponent, non-finite values as null. Report files use two-space
// indentation. Never throws for bad text; number formatting does not depend on the C locale.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orv::json {

std::string write_compact(const nlohmann::json& value);
std::string write_indented(const nlohmann::json& value);

// Parses untrusted text with a nesting limit; throws nlohmann's parse error (or
// std::runtime_error "JSON_TOO_DEEP") on failure.
nlohmann::json parse_untrusted(const std::string& text, int max_depth = 64);

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& text, std::size_t limit);

}  // namespace orv::json
