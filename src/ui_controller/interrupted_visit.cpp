#include "ui_controller/interrupted_visit.h"

#include "localization/text.h"

namespace orv::ui_controller {

using core::json::member;
using core::json::unsigned_or;

std::string interrupted_visit_question(const core::json::Json& interrupted) {
  if (member(interrupted, "state") != "ask") return {};
  std::string fields;
  for (const core::json::Json& field : member(interrupted, "fields")) {
    if (!fields.empty()) fields += ", ";
    fields += core::json::text_or(field, "—");
  }
  return localization::compose(
      "Vor der Unterbrechung: {} Pfeil(e) im Zug ({}). Das Board kann nicht selbst erkennen, ob sie noch stecken. "
      "Neue Würfe warten auf die Antwort.",
      unsigned_or(interrupted, "darts"), fields.empty() ? std::string("—") : fields);
}

}  // namespace orv::ui_controller
