/*
 * Turns the service's interrupted-visit document into the question put to the user, and later the
 * service's reply into a sentence with a flag. Both functions keep no state and depend on their
 * arguments alone. For the reply, the outcomes that leave the answer without effect are sorted out
 * first; whatever remains counts as taken.
 */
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

InterruptedVisitAnswer interrupted_visit_answer(const core::json::Json& reply, const std::string& action) {
  const core::json::Json& outcome = member(reply, "outcome");
  if (outcome == "ended_by_game") {
    return {"Das Spiel hat den Zug inzwischen beendet · der nächste Wurf beginnt einen neuen Zug", false};
  }
  if (outcome == "still_checking") {
    return {"Antwort nicht übernommen: Die Station prüft das Board noch selbst.", false};
  }
  if (outcome == "already_decided") {
    return {"Antwort nicht übernommen: Die Station hat bereits selbst entschieden.", false};
  }
  // What the service did with the answer, as its outcome says (the answer itself without one).
  const bool empty = outcome == "ended" || (outcome != "goes_on" && action == "empty");
  return {empty ? "Das Board ist leer: Die unterbrochene Aufnahme ist beendet, der nächste Wurf beginnt einen neuen Zug."
                : "Die Pfeile stecken noch: Die unterbrochene Aufnahme geht im selben Zug weiter, die nächsten Würfe "
                  "zählen dazu.",
          true};
}

}  // namespace orv::ui_controller
