/*
 * Builds a German-to-English catalogue from JSON text and translates display texts with it. Every
 * member becomes an exact entry, and many also become a pattern or a prefix rule, both sorted so
 * that the longest is tried first. translate() tries exact entries, then texts that stay as they
 * are, then the composed rules; captured values and remaining pieces go back into it one level
 * deeper, which bounds the recursion. A text that no rule fits comes back unchanged. The shipped
 * catalogue is built on the first call of catalogue() and shared from then on.
 */
#include "localization/catalogue.h"

#include "core/json.h"
#include "localization/localization.h"
#include "localization/utf8.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace orv::localization {

// The JSON text of the shipped catalogue, compiled in by the build.
extern const char kCatalogueSource[];
extern const std::size_t kCatalogueSourceSize;

namespace {

// Captured values with these names are inserted as they are: versions, ids, names, paths, owners,
// numbers and camera names are no German text.
bool inserted_unchanged(const std::string& name) {
  // A value under any other name goes through translate() again, so "0,34 s" becomes "0.34 s"
  // there, while under "v" or "number" it keeps its comma.
  static constexpr std::array<std::string_view, 7> kNames = {"v",     "id",     "name",  "path",
                                                             "owner", "number", "camera"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

// The last character of a non-empty text, or 0 when it is not valid UTF-8.
char32_t last_character(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    --start;
    // Continuation bytes have the form 10xxxxxx; the walk back stops at the first byte that is not
    // one, the lead byte of the last character.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const utf8::Decoded d = utf8::decode(text, start);
  // The decoded character must reach exactly to the end; a stray continuation byte after a
  // complete character makes the lengths differ and gives 0.
  return d.length == text.size() - start ? d.code : 0;
}

bool is_pattern_key(const std::string& german, const SplitText& split) {
  // Six bytes of fixed text are the minimum, so that a pattern cannot match nearly everything: "{}
  // von {}" has only the five bytes of " von " and stays an exact entry.
  if (split.names.empty() || split.literal_length() < 6) return false;
  for (std::string_view statement : {"SELECT ", "INSERT ", "UPDATE "}) {
    if (starts_with(german, statement)) return false;
  }
  return true;
}

bool is_prefix_key(const std::string& german, const std::string& english) {
  if (german == english || german.empty()) return false;
  // Texts with braces are left out, so a key refused as a pattern does not come back as a prefix
  // with its placeholder in it.
  if (german.find_first_of("\n{}") != std::string::npos) return false;
  const char32_t last = last_character(german);
  // Short keys qualify only with an end that invites a continuation: "Kamera " (7 bytes) does by
  // its space, "Kamera" does not. The size counts bytes, so an umlaut counts twice.
  return german.size() >= 12 || utf8::is_white_space(last) || (last >= '0' && last <= '9');
}

// Whether the rest of a text after a prefix key may follow it: a separator starts the rest, or
// the key itself ends with one.
bool prefix_fits(std::string_view german, std::string_view rest) {
  // Keeps a key from matching inside a longer word: "Verbindung getrennt" fits before " (2)" but
  // not before the "e" of "getrennte". A rest that starts with invalid UTF-8 is judged by the
  // key's end alone.
  const utf8::Decoded next = utf8::decode(rest, 0);
  if (next.length != 0) {
    const char32_t c = next.code;
    if (utf8::is_white_space(c) || (c >= '0' && c <= '9') || c == ':' || c == '(' || c == '/' ||
        c == U'·' || c == U'—' || c == U'–') {
      return true;
    }
  }
  const char32_t last = last_character(german);
  return utf8::is_white_space(last) || last == ':' || last == '(' || last == '/';
}

// Placeholders are paired by name, so the English text may reorder or repeat them; empty-named
// ones pair by their index ("#0" with "#0"). A name the German text lacks inserts nothing, and the
// literals around it stay.
std::string fill_template(const SplitText& english, const std::vector<std::string>& names,
                          const std::vector<std::string_view>& captures,
                          const Catalogue& catalogue, unsigned depth) {
  std::string out = english.literals[0];
  for (std::size_t k = 0; k < english.names.size(); ++k) {
    const std::string& name = english.names[k];
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
      // `names` and `captures` run in parallel: the position of the name is the position of its
      // value.
      const std::string_view value = captures[static_cast<std::size_t>(found - names.begin())];
      out += inserted_unchanged(name) ? std::string(value) : catalogue.translate(value, depth + 1);
    }
    out += english.literals[k + 1];
  }
  return out;
}

// A number with a decimal comma and an optional unit ("0,34 s", "-10,1", "12,5 %") in English
// form, with a decimal point; nothing for any other text.
std::optional<std::string> with_decimal_point(std::string_view text) {
  // Returns the end of the digit run that starts at `at`, or `at` itself when there is no digit.
  const auto digits = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end;
  };
  const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t comma = digits(sign);
  // For "-10,1" the sign is 1 and the comma is found at 3. At least one digit is needed on both
  // sides, so the list "1, 2" is not taken for a number.
  if (comma == sign || comma >= text.size() || text[comma] != ',') return std::nullopt;
  const std::size_t end = digits(comma + 1);
  if (end == comma + 1) return std::nullopt;
  const std::string_view unit = text.substr(end);
  if (!unit.empty()) {
    // A space and one to four letters or percent signs: " s" and " FPS" pass, while "1,2,3" leaves
    // ",3" and is refused.
    if (unit.size() < 2 || unit.size() > 5 || unit[0] != ' ') return std::nullopt;
    for (char c : unit.substr(1)) {
      if (std::isalpha(static_cast<unsigned char>(c)) == 0 && c != '%') return std::nullopt;
    }
  }
  std::string out(text);
  out[comma] = '.';
  return out;
}

}  // namespace

std::size_t SplitText::literal_length() const {
  std::size_t total = 0;
  for (const std::string& part : literals) total += part.size();
  return total;
}

// "{ms:.0f} ms von {}" gives the names "ms" and "#0" and the literals "", " ms von " and "". The
// format after the colon is dropped here.
SplitText split_placeholders(std::string_view text) {
  SplitText split;
  std::string literal;
  std::size_t unnamed = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '{') {
      // Looks for either brace: when another '{' comes before the '}', the first one is plain
      // text, so "{a{b}" is the literal "{a" and the placeholder "b".
      const std::size_t close = text.find_first_of("{}", at + 1);
      if (close != std::string_view::npos && text[close] == '}') {
        const std::string_view content = text.substr(at + 1, close - at - 1);
        std::string name(content.substr(0, content.find(':')));
        if (name.empty()) name = "#" + std::to_string(unnamed++);
        split.literals.push_back(std::move(literal));
        literal.clear();
        split.names.push_back(std::move(name));
        at = close + 1;
        continue;
      }
    }
    literal += text[at++];
  }
  // Pushed even when empty; fill_template reads literals[k + 1] after each name and relies on it.
  split.literals.push_back(std::move(literal));
  return split;
}

core::Result<Catalogue> Catalogue::build(std::string_view source) {
  auto parsed = core::json::parse(source);
  if (!parsed.ok()) return parsed.error().wrap("catalogue is not JSON");
  if (!parsed->is_object()) return core::Error("catalogue is not a JSON object");
  Catalogue built;
  for (const auto& [raw_german, raw_english] : parsed->items()) {
    if (!raw_english.is_string()) return core::Error("catalogue value is not a text: " + raw_german);
    // Keys are repaired in the same way as tr_for() repairs the text it looks up; otherwise a
    // doubly encoded key would never be found.
    std::string german = repair_mojibake(raw_german);
    std::string english = repair_mojibake(raw_english.get<std::string>());
    SplitText split = split_placeholders(german);
    if (is_pattern_key(german, split)) {
      // The literals are quoted so that their dots and brackets match themselves. The captures
      // take as little as they can: with "Kamera {a} von {b}", the text "Kamera 1 von 2 von 3"
      // gives "1" and "2 von 3".
      std::string expression = "^";
      for (std::size_t k = 0; k < split.literals.size(); ++k) {
        if (k > 0) expression += "(.*?)";
        expression += RE2::QuoteMeta(split.literals[k]);
      }
      expression += "$";
      // Byte-wise matching: a dot takes any byte, also line feeds and bytes of invalid UTF-8.
      RE2::Options options;
      options.set_encoding(RE2::Options::EncodingLatin1);
      options.set_dot_nl(true);
      options.set_log_errors(false);
      auto regex = std::make_unique<RE2>(expression, options);
      if (!regex->ok()) return core::Error("catalogue pattern does not compile: " + german);
      Pattern pattern;
      pattern.prefix = split.literals[0];
      pattern.regex = std::move(regex);
      pattern.names = split.names;
      pattern.english = split_placeholders(english);
      pattern.literal_length = split.literal_length();
      built.patterns_.push_back(std::move(pattern));
    } else if (is_prefix_key(german, english)) {
      built.prefixes_.push_back({german, english});
    }
    // Must come before the next line, which moves `english` away.
    built.english_.insert(english);
    built.exact_.emplace(std::move(german), std::move(english));
  }
  // The more specific pattern has to win: "Kamera {} fehlt" (13 literal bytes) is tried before
  // "Kamera {}" (7), which would match the same text. Equal lengths keep the order of the source.
  std::stable_sort(built.patterns_.begin(), built.patterns_.end(),
                   [](const Pattern& a, const Pattern& b) { return a.literal_length > b.literal_length; });
  std::stable_sort(built.prefixes_.begin(), built.prefixes_.end(),
                   [](const Prefix& a, const Prefix& b) { return a.german.size() > b.german.size(); });
  return built;
}

// Defined here because destroying the patterns' unique_ptr needs the complete RE2 type, which the
// header only declares.
Catalogue::Catalogue(Catalogue&&) noexcept = default;
Catalogue& Catalogue::operator=(Catalogue&&) noexcept = default;
Catalogue::~Catalogue() = default;

bool Catalogue::has_entry(std::string_view german) const {
  return exact_.find(std::string(german)) != exact_.end();
}

// The first pattern that matches the whole text decides. `out` is written only on a match.
bool Catalogue::apply_patterns(std::string_view text, unsigned depth, std::string& out) const {
  std::vector<re2::StringPiece> groups;
  for (const Pattern& pattern : patterns_) {
    // A cheap comparison that spares the regex for most patterns that cannot match.
    if (!starts_with(text, pattern.prefix)) continue;
    // Group 0 is the whole match, so the captures start at 1. They are views into `text` and must
    // not outlive it.
    groups.assign(pattern.names.size() + 1, re2::StringPiece());
    if (!pattern.regex->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                              RE2::ANCHOR_BOTH, groups.data(), static_cast<int>(groups.size()))) {
      continue;
    }
    std::vector<std::string_view> captures;
    captures.reserve(pattern.names.size());
    for (std::size_t k = 1; k < groups.size(); ++k) {
      captures.emplace_back(groups[k].data(), groups[k].size());
    }
    out = fill_template(pattern.english, pattern.names, captures, *this, depth);
    return true;
  }
  return false;
}

// All or nothing: one part without a rule fails the whole list and leaves `out` untouched. Parts
// are tried against exact entries and patterns only, not against prefixes or nested lists.
bool Catalogue::translate_list(std::string_view text, std::string_view separator, unsigned depth,
                               std::string& out) const {
  std::string joined;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    std::string shown;
    // Between middle dots a part without letters (a number) is shown as it stands.
    const bool letters = separator != " · " || std::any_of(part.begin(), part.end(), [](char c) {
      // Bytes from 0x80 count as letters, so a part with an umlaut or a dash needs a rule of its
      // own.
      return static_cast<unsigned char>(c) >= 0x80 || std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
    if (auto found = exact_.find(std::string(part)); found != exact_.end()) {
      shown = found->second;
    } else if (!letters) {
      shown = std::string(part);
    } else if (!apply_patterns(part, depth, shown)) {
      return false;
    }
    joined += shown;
    if (end == std::string_view::npos) break;
    joined += separator;
    start = end + separator.size();
  }
  out = std::move(joined);
  return true;
}

std::string Catalogue::translate(std::string_view text, unsigned depth) const {
  const std::string key(text);
  if (auto found = exact_.find(key); found != exact_.end()) return found->second;
  // A text that is already an English result stays as it is, so translating twice does no harm.
  if (english_.count(key) != 0) return key;
  if (starts_with(text, "http://") || starts_with(text, "https://")) return key;
  if (text.empty()) return {};
  if (std::optional<std::string> number = with_decimal_point(text)) return *number;
  // Structured data and file paths are returned before the list rules could split them at a comma.
  for (std::string_view start : {"{", "[", "C:\\", "D:\\", "C:/", "D:/"}) {
    if (starts_with(text, start)) return key;
  }
  // Exact entries and numbers still work at this depth; only the rules that split or nest further
  // stop.
  if (depth >= 4) return key;

  std::string out;
  // A list of parts ("Kamera 1, Kamera 3"): each part on its own, when every part has a rule.
  if (text.find(", ") != std::string_view::npos && translate_list(text, ", ", depth, out)) return out;
  // Parts joined by a slash ("K1 Board: 19,8 FPS / K2 Original: 5,0 FPS"), the same way.
  if (text.find(" / ") != std::string_view::npos && translate_list(text, " / ", depth, out)) return out;
  // Runs after the comma and slash lists, because "Kamera {n}" would otherwise take "Kamera 1,
  // Kamera 3" whole, with "1, Kamera 3" as its value.
  if (apply_patterns(text, depth, out)) return out;
  // Parts joined by a middle dot ("misst · misst · startet"), when every part has a rule.
  if (text.find(" · ") != std::string_view::npos && translate_list(text, " · ", depth, out)) return out;

  // A cause chain ("Kein Board: Datei fehlt"): a text with an entry, then its cause.
  if (const std::size_t colon = text.find(": "); colon != std::string_view::npos) {
    if (auto found = exact_.find(std::string(text.substr(0, colon))); found != exact_.end()) {
      // Only the first colon splits; the cause goes through translate() again, so "A: B: C" is
      // resolved link by link.
      return found->second + ": " + translate(text.substr(colon + 2), depth + 1);
    }
  }

  if (text.find('\n') != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('\n', start);
      // Appending relies on `out` still being empty here, which holds because the failed rules
      // above do not write to it.
      out += translate(text.substr(start, end == std::string_view::npos ? end : end - start),
                       depth + 1);
      if (end == std::string_view::npos) return out;
      out += '\n';
      start = end + 1;
    }
  }

  // The marks with two spaces come before "✓ ", which would otherwise leave a space at the start
  // of the rest and miss its exact entry.
  for (std::string_view mark : {"✓  ", "○  ", "⚠  ", "✓ ", "● "}) {
    if (starts_with(text, mark)) {
      return std::string(mark) + translate(text.substr(mark.size()), depth + 1);
    }
  }

  for (const Prefix& prefix : prefixes_) {
    if (!starts_with(text, prefix.german)) continue;
    const std::string_view rest = text.substr(prefix.german.size());
    // A prefix that does not fit gives way to the next, shorter one.
    if (!prefix_fits(prefix.german, rest)) continue;
    return prefix.english + translate(rest, depth + 1);
  }
  return key;
}

std::string_view catalogue_source() { return {kCatalogueSource, kCatalogueSourceSize}; }

const Catalogue& catalogue() {
  // The initializer runs once, even with several threads calling. The object is held by pointer
  // and never destroyed, so calls during static destruction still find it.
  static const Catalogue* const shipped = [] {
    auto built = Catalogue::build(catalogue_source());
    if (!built.ok()) {
      std::fprintf(stderr, "validated translation catalogue: %s\n", built.error().full().c_str());
      std::abort();
    }
    return new Catalogue(std::move(built).value());  // lives until the process ends
  }();
  return *shipped;
}

}  // namespace orv::localization
