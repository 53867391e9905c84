// <regex>, without the warning libstdc++ 12's regex compiler raises in its own headers: it trips
// -Wmaybe-uninitialized at -O1 (the AddressSanitizer build), silenced for the include only.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
