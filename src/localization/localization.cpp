/*
 * Holds the process-wide UI language and leads each displayed text through repair and, in English,
 * translation. tr() reads the flag and passes it to tr_for(), which repairs first and asks the
 * catalogue only for English. At start, detect_ui_language() works out the language from small
 * files and the system but only returns it; set_ui_english() is what changes the flag, and
 * save_ui_language() writes the file a later start reads.
 */
#include "localization/localization.h"

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "localization/catalogue.h"
#include "localization/utf8.h"
#include "platform/data_folder.h"
#include "platform/process.h"
#include "platform/system_language.h"

#include <array>
#include <atomic>
#include <optional>

namespace orv::localization {
namespace {

// Relaxed access is enough, since no other data is published through this flag.
std::atomic<bool> english_flag{false};

constexpr std::size_t kLanguageFileLimit = 4096;

// The byte windows-1252 gives the character, for the characters it places at 0x80 to 0x9F (the
// WHATWG table: the five undefined positions stand for the control characters of the same value).
std::optional<unsigned char> windows_1252_byte(char32_t c) {
  // The index is the byte minus 0x80: U+20AC at index 0 gives 0x80.
  static constexpr std::array<char32_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // Characters below U+0100 stand for the byte of their own value, control characters included, so
  // U+0080 and U+20AC both give 0x80.
  if (c < 0x100) return static_cast<unsigned char>(c);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

// The length a lead byte announces, or 0 for ASCII, continuation bytes and values that never start
// valid UTF-8, such as 0xC0 or 0xF5.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One pass of the repair over the characters of `text`; bytes that are not valid UTF-8 are kept.
std::string repair_pass(std::string_view text) {
  struct Character {
    std::size_t at;
    std::size_t length;
    // Empty for invalid UTF-8 and for characters windows-1252 does not have; such a character
    // cannot be part of a doubly encoded sequence.
    std::optional<unsigned char> byte;
  };
  std::vector<Character> chars;
  chars.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode(text, at);
    if (d.length == 0) {
      chars.push_back({at, 1, std::nullopt});
      ++at;
    } else {
      chars.push_back({at, d.length, windows_1252_byte(d.code)});
      at += d.length;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size();) {
    const Character& c = chars[i];
    // A doubly encoded "ü" is the bytes C3 83 C2 BC, read here as U+00C3 and U+00BC. Their bytes
    // C3 BC announce a run of 2 and decode as one character, so they replace both.
    const std::size_t run = c.byte ? utf8_sequence_length(*c.byte) : 0;
    if (run != 0 && i + run <= chars.size()) {
      std::string bytes;
      bool mapped = true;
      for (std::size_t k = 0; k < run && mapped; ++k) {
        mapped = chars[i + k].byte.has_value();
        if (mapped) bytes += static_cast<char>(*chars[i + k].byte);
      }
      if (mapped) {
        const utf8::Decoded decoded = utf8::decode(bytes, 0);
        // Protects correct text: in "ären" the "ä" maps to E4 and announces three bytes, but E4 72
        // 65 is not valid UTF-8, so the "ä" is kept.
        if (decoded.length == run) {
          out += bytes;
          i += run;
          continue;
        }
      }
    }
    out.append(text.substr(c.at, c.length));
    ++i;
  }
  return out;
}

// "en"/"english" or "de"/"german" in a small UTF-8 file; nothing for anything else.
std::optional<bool> language_in_file(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kLanguageFileLimit);
  if (!bytes.ok() || !core::json::is_utf8(*bytes)) return std::nullopt;
  const std::string_view word = utf8::trim(*bytes);
  if (word == "english" || word == "en") return true;
  if (word == "german" || word == "de") return false;
  return std::nullopt;
}

}  // namespace

std::string repair_mojibake(std::string_view text) {
  // Every doubly encoded sequence starts with a character from U+00C2 to U+00F4, written C3 xx.
  if (text.find('\xC3') == std::string_view::npos) return std::string(text);
  std::string current(text);
  // Each pass takes off one layer of encoding; a pass that changes nothing ends the loop early.
  for (int pass = 0; pass < 5; ++pass) {
    std::string next = repair_pass(current);
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

std::string tr_for(bool english, std::string_view text) {
  std::string repaired = repair_mojibake(text);
  // German texts are repaired as well, but never cause the catalogue to be built.
  if (!english || repaired.empty()) return repaired;
  return translate_text(repaired, 0);
}

std::string tr(std::string_view text) { return tr_for(ui_is_english(), text); }

bool ui_is_english() { return english_flag.load(std::memory_order_relaxed); }

void set_ui_english(bool english) { english_flag.store(english, std::memory_order_relaxed); }

std::string translate_text(std::string_view text, unsigned depth) {
  return catalogue().translate(text, depth);
}

bool read_language_choice(const std::filesystem::path& data_folder,
                          const std::vector<std::filesystem::path>& installer_folders,
                          bool fallback) {
  if (auto stored = language_in_file(data_folder / "ui-language.txt")) return *stored;
  for (const auto& folder : installer_folders) {
    if (auto chosen = language_in_file(folder / "installer-language.txt")) return *chosen;
  }
  return fallback;
}

bool detect_ui_language() {
  const bool fallback = !platform::system_ui_language_is_german();
  std::vector<std::filesystem::path> installer_folders;
  if (auto exe = platform::executable_path(); exe.ok()) {
    std::filesystem::path folder = exe->parent_path();
    // Collects the executable's folder and up to two above it, nearest first, since the first file
    // with a valid word decides. A root folder is its own parent and ends the walk.
    for (int level = 0; level < 3 && !folder.empty(); ++level) {
      installer_folders.push_back(folder);
      if (folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  }
  auto data = platform::data_directory();
  if (!data.ok()) return fallback;
  return read_language_choice(*data, installer_folders, fallback);
}

core::Status save_ui_language(const std::filesystem::path& data_folder, bool english) {
  // The folder must exist first, because the temporary file is written into it.
  if (core::Status made = core::create_folder(data_folder, 0700); !made.ok()) return made;
  // The temporary file lies in the same folder so that the rename stays on one file system, and
  // its random name keeps two saves at once apart. The running UI language is not changed here.
  return core::write_file_atomic_via(data_folder / "ui-language.txt",
                                     data_folder / ("ui-language-" + core::uuid_v4() + ".tmp"),
                                     english ? "en" : "de", 0600);
}

}  // namespace orv::localization
