// Localization: the UI language (a process-wide flag, German until the start-up sets it), the
// user's stored choice, the repair of doubly encoded German text, and the built-in German-to-
// English catalogue that translates texts at display time. Every visible German text passes
// through tr() or tr_for() before it is shown.
//
// Any thread may call these. The catalogue is built once, on the first translation into English
// (a thread asking meanwhile waits), and read without a lock afterwards.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::localization {

// The text repaired, then translated when the UI is English (and the text is not empty).
std::string tr(std::string_view text);
// The same for a language the caller gives.
std::string tr_for(bool english, std::string_view text);

bool ui_is_english();
void set_ui_english(bool english);

// Translates a German text into English with the built-in catalogue. `depth` counts nested
// translations (captured values, lines, rests after a prefix) and starts at 0.
std::string translate_text(std::string_view text, unsigned depth = 0);

// Turns text that was once stored as UTF-8, read as windows-1252 and stored again as UTF-8
// (up to five times) back into the original.
std::string repair_mojibake(std::string_view text);

// The language at start: the stored choice in the data folder, else an installer's choice beside
// the executable (or in its two parent folders), else the environment's language (English unless
// it is German). True means English.
bool detect_ui_language();

// Steps after the environment's default: "ui-language.txt" in `data_folder`, then
// "installer-language.txt" in each installer folder in order; the first file that holds "en",
// "english", "de" or "german" (whitespace around it trimmed) decides, else `fallback`.
bool read_language_choice(const std::filesystem::path& data_folder,
                          const std::vector<std::filesystem::path>& installer_folders,
                          bool fallback);

// Stores the choice as "ui-language.txt" ("de" or "en", no line end) in `data_folder`, created
// when missing, through a temporary file and a replacing rename.
core::Status save_ui_language(const std::filesystem::path& data_folder, bool english);

}  // namespace orv::localization
