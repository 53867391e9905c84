#include "text_collector.h"

#include "localization/catalogue.h"
#include "localization/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace orv::text_collector {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned long hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned long>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned long>(c - 'a' + 10);
  return static_cast<unsigned long>(c - 'A' + 10);
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A quoted literal starting at `at` (the opening quote); returns the decoded text and moves `at`
// past the closing quote. Handles the escapes C++ and JavaScript share.
std::string quoted(std::string_view s, std::size_t& at, int& line) {
  const char quote = s[at++];
  std::string out;
  while (at < s.size() && s[at] != quote) {
    char c = s[at++];
    if (c == '\n') ++line;
    if (c != '\\' || at >= s.size()) {
      out += c;
      continue;
    }
    c = s[at++];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned long code = static_cast<unsigned long>(c - '0');
        for (int k = 0; k < 2 && at < s.size() && s[at] >= '0' && s[at] <= '7'; ++k) {
          code = code * 8 + static_cast<unsigned long>(s[at++] - '0');
        }
        out += static_cast<char>(code);
        break;
      }
      case 'x': {
        unsigned long code = 0;
        while (at < s.size() && is_hex(s[at])) code = code * 16 + hex_value(s[at++]);
        out += static_cast<char>(code);
        break;
      }
      case 'u': case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        unsigned long code = 0;
        for (std::size_t k = 0; k < digits && at < s.size() && is_hex(s[at]); ++k) {
          code = code * 16 + hex_value(s[at++]);
        }
        localization::utf8::append(out, static_cast<char32_t>(code));
        break;
      }
      case '\n': ++line; break;
      default: out += c;
    }
  }
  ++at;  // closing quote
  return out;
}

// The literals of C-like source. `cpp` turns on raw strings, digit separators and #include.
std::vector<Literal> literals(std::string_view s, bool cpp) {
  std::vector<Literal> found;
  int line = 1;
  bool joinable = false;  // only blanks and comments since the last literal ended
  std::size_t at = 0;
  bool line_start = true;
  while (at < s.size()) {
    const char c = s[at];
    if (c == '\n') {
      ++line, ++at, line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
      continue;
    }
    if (s.compare(at, 2, "//") == 0) {
      while (at < s.size() && s[at] != '\n') ++at;
      continue;
    }
    if (s.compare(at, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", at + 2);
      const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
      line += static_cast<int>(std::count(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(stop), '\n'));
      at = stop;
      continue;
    }
    const bool was_line_start = line_start;
    line_start = false;
    if (cpp && was_line_start && c == '#') {
      // Preprocessor lines: an #include names a header, not a text.
      const std::size_t end = s.find('\n', at);
      const std::string_view directive = s.substr(at, end - at);
      if (directive.find("include") != std::string_view::npos) {
        at = end == std::string_view::npos ? s.size() : end;
        joinable = false;
        continue;
      }
      ++at;
      continue;
    }
    if (c == '"' || (!cpp && (c == '\'' || c == '`'))) {
      const int start_line = line;
      std::string text;
      const bool raw = cpp && at > 0 && s[at - 1] == 'R' &&
                       (at < 2 || !is_identifier_char(s[at - 2]) || s[at - 2] == '8' ||
                        s[at - 2] == 'u' || s[at - 2] == 'U' || s[at - 2] == 'L');
      const std::size_t literal_start = raw ? at - 1 : at;
      if (raw) {
        const std::size_t open = s.find('(', at);
        const std::string close = ")" + std::string(s.substr(at + 1, open - at - 1)) + "\"";
        const std::size_t end = s.find(close, open);
        const std::size_t stop = end == std::string_view::npos ? s.size() : end;
        text = std::string(s.substr(open + 1, stop - open - 1));
        line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        at = stop + close.size();
      } else {
        text = quoted(s, at, line);
      }
      if (joinable && !found.empty()) {
        found.back().text += text;
        found.back().end = at;
      } else {
        found.push_back({std::string(), start_line, std::move(text), literal_start, at});
      }
      joinable = true;
      continue;
    }
    if (cpp && c == '\'') {
      // A digit separator (1'000) or a character literal.
      if (at > 0 && is_hex(s[at - 1]) && at + 1 < s.size() && is_hex(s[at + 1])) {
        ++at;
      } else {
        (void)quoted(s, at, line);
      }
      joinable = false;
      continue;
    }
    joinable = false;
    ++at;
  }
  return found;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<Literal> cpp_literals(std::string_view source) { return literals(source, true); }
std::vector<Literal> qml_literals(std::string_view source) { return literals(source, false); }

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The source before `at` without the blanks at its end.
std::string_view head_of(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && is_blank(s[end - 1])) --end;
  return s.substr(0, end);
}

std::string_view tail_of(std::string_view s, std::size_t at) {
  std::size_t start = at;
  while (start < s.size() && is_blank(s[start])) ++start;
  return s.substr(start);
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The name of the function whose call opens right before `head`'s end ("(" removed), with its
// qualification ("localization::compose", "Tr.t"); empty when `head` does not end with "(".
std::string called_name(std::string_view head) {
  if (head.empty() || head.back() != '(') return {};
  std::size_t end = head.size() - 1;
  while (end > 0 && is_blank(head[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && (is_identifier_char(head[start - 1]) || head[start - 1] == ':' || head[start - 1] == '.')) {
    --start;
  }
  return std::string(head.substr(start, end - start));
}

bool names(const std::string& called, std::string_view function) {
  return called == function || ends_with(called, "::" + std::string(function)) ||
         ends_with(called, "." + std::string(function));
}

bool has_placeholder(std::string_view text) {
  const std::size_t open = text.find('{');
  return open != std::string_view::npos && text.find('}', open) != std::string_view::npos;
}

// The literal starts (or continues) the initialiser of a FixedText or TextTemplate<N> variable.
bool in_template_declaration(std::string_view head) {
  const std::size_t statement = head.find_last_of(";}");
  std::string_view segment = head.substr(statement == std::string_view::npos ? 0 : statement + 1);
  for (std::string_view type : {"FixedText", "TextTemplate"}) {
    const std::size_t at = segment.rfind(type);
    if (at == std::string_view::npos) continue;
    if (at > 0 && is_identifier_char(segment[at - 1])) continue;
    // Between the type and the literal: a name, an array's brackets, "=", "{" and earlier
    // literals of the same initialiser; never a call.
    const std::string_view rest = segment.substr(at + type.size());
    if (rest.find('(') == std::string_view::npos) return true;
  }
  return false;
}

// Sources whose texts never reach the window: the protocol, storage and system layers.
bool never_shown(std::string_view file) {
  static constexpr std::array<std::string_view, 9> kFolders = {
      "src/core/",  "src/platform/", "src/rtc/",      "src/native/",   "src/classic_local_api/",
      "src/media/", "src/analysis/", "src/localization/", "src/journal/records"};
  for (std::string_view folder : kFolders) {
    if (starts_with(file, folder)) return true;
  }
  return false;
}

// Sources whose texts are English in both languages (contract texts of the migration and the
// correction service, console output of the checks, the field names of the cloud's throws).
bool english_source(std::string_view file) {
  static constexpr std::array<std::string_view, 9> kFiles = {"src/cloud/throw_payload.cpp",
      "src/camera_profile_reset/", "src/correction_samples/cloud_calls.cpp", "src/correction_samples/queue.cpp",
      "src/correction_samples/evidence.cpp", "src/main/headless.cpp", "src/main.cpp", "src/recognition_fault/",
      "src/cloud/session_store.cpp"};
  for (std::string_view f : kFiles) {
    if (starts_with(file, f)) return true;
  }
  return false;
}

// Statements of SQL, formats of printf, markup, file names, protocol words, error codes
// ("BOARD_COMMAND_TIMEOUT: ") and the reason phrases of HTTP ({404, "Not Found"}).
bool machine_text(std::string_view text, std::string_view head) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (text == "Authorization" || starts_with(text.substr(at), "<") || text.find("=\"") != std::string_view::npos || starts_with(text, "Bearer ") || text.find(".png") != std::string_view::npos ||
      text.find(".json") != std::string_view::npos) {
    return true;
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') return true;  // bytes of a file format
  }
  std::size_t code = at;
  while (code < text.size() && ((text[code] >= 'A' && text[code] <= 'Z') || text[code] == '_' ||
                                (text[code] >= '0' && text[code] <= '9'))) {
    ++code;
  }
  if (code > at + 3 && code < text.size() && text[code] == ':' && text.substr(at, code - at).find('_') != std::string_view::npos) {
    return true;
  }
  for (std::string_view word : {"SELECT ", "INSERT ", "UPDATE ", "DELETE ", "CREATE ", "PRAGMA ", "WITH ",
                                "ORDER BY", "AND ", "CASE ", "COALESCE(", "BEGIN", "COMMIT"}) {
    if (starts_with(text.substr(at), word)) return true;
  }
  if (text.find(" WHERE ") != std::string_view::npos || text.find("%s") != std::string_view::npos ||
      text.find("%d") != std::string_view::npos || text.find("json_extract") != std::string_view::npos) {
    return true;
  }
  // A switch over the reason phrases of HTTP: case 404: return "Not Found";
  if (ends_with(head, "return")) {
    std::string_view before = head_of(head, head.size() - 6);
    if (ends_with(before, ":")) {
      before = head_of(before, before.size() - 1);
      std::size_t digits = 0;
      while (digits < before.size() && before[before.size() - 1 - digits] >= '0' && before[before.size() - 1 - digits] <= '9') ++digits;
      if (digits == 3 && ends_with(head_of(before, before.size() - 3), "case")) return true;
    }
  }
  if (ends_with(head, ",")) {
    std::size_t k = head.size() - 1;
    while (k > 0 && is_blank(head[k - 1])) --k;
    std::size_t digits = 0;
    while (k > 0 && head[k - 1] >= '0' && head[k - 1] <= '9') --k, ++digits;
    while (k > 0 && is_blank(head[k - 1])) --k;
    if (digits == 3 && k > 0 && head[k - 1] == '{') return true;
  }
  return false;
}

// The program's own messages of the lower layers (English, lower case first: "cannot read {}")
// are no window texts; every window text starts with a capital, a digit, a mark or a blank.
bool internal_message(std::string_view text) { return !text.empty() && text[0] >= 'a' && text[0] <= 'z'; }

// A format without words that still joins texts for the window: "{} × {} · {}".
bool joins_texts(std::string_view text) {
  for (std::string_view mark : {"·", "×", "→", "—", "–"}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// A literal that is glued to other text by hand: an operand of "+", the format of fmt::format.
bool composed_by_hand(std::string_view s, const Literal& literal, const std::string& called) {
  const std::string_view head = head_of(s, literal.begin);
  const std::string_view tail = tail_of(s, literal.end);
  if (ends_with(head, "+") || ends_with(head, "+=") || starts_with(tail, "+")) return true;
  // std::string("Ruhezeit ") + …
  if ((names(called, "string") || called == "string") && starts_with(tail, ")") && starts_with(tail_of(tail, 1), "+")) {
    return true;
  }
  return names(called, "format") || names(called, "format_to") || names(called, "sprintf");
}

}  // namespace

bool has_words(std::string_view text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '{') {
      const std::size_t close = text.find('}', at);
      if (close != std::string_view::npos) {
        plain += '0';
        at = close;
        continue;
      }
    }
    plain += text[at];
  }
  // One word with a capital first ("Gestoppt"): keys and codes are lower case, snake case or
  // capitals throughout.
  if (plain.size() >= 4 && plain[0] >= 'A' && plain[0] <= 'Z' &&
      std::all_of(plain.begin() + 1, plain.end(), [](char c) { return (c >= 'a' && c <= 'z'); })) {
    return true;
  }
  bool two_letters = false;
  bool blank_or_wide = false;
  for (std::size_t at = 0; at < plain.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(plain[at]);
    if (c >= 0x80) blank_or_wide = true;
    if (c == ' ') blank_or_wide = true;
    if (at > 0 && std::isalpha(c) && std::isalpha(static_cast<unsigned char>(plain[at - 1]))) two_letters = true;
  }
  return two_letters && blank_or_wide;
}

std::vector<WindowText> cpp_window_texts(std::string_view source, std::string_view file) {
  std::vector<WindowText> found;
  for (Literal& literal : cpp_literals(source)) {
    const std::string_view head = head_of(source, literal.begin);
    const std::string called = called_name(head);
    const bool templated = has_placeholder(literal.text);
    if (names(called, "compose")) {
      found.push_back({std::move(literal), templated ? Kind::kTemplate : Kind::kFixed});
    } else if (names(called, "fixed_text") || names(called, "tr") || in_template_declaration(head)) {
      found.push_back({std::move(literal), templated ? Kind::kTemplate : Kind::kFixed});
    } else if (names(called, "starts_with") || names(called, "ends_with") || names(called, "find") ||
               names(called, "rfind")) {
      continue;  // a text compared, not shown
    } else if (!never_shown(file) && !english_source(file) && !internal_message(literal.text) &&
               !machine_text(literal.text, head)) {
      const bool by_hand = composed_by_hand(source, literal, called);
      if (has_words(literal.text)) {
        found.push_back({std::move(literal), by_hand ? Kind::kUnrouted : Kind::kLiteral});
      } else if (by_hand && joins_texts(literal.text)) {
        found.push_back({std::move(literal), Kind::kUnrouted});
      }
    }
  }
  return found;
}

namespace {

// A code of the library's replies, alone or leading its values ("WAIT_FOR_THREE_QUIET_CAMERA_FRAMES
// spread_ms=…", ": CAMERA_ALREADY_OPEN"), or a message of its lower layers (", but is ", the
// errors of the JSON reader and the image writer): the application shows neither as it stands.
bool library_internal(std::string_view text, const std::string& called) {
  if (names(called, "length_error") || names(called, "create")) return true;
  const auto letter = std::find_if(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  if (letter == text.end() || (*letter >= 'a' && *letter <= 'z')) return true;
  const std::size_t start = static_cast<std::size_t>(letter - text.begin());
  const std::string_view word = text.substr(start, text.find(' ', start) - start);
  return word.find('_') != std::string_view::npos &&
         std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

std::vector<WindowText> library_texts(std::string_view source) {
  std::vector<WindowText> found;
  for (Literal& literal : cpp_literals(source)) {
    const std::string_view head = head_of(source, literal.begin);
    const std::string called = called_name(head);
    if (names(called, "starts_with") || names(called, "ends_with") || names(called, "find") || names(called, "rfind") ||
        library_internal(literal.text, called) || machine_text(literal.text, head) || !has_words(literal.text)) {
      continue;
    }
    // The library fills a template with fmt; the catalogue's pattern of the same template
    // translates the filled text. Anything else glued by hand has no pattern to match.
    const bool filled = names(called, "format") && has_placeholder(literal.text);
    const Kind kind = filled ? Kind::kTemplate
                             : composed_by_hand(source, literal, called) ? Kind::kUnrouted : Kind::kLiteral;
    found.push_back({std::move(literal), kind});
  }
  return found;
}

std::vector<WindowText> cloud_error_texts(std::string_view source) {
  std::vector<WindowText> found;
  const std::vector<Literal> all = cpp_literals(source);
  for (std::size_t k = 0; k < all.size(); ++k) {
    // {"error", "…"} and {"error", taken ? kTakenOver : "…"}; constants with words are named
    // where they are declared.
    const std::string_view head = head_of(source, all[k].begin);
    const std::size_t statement = head.find_last_of(";{}");
    const bool declared =
        ends_with(head, "=") &&
        head.find("constexpr const char*", statement == std::string_view::npos ? 0 : statement) != std::string_view::npos;
    const bool error_value = k > 0 && all[k - 1].text == "error" &&
                             source.substr(all[k - 1].end, all[k].begin - all[k - 1].end).find_first_of("};") == std::string_view::npos;
    if ((declared || error_value) && has_words(all[k].text) && !internal_message(all[k].text)) {
      found.push_back({all[k], Kind::kLiteral});
    }
  }
  return found;
}

namespace {

// The source with its literals and comments blanked out (same length, line ends kept), so that
// braces and names can be read from what is left.
std::string qml_code(std::string_view s) {
  std::string code(s);
  std::size_t at = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < code.size(); ++k) {
      if (code[k] != '\n') code[k] = ' ';
    }
  };
  while (at < s.size()) {
    if (s.compare(at, 2, "//") == 0) {
      const std::size_t end = std::min(s.find('\n', at), s.size());
      blank(at, end);
      at = end;
    } else if (s.compare(at, 2, "/*") == 0) {
      const std::size_t end = s.find("*/", at + 2);
      const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
      blank(at, stop);
      at = stop;
    } else if (s[at] == '"' || s[at] == '\'' || s[at] == '`') {
      const char quote = s[at];
      std::size_t end = at + 1;
      while (end < s.size() && s[end] != quote) end += s[end] == '\\' ? 2 : 1;
      blank(at, std::min(end + 1, s.size()));
      at = end + 1;
    } else {
      ++at;
    }
  }
  return code;
}

struct Brace {
  std::size_t open, close;
  std::string type;  // the object's type; empty for a block of script or a value
};

// The type of the object a brace opens ("ActionButton {", "Behavior on color {"); empty for a
// block of script or a value.
std::string object_type(std::string_view code, std::size_t open) {
  std::string_view head = head_of(code, open);
  std::size_t end = head.size();
  std::size_t start = end;
  while (start > 0 && (is_identifier_char(head[start - 1]) || head[start - 1] == '.')) --start;
  std::string_view word = head.substr(start, end - start);
  // "Behavior on color": the type stands before "on".
  const std::string_view before = head_of(head, start);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z' && ends_with(before, " on")) {
    head = head_of(before, before.size() - 2);
    end = head.size();
    start = end;
    while (start > 0 && is_identifier_char(head[start - 1])) --start;
    word = head.substr(start, end - start);
  }
  if (word.empty() || word[0] < 'A' || word[0] > 'Z') return {};
  // A qualified type ("QtQuick.Item") goes by its last name.
  const std::size_t dot = word.rfind('.');
  return std::string(dot == std::string_view::npos ? word : word.substr(dot + 1));
}

// A QML file read for its structure: the code without literals and comments, its braces and how
// many are open at each offset.
struct QmlFile {
  std::string code;
  std::vector<Brace> braces;
  std::vector<int> depth;
  const Brace* outermost = nullptr;  // the file's outermost object

  explicit QmlFile(std::string_view source) : code(qml_code(source)), depth(code.size() + 1, 0) {
    std::vector<std::size_t> open;
    int level = 0;
    for (std::size_t at = 0; at < code.size(); ++at) {
      depth[at] = level;
      if (code[at] == '{') {
        open.push_back(braces.size());
        braces.push_back({at, code.size(), object_type(code, at)});
        ++level;
      } else if (code[at] == '}' && !open.empty()) {
        braces[open.back()].close = at;
        open.pop_back();
        --level;
      }
    }
    depth[code.size()] = level;
    for (const Brace& b : braces) {
      if (!b.type.empty()) {
        outermost = &b;
        break;
      }
    }
  }
  QmlFile(const QmlFile&) = delete;
  QmlFile& operator=(const QmlFile&) = delete;
};

struct Binding {
  std::string type;       // the object's type
  std::string property;   // the bound (or declared) property
  bool declared = false;  // "property string name: …"
  bool root = false;      // in the file's outermost object
  std::size_t value = 0;  // where the value starts
};

// The binding of the innermost object around `at`: the last statement inside that object (not
// inside one of its blocks) before `at` that starts with "name:". A statement starts after the
// object's brace, a line end or a ";".
std::optional<Binding> binding_at(const QmlFile& file, std::size_t at) {
  const Brace* object = nullptr;
  for (const Brace& b : file.braces) {
    if (b.open < at && b.close > at && !b.type.empty() && (!object || b.open > object->open)) object = &b;
  }
  if (!object) return std::nullopt;
  const std::string& code = file.code;
  const int inside = file.depth[object->open] + 1;
  std::optional<Binding> found;
  for (std::size_t start = object->open + 1; start < at; ++start) {
    const char before = code[start - 1];
    if (start != object->open + 1 && before != '\n' && before != ';') continue;
    std::size_t k = start;
    while (k < at && (code[k] == ' ' || code[k] == '\t')) ++k;
    if (k >= at || file.depth[k] != inside) continue;
    auto word = [&]() {
      const std::size_t from = k;
      while (k < code.size() && (is_identifier_char(code[k]) || code[k] == '.')) ++k;
      std::string w = code.substr(from, k - from);
      while (k < code.size() && (code[k] == ' ' || code[k] == '\t')) ++k;
      return w;
    };
    std::string name = word();
    bool declared = false;
    while (name == "readonly" || name == "required" || name == "default") name = word();
    if (name == "property") {
      word();  // the type
      name = word();
      declared = true;
    }
    if (name.empty() || k >= at || code[k] != ':') continue;
    found = Binding{object->type, name, declared, object == file.outermost, k + 1};
  }
  return found;
}

// The id of a file's outermost object.
std::string root_id(const QmlFile& file) {
  if (!file.outermost) return {};
  const std::string& code = file.code;
  for (std::size_t at = code.find("id:", file.outermost->open); at != std::string::npos && at < file.outermost->close;
       at = code.find("id:", at + 3)) {
    if (is_identifier_char(code[at - 1]) || code[at - 1] == '.') continue;
    const auto binding = binding_at(file, at + 3);
    if (!binding || !binding->root || binding->property != "id" || binding->value != at + 3) continue;
    std::size_t k = at + 3;
    while (k < code.size() && is_blank(code[k])) ++k;
    const std::size_t start = k;
    while (k < code.size() && is_identifier_char(code[k])) ++k;
    return code.substr(start, k - start);
  }
  return {};
}

std::string trimmed(std::string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_blank(text[a])) ++a;
  while (b > a && (is_blank(text[b - 1]) || text[b - 1] == ';')) --b;
  return std::string(text.substr(a, b - a));
}

// The property of the file's outermost object that `expression` names ("button.text" with the
// id "button"); empty when it names none.
std::string own_property(const std::string& expression, const std::string& id) {
  if (id.empty() || expression.size() <= id.size() + 1 || expression.compare(0, id.size() + 1, id + ".") != 0) {
    return {};
  }
  const std::string name = expression.substr(id.size() + 1);
  for (const char c : name) {
    if (!is_identifier_char(c)) return {};
  }
  return name;
}

}  // namespace

TranslatedProperties translated_properties(const std::map<std::string, std::string>& components) {
  std::map<std::string, std::unique_ptr<QmlFile>> files;
  std::map<std::string, std::string> ids;
  for (const auto& [name, source] : components) {
    auto file = std::make_unique<QmlFile>(source);
    ids[name] = root_id(*file);
    files.emplace(name, std::move(file));
  }
  TranslatedProperties translated;
  // Shown through the translation: Tr.t(button.text), Tr.compose(button.text, …).
  for (const auto& [name, file] : files) {
    const std::string& code = file->code;
    for (std::string_view call : {"Tr.t(", "Tr.compose("}) {
      for (std::size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
        if (at > 0 && is_identifier_char(code[at - 1])) continue;
        std::size_t end = at + call.size();
        int depth = 0;
        while (end < code.size() && (depth > 0 || (code[end] != ')' && code[end] != ','))) {
          if (code[end] == '(' || code[end] == '[') ++depth;
          if (code[end] == ')' || code[end] == ']') --depth;
          ++end;
        }
        const std::string property = own_property(trimmed(std::string_view(code).substr(at + call.size(), end - at - call.size())), ids[name]);
        if (!property.empty()) translated[name].insert(property);
      }
    }
  }
  // Handed on to a translated property of another component: "text: dialog.confirm_text" inside
  // an ActionButton.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, file] : files) {
      const std::string& code = file->code;
      for (std::size_t line = 0; line < code.size();) {
        const std::size_t end = std::min(code.find('\n', line), code.size());
        const std::size_t colon = code.find(':', line);
        // The value runs to the line's end, a ";" or the object's closing brace.
        const std::size_t stop = colon < end ? std::min(code.find_first_of(";}", colon), end) : end;
        const std::string property =
            colon < end ? own_property(trimmed(std::string_view(code).substr(colon + 1, stop - colon - 1)), ids[name])
                        : std::string();
        if (!property.empty()) {
          const auto binding = binding_at(*file, colon + 1);
          if (binding && binding->value == colon + 1) {
            const std::string& holder = binding->declared && binding->root ? name : binding->type;
            const auto held = translated.find(holder);
            if (held != translated.end() && held->second.count(binding->property) != 0 &&
                translated[name].insert(property).second) {
              grew = true;
            }
          }
        }
        line = end + 1;
      }
    }
  }
  return translated;
}

std::vector<WindowText> qml_window_texts(std::string_view source, const TranslatedProperties& translated,
                                         std::string_view component) {
  const QmlFile file(source);
  // Whether the literal at `at` is the value of a property its component translates.
  auto given_to_translation = [&](std::size_t at) {
    const auto binding = binding_at(file, at);
    if (!binding) return false;
    const std::string holder = binding->declared && binding->root ? std::string(component) : binding->type;
    const auto held = translated.find(holder);
    return held != translated.end() && held->second.count(binding->property) != 0;
  };
  std::vector<WindowText> found;
  // The spans of the arguments of Tr.t(…) and Tr.compose(…).
  struct Span {
    std::size_t begin, end;
    bool compose;
  };
  std::vector<Span> spans;
  const std::vector<Literal> literals = qml_literals(source);
  auto inside_literal = [&](std::size_t at) {
    for (const Literal& l : literals) {
      if (at >= l.begin && at < l.end) return true;
    }
    return false;
  };
  for (std::string_view call : {"Tr.t(", "Tr.compose("}) {
    for (std::size_t at = source.find(call); at != std::string_view::npos; at = source.find(call, at + 1)) {
      if (inside_literal(at) || (at > 0 && is_identifier_char(source[at - 1]))) continue;
      std::size_t depth = 1;
      std::size_t end = at + call.size();
      for (; end < source.size() && depth > 0; ++end) {
        if (inside_literal(end)) continue;
        if (source[end] == '(') ++depth;
        if (source[end] == ')') --depth;
      }
      spans.push_back({at + call.size(), end, call == "Tr.compose("});
    }
  }
  for (const Literal& literal : literals) {
    const Span* span = nullptr;
    for (const Span& sp : spans) {
      if (literal.begin >= sp.begin && literal.end <= sp.end && (!span || sp.begin > span->begin)) span = &sp;
    }
    const std::string_view head = head_of(source, literal.begin);
    const std::string_view tail = tail_of(source, literal.end);
    // A status mark before a text ("✓  " or "○  ") is a rule of the catalogue, no composition.
    const bool after_mark = ends_with(head, "\"✓  \" : \"○  \") +") || ends_with(head, "\"✓  \" : \"○  \")+");
    const bool by_hand = (ends_with(head, "+") && !after_mark) || starts_with(tail, "+") ||
                         starts_with(tail, ".replace") || starts_with(tail, ".arg");
    const bool templated = has_placeholder(literal.text);
    const bool handed_over = !span && given_to_translation(literal.begin);
    if (after_mark && !by_hand) {
      found.push_back({literal, Kind::kFixed});
    } else if (span && !by_hand) {
      const bool first = span->compose && head_of(source, literal.begin).size() == head_of(source, span->begin).size();
      found.push_back({literal, first || templated ? Kind::kTemplate : Kind::kFixed});
    } else if (handed_over && !by_hand) {
      found.push_back({literal, templated ? Kind::kTemplate : Kind::kFixed});
    } else if (has_words(literal.text) && (by_hand || span || handed_over) && !machine_text(literal.text, {})) {
      found.push_back({literal, Kind::kUnrouted});
    }
  }
  return found;
}

std::vector<WindowText> collect_window_texts(const std::filesystem::path& root) {
  std::vector<WindowText> texts;
  // The screens' components by name (the module flattens the folders), for the properties they
  // translate themselves.
  std::map<std::string, std::string> components;
  std::error_code listed;
  if (std::filesystem::is_directory(root / "ui", listed)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "ui", listed)) {
      if (entry.is_regular_file() && entry.path().extension() == ".qml") {
        components[entry.path().stem().string()] = read_all(entry.path());
      }
    }
  }
  const TranslatedProperties translated = translated_properties(components);
  auto scan = [&](const std::filesystem::path& folder, bool cpp) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      const std::string ext = entry.path().extension().string();
      const bool wanted = cpp ? (ext == ".h" || ext == ".cpp") : ext == ".qml";
      if (!entry.is_regular_file() || !wanted) continue;
      const std::string file = std::filesystem::relative(entry.path(), root).generic_string();
      const std::string source = read_all(entry.path());
      for (WindowText& text : cpp ? cpp_window_texts(source, file)
                                  : qml_window_texts(source, translated, entry.path().stem().string())) {
        text.literal.file = file;
        texts.push_back(std::move(text));
      }
    }
  };
  scan(root / "src", true);
  scan(root / "ui", false);
  // Texts that reach the window from outside the program's sources, each translated by the
  // catalogue: the library's texts for the user (its calibration and runtime replies) and the
  // cloud double's error replies, which stand for the cloud's.
  auto scan_outside = [&](const std::filesystem::path& folder, auto&& texts_of) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      const std::string file = std::filesystem::relative(entry.path(), root).generic_string();
      for (WindowText& text : texts_of(read_all(entry.path()))) {
        text.literal.file = file;
        texts.push_back(std::move(text));
      }
    }
  };
  for (const char* folder : {"measurement_engine/native/engine/calibration", "measurement_engine/native/engine/runtime"}) {
    scan_outside(root / folder, [](const std::string& source) { return library_texts(source); });
  }
  scan_outside(root / "tools/cloud_double", [](const std::string& source) { return cloud_error_texts(source); });
  std::sort(texts.begin(), texts.end(), [](const WindowText& a, const WindowText& b) {
    return a.literal.file != b.literal.file ? a.literal.file < b.literal.file : a.literal.line < b.literal.line;
  });
  return texts;
}

std::vector<Failure> check(const localization::Catalogue& catalogue, const std::vector<WindowText>& texts) {
  std::vector<Failure> failures;
  for (const WindowText& text : texts) {
    const std::string& german = text.literal.text;
    if (text.kind == Kind::kUnrouted) {
      failures.push_back({text, "composed or written without the text builder"});
      continue;
    }
    if (!has_words(german) && !catalogue.has_entry(german)) continue;  // no words to translate
    if (text.kind == Kind::kLiteral && !catalogue.has_entry(german)) {
      failures.push_back({text, "no English entry; a window text goes through the text builder"});
      continue;
    }
    if (!catalogue.has_entry(german)) {
      failures.push_back({text, "no English entry"});
      continue;
    }
    if (text.kind != Kind::kTemplate) continue;
    // Rendered with sample parts, the text must come out as its English template with the same
    // parts: no other rule of the catalogue may take it.
    const localization::SplitText split = localization::split_placeholders(german);
    std::string sample = split.literals[0];
    std::vector<std::string> values;
    for (std::size_t k = 0; k < split.names.size(); ++k) {
      values.push_back(std::to_string(7 + k));
      sample += values.back() + split.literals[k + 1];
    }
    const std::string english = catalogue.translate(german, 0);
    const localization::SplitText english_split = localization::split_placeholders(english);
    std::string expected = english_split.literals[0];
    for (std::size_t k = 0; k < english_split.names.size(); ++k) {
      const auto named = std::find(split.names.begin(), split.names.end(), english_split.names[k]);
      if (named != split.names.end()) expected += values[static_cast<std::size_t>(named - split.names.begin())];
      expected += english_split.literals[k + 1];
    }
    const std::string rendered = catalogue.translate(sample, 0);
    if (rendered != expected) {
      failures.push_back({text, "renders as \"" + rendered + "\" instead of \"" + expected + "\""});
    }
  }
  return failures;
}

}  // namespace orv::text_collector
