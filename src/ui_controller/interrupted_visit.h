// The window's question about a visit the board stopped looking at, from the service's
// "interrupted_visit" document. Any thread.
#pragma once

#include "core/json.h"

#include <string>

namespace orv::ui_controller {

// The question (German, for localization::tr); "" unless the document's state asks the user.
std::string interrupted_visit_question(const core::json::Json& interrupted);

}  // namespace orv::ui_controller
