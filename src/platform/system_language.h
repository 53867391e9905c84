// The user's UI language as the environment states it: the first non-empty value among
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG. Only reads the environment; any
// thread may call these.
#pragma once

#include <string>

namespace orv::platform {

// The language part of that value in lower case ("de" for "de_AT.UTF-8"), or empty when none is
// set.
std::string system_ui_language();

// True when that language is German.
bool system_ui_language_is_german();

}  // namespace orv::platform
