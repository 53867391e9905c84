// The application's version text, as sent to the cloud and written into diagnostics.
#pragma once

namespace orv::core {

inline constexpr const char* kAppVersion = "0.55.174";

}  // namespace orv::core
