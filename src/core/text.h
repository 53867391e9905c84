// Small text helpers that never depend on the process's locale: ASCII case folding and
// comparison, trimming of ASCII white space. Any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace orv::core {

// The text with ASCII letters A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Equal length and equal bytes when ASCII letters are compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Space, tab, line feed, carriage return, vertical tab or form feed.
bool is_ascii_space(char c);
// 0-9, a-f or A-F.
bool is_hex_digit(char c);

// The text without ASCII white space (space, tab, line feed, carriage return, vertical tab,
// form feed) at both ends.
std::string_view trim_ascii_whitespace(std::string_view text);

}  // namespace orv::core
