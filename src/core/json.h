// The application's JSON: nlohmann documents in and out. Output is compact (or indented by two
// spaces for reports and profile files), UTF-8 passed through unescaped, invalid UTF-8 replaced
// by U+FFFD, floating values always with a fraction or exponent, non-finite values as null;
// nothing depends on the C locale. `json` keeps keys in ascending byte order; `ordered_json`
// keeps them in insertion order (bodies whose bytes are compared). Text from outside is parsed
// with a nesting limit and never throws. Any thread may call these.
#pragma once

#include "core/error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::core::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kDefaultMaxDepth = 64;

std::string write_compact(const Json& value);
std::string write_compact(const OrderedJson& value);
std::string write_indented(const Json& value);
std::string write_indented(const OrderedJson& value);

// Parses untrusted text. Errors: "JSON nesting too deep" or nlohmann's parse message.
Result<Json> parse(std::string_view text, int max_depth = kDefaultMaxDepth);
Result<OrderedJson> parse_ordered(std::string_view text, int max_depth = kDefaultMaxDepth);

// True when some object in the text names a key twice (nlohmann keeps only the last).
// Text that does not parse counts as having none.
bool has_duplicate_keys(std::string_view text, int max_depth = kDefaultMaxDepth);

// The first key named twice in one object, with the nesting depth of that object (1 for the
// outermost value), or nothing. Text that does not parse counts as having none.
struct DuplicateKey {
  std::string key;
  int depth = 0;
};
std::optional<DuplicateKey> find_duplicate_key(std::string_view text,
                                               int max_depth = kDefaultMaxDepth);

// Strict equality: numbers compare by kind and value (1 and 1.0 differ), objects by their
// members regardless of order, arrays element by element.
bool strictly_equal(const Json& a, const Json& b);

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string utf8_prefix(std::string_view text, std::size_t limit);
// The first `count` characters (code points) of UTF-8 text; a stray byte counts as one.
std::string utf8_first_chars(std::string_view text, std::size_t count);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_utf8(std::string_view text);

// A text value, or the fallback for a value of another type.
std::string text_or(const Json& value, std::string fallback = {});

// Typed reads of an object member; absent or another type gives the fallback.
std::string string_or(const Json& object, const char* key, std::string fallback = {});
bool bool_or(const Json& object, const char* key, bool fallback);
double number_or(const Json& object, const char* key, double fallback);
// A non-negative integer member (see unsigned_value); absent or anything else gives the fallback.
std::uint64_t unsigned_or(const Json& object, const char* key, std::uint64_t fallback = 0);

// The member `key` of an object; a shared null for an absent key or a value that is no object.
const Json& member(const Json& object, std::string_view key);

// True when the member `key` of an object is the bool true.
bool is_true(const Json& object, std::string_view key);

// True when the value is a text equal to `text`.
bool is_text(const Json& value, std::string_view text);

// The element `index` of an array; a shared null beyond its end or for a value that is no array.
const Json& element(const Json& array, std::size_t index);

// A non-negative integer (stored signed or unsigned); floating values and other types give none.
std::optional<std::uint64_t> unsigned_value(const Json& value);

}  // namespace orv::core::json
