// The play page's three dart cards. A visit of an earlier start that goes on in its turn, or
// waits for the decision whether it does, shows its darts as the game has them (the service's
// "visit_darts") on the cards of the numbers the game gave them; the runtime's darts of the round
// follow on the cards of their numbers in the turn (the darts view's "number"), else on the next
// free card. Without such a visit and numbers, dart n of the round is card n. Pure; any thread.
#pragma once

#include "core/json.h"
#include "ui_controller/status_updates.h"

#include <array>
#include <cstddef>
#include <string>

namespace orv::ui_controller {

// What one card shows: a carried dart, a dart of the runtime's round (its index in the
// entries), or nothing.
struct CardDart {
  const Json* carried = nullptr;
  const Json* entry = nullptr;
  std::size_t entry_index = 0;
};
using Cards = std::array<CardDart, 3>;

// `carried`: the service's "visit_darts"; `entries`: the round's entries; `rows`: the darts view.
Cards place_cards(const Json& carried, const Json& entries, const Json& rows);

// The round display of the detection document `detection` (null before the first): the cards'
// fields and delivery lines, how many are thrown, the points, the last dart's field and age.
ui_status::Round round_cards(const Json& detection, const Json& carried, const Json& rows, bool local_test);

// The cards' delivery lines alone.
std::array<std::string, 3> card_statuses(const Json& detection, const Json& carried, const Json& rows, bool local_test);

// The cards' hit explanations (card n: dart n).
std::array<std::string, 3> card_details(const Json& detection, const Json& carried, const Json& rows);

}  // namespace orv::ui_controller
