#include "text_collector.h"

#include "localization/utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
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
      } else {
        found.push_back({std::string(), start_line, std::move(text)});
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

bool is_german_text(std::string_view text) {
  for (std::string_view letter : {"ä", "ö", "ü", "Ä", "Ö", "Ü", "ß"}) {
    if (text.find(letter) != std::string_view::npos) return true;
  }
  static constexpr std::array<std::string_view, 74> kWords = {
      "und", "oder", "nicht", "noch", "kein", "keine", "keinen", "keiner", "wird", "werden",
      "wurde", "wurden", "ist", "sind", "bitte", "Bitte", "der", "die", "das", "den", "dem",
      "des", "ein", "eine", "einen", "einer", "mit", "auf", "von", "zum", "zur", "vom", "bei",
      "nach", "Kamera", "Kameras", "Bild", "Bilder", "Fehler", "fehlt", "Sprache", "gespeichert",
      "Gespeichert", "Ansicht", "Archiv", "Archivansicht", "Testmodus", "unbekannt", "Unbekannt",
      "Seit", "Neu", "Erkennung", "Dienst", "Kalibrierung", "Datei", "erneut", "warten", "wartet",
      "bereit", "Boardkameras", "Erkennungskern", "Profilordner", "Kameraadapter", "Referenzbild",
      "Leerbilder", "Hinweise", "beachten", "Aktiv", "dein", "deine", "Sekunden", "Einstellungen",
      "Anmelden", "Abmelden"};
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    const std::string_view word = text.substr(at, end - at);
    // A word inside an identifier (snake_case, a path) is no word of a text.
    const bool embedded = (at > 0 && (text[at - 1] == '_' || text[at - 1] == '/')) ||
                          (end < text.size() && (text[end] == '_' || text[end] == '/'));
    if (!word.empty() && !embedded &&
        std::find(kWords.begin(), kWords.end(), word) != kWords.end()) {
      return true;
    }
    at = end;
  }
  return false;
}

std::vector<Literal> collect_german_texts(const std::filesystem::path& root) {
  std::vector<Literal> german;
  auto scan = [&](const std::filesystem::path& folder, bool cpp) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      const std::string ext = entry.path().extension().string();
      const bool wanted = cpp ? (ext == ".h" || ext == ".cpp") : ext == ".qml";
      if (!entry.is_regular_file() || !wanted) continue;
      const std::string file = std::filesystem::relative(entry.path(), root).generic_string();
      const std::string source = read_all(entry.path());
      for (Literal& literal : cpp ? cpp_literals(source) : qml_literals(source)) {
        if (!is_german_text(literal.text)) continue;
        literal.file = file;
        german.push_back(std::move(literal));
      }
    }
  };
  scan(root / "src", true);
  scan(root / "ui", false);
  std::sort(german.begin(), german.end(), [](const Literal& a, const Literal& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return german;
}

}  // namespace orv::text_collector
