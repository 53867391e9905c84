// The web game's state in the cloud double.
//
// "GET /api/games/<id>" answers the document set for that id text to a live session (401
// otherwise), 404 for an unknown id. Tests script other replies (slow, silent, oversized, any
// status) for the same path with script() or script_every(), or the document itself late (a
// reply marked `endpoint`).
#include "cloud_double.h"

namespace orv::cloud_double {

using core::json::Json;

void CloudDouble::set_game(const std::string& id, Json document) {
  std::lock_guard<std::mutex> lock(mutex_);
  games_[id] = std::move(document);
}

Reply CloudDouble::game_state(const Request& request) {
  if (session_of(request) == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  constexpr std::string_view kPrefix = "/api/games/";
  const auto game = games_.find(request.path.substr(kPrefix.size()));
  if (game == games_.end()) return json_reply(404, Json{{"error", "Spiel nicht gefunden"}});
  return json_reply(200, game->second);
}

}  // namespace orv::cloud_double
