// UTF-8 helpers of the localization: decoding one character, encoding one, and the Unicode
// White_Space property. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::localization::utf8 {

struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;  // 0: no valid character starts here
};

// The character that starts at `at`.
Decoded decode(std::string_view text, std::size_t at);

void append(std::string& out, char32_t code);

// The Unicode White_Space property.
bool is_white_space(char32_t code);

// `text` without White_Space characters at both ends (text that is not valid UTF-8 is kept).
std::string_view trim(std::string_view text);

}  // namespace orv::localization::utf8
