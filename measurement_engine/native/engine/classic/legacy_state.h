// The legacy result form of a round: a "state" document with an event text, a status text and
// the throws of the round, built from an engine reply. A pure function; never touches a session.
#pragma once

#include <nlohmann/json.hpp>

namespace orv::classic {

// null for a status without a legacy form or while a score is unresolved; throws the JSON
// library's errors (and "invalid stoi argument" / "stoi argument out of range") for bad entries.
nlohmann::json legacy_state_json(const nlohmann::json& reply);

}  // namespace orv::classic
