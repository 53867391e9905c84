// The darts of the open visit before a new empty-board reference is taken on a running board
// (the quick calibration's snapshot and "Reset · neue Referenz", from the window, the loopback
// API or the web game): a reference taken with them in the board would hold them as the empty
// board. The visit is the journal's open visit of the signed-in board (journal::open_visit) and
// the service's own current round, whose darts may be in memory only (parked, a local test);
// the runtime reads the board as it stands now where each of them was found (check_darts with
// "current"). A board that cannot be read refuses once: the same visit's next attempt within
// two minutes is taken as the user's word that the darts are pulled.
//
// Service thread only.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace orv::service {

struct ServiceState;

inline constexpr const char* kDartsStillInBoard =
    "Im Board stecken noch Pfeile der laufenden Aufnahme. Bitte ziehen und erneut versuchen.";
inline constexpr const char* kDartsNotReadable =
    "Ob noch Pfeile der laufenden Aufnahme im Board stecken, ist auf den Kamerabildern nicht zu erkennen. Bitte alle "
    "Pfeile ziehen und erneut versuchen: Dann wird das Board als leer übernommen.";
inline constexpr const char* kReferenceBoardMoving =
    "Keine neue Referenz: Vor dem Board bewegt sich etwas. Bitte warten, bis das Board still ist, und erneut versuchen.";

// "Reset · neue Referenz" while the user is asked whether an interrupted visit's darts are still
// in the board: a new empty board would take them as the board's own, so the answer comes first.
inline constexpr const char* kAnswerBeforeReset =
    "Erst die Frage oben beantworten: Stecken die Pfeile der unterbrochenen Aufnahme noch im Board? Bis dahin nimmt "
    "»Reset · neue Referenz« kein neues Leerbild auf.";

enum class ReferenceCheck {
  board_clear,   // no visit darts, or none of them in the board: the reference may be taken
  board_moving,  // not still yet: nothing read
  darts_in,      // a dart of the visit is still in the board
  unreadable,    // the board cannot be read; the next attempt for the same darts goes ahead
};

// A refused unreadable board: the visit's darts and when.
struct UnreadableReference {
  std::vector<std::string> darts;
  core::SteadyTime at{};
};

// Errors: the journal's.
core::Result<ReferenceCheck> check_before_reference(ServiceState& state);

// The sentence of a refusal (board_moving, darts_in, unreadable); empty for board_clear.
std::string reference_refusal(ReferenceCheck check);

}  // namespace orv::service
