// Base64 in the standard alphabet ("+" and "/") with "=" padding. The decoder is strict: it
// refuses white space, a missing or misplaced padding, any other character and non-zero bits
// after the last byte. Any thread may call these.
#pragma once

#include "core/error.h"

#include <string>
#include <string_view>

namespace orv::core {

std::string base64_encode(std::string_view bytes);

// Errors: "Base64: Länge ist kein Vielfaches von 4", "Base64: ungültiges Zeichen an Stelle N",
// "Base64: ungültiges Auffüllen".
Result<std::string> base64_decode(std::string_view text);

}  // namespace orv::core
