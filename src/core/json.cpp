/*
 * Parses JSON under a nesting limit, writes and compares it, reads fields with a fallback for a
 * missing or wrongly typed value, and checks and cuts UTF-8 text. Both parsers share one template
 * that turns the library's exceptions into Error values. Repeated keys are looked for in a
 * separate pass over the text, because a parsed object no longer shows them. Lookups that find
 * nothing give a shared null, so they can be chained and only the last result needs a check.
 */
#include "core/json.h"

#include <cstdint>
#include <set>
#include <vector>

namespace orv::core::json {
namespace {

template <typename J>
Result<J> parse_limited(std::string_view text, int max_depth) {
  int depth = 0;
  bool too_deep = false;
  // Counts open containers. A false answer makes the library drop the value but not stop parsing,
  // so the flag stays set and is checked afterwards. With max_depth 1, [1] passes and [[1]] sets
  // the flag at the second bracket.
  typename J::parser_callback_t limit = [&](int, typename J::parse_event_t event, J&) {
    if (event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) {
      if (++depth > max_depth) too_deep = true;
    } else if (event == J::parse_event_t::object_end || event == J::parse_event_t::array_end) {
      --depth;
    }
    return !too_deep;
  };
  try {
    J value = J::parse(text.begin(), text.end(), limit);
    if (too_deep) return Error("JSON nesting too deep");
    return value;
  } catch (const typename J::exception& e) {
    // Excess depth met before a syntax error is the reason reported.
    if (too_deep) return Error("JSON nesting too deep");
    return Error(e.what());
  }
}

// Records each object's keys and notes a repeat.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
 public:
  explicit DuplicateKeyFinder(int max_depth) : max_depth_(max_depth) {}
  const std::optional<DuplicateKey>& found() const { return found_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    // Open objects plus open arrays make the current depth; returning false ends the scan.
    return static_cast<int>(keys_.size() + arrays_) <= max_depth_;
  }
  bool key(string_t& k) override {
    // Each open object has its own set, so {"a":{"a":1}} has no repeat. In [{"a":1,"a":2}] the
    // second "a" is recorded with depth 2, and the false returned below ends the scan there.
    if (!keys_.back().insert(k).second) {
      found_ = DuplicateKey{k, static_cast<int>(keys_.size() + arrays_)};
    }
    return !found_;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    ++arrays_;
    return static_cast<int>(keys_.size() + arrays_) <= max_depth_;
  }
  bool end_array() override {
    --arrays_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int max_depth_;
  // One set per open object, the innermost last; arrays need only a count.
  std::vector<std::set<std::string>> keys_;
  std::size_t arrays_ = 0;
  std::optional<DuplicateKey> found_;
};

}  // namespace

// An indent of -1 writes everything on one line. The replace handler puts U+FFFD for invalid
// UTF-8, where the default would throw.
std::string write_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string write_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string write_indented(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}
std::string write_indented(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parse(std::string_view text, int max_depth) {
  return parse_limited<Json>(text, max_depth);
}
Result<OrderedJson> parse_ordered(std::string_view text, int max_depth) {
  return parse_limited<OrderedJson>(text, max_depth);
}

bool has_duplicate_keys(std::string_view text, int max_depth) {
  return find_duplicate_key(text, max_depth).has_value();
}

// A syntax error or too deep nesting also ends the scan; if no repeat came before it, the answer
// is none.
std::optional<DuplicateKey> find_duplicate_key(std::string_view text, int max_depth) {
  DuplicateKeyFinder finder(max_depth);
  // The closing false turns off strict mode, so text after the first complete value is not looked
  // at.
  Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json,
                  false);
  return finder.found();
}

bool strictly_equal(const Json& a, const Json& b) {
  const bool a_float = a.is_number_float(), b_float = b.is_number_float();
  // The library's == finds 1 and 1.0 equal; here they differ. The recursion below carries this
  // rule to every level, which == on whole containers would not.
  if (a.is_number() && b.is_number() && a_float != b_float) return false;
  if (a.type() != b.type()) {
    // Signed and unsigned integers of one value are the same number.
    return a.is_number_integer() && b.is_number_integer() && a == b;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b also proves that b has no further key.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !strictly_equal(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!strictly_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::string utf8_first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // Cuts at the start of the next character, so the last one kept has all its bytes: for "aéb"
    // and count 2, the lead byte at index 3 ends the text after the 3 bytes of "aé".
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::string utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[cut] exists because the text is longer than limit. Stepping back over continuation bytes
  // drops a character that would be split: "aé" with limit 2 starts inside "é", moves to 1 and
  // gives "a".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds 6 bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point by sequence length, which refuses overlong forms: C0 80 yields 0, below
    // 0x80. Surrogates and values past 0x10FFFF are refused too.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string text_or(const Json& value, std::string fallback) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

std::string string_or(const Json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

double number_or(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  // Integers are converted to double; text and booleans give the fallback.
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

std::uint64_t unsigned_or(const Json& object, const char* key, std::uint64_t fallback) {
  // A missing key, a negative number and a float such as 3.0 all end in the fallback.
  return unsigned_value(member(object, key)).value_or(fallback);
}

namespace {
// Lives as long as the program, so member and element can return a reference to it.
const Json null_value;
}  // namespace

// The reference points into object unless nothing was found, so it must not be used after object
// is gone or changed.
const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it != object.end() ? *it : null_value;
}

bool is_true(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  return value.is_boolean() && value.get<bool>();
}

bool is_text(const Json& value, std::string_view text) {
  // The type check must come first, as get_ref throws on any other type; the reference avoids
  // copying the string.
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

const Json& element(const Json& array, std::size_t index) {
  // The library does not check the index of a const array, so the range is tested first.
  return array.is_array() && index < array.size() ? array[index] : null_value;
}

std::optional<std::uint64_t> unsigned_value(const Json& value) {
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // signed range, such as 2^63, would not survive the int64 read below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace orv::core::json
