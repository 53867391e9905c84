// The window's question about a visit the board stopped looking at, from the service's
// "interrupted_visit" document, and what became of the user's answer. Any thread.
#pragma once

#include "core/json.h"

#include <string>

namespace orv::ui_controller {

// The question (German, for localization::tr); "" unless the document's state asks the user.
std::string interrupted_visit_question(const core::json::Json& interrupted);

// The service's reply to the answer ("in_board" / "empty") in words (German, for
// localization::tr); `taken` false when the answer changed nothing or the game decided first.
struct InterruptedVisitAnswer {
  std::string text;
  bool taken = false;
};
InterruptedVisitAnswer interrupted_visit_answer(const core::json::Json& reply, const std::string& action);

}  // namespace orv::ui_controller
