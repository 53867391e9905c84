/*
 * Keeps the current turn of the game and the darts applied in it, and renders both as the state
 * document. The caller passes the turn as it stands after an event, so follow() compares it with
 * the stored one before storing it; a changed turn empties the dart list first.
 */
#include "played_game.h"

namespace orv::cloud_double {

using core::json::Json;
using core::json::member;

PlayedGame::PlayedGame(Json player) : player_(std::move(player)) {}

void PlayedGame::follow(const Json& turn, const Json& envelope, const std::string& ack, bool late) {
  const bool same_turn = turn == turn_;
  if (!same_turn) darts_.clear();
  // A prompt throw that ends its turn is not kept: with turn_ [1,1,1,0] and turn [1,1,2,0],
  // same_turn is false and the new turn starts empty. A late one counts if its turnId equals the
  // new turn.
  const bool in_turn = late ? member(envelope, "turnId") == turn : same_turn;
  const Json& kind = member(envelope, "kind");
  const Json& data = member(envelope, "data");
  if (ack == "applied" && in_turn && kind == "orv.throw") {
    darts_.emplace_back(member(data, "engineId"), member(data, "segment"));
  } else if (ack == "applied" && in_turn && kind == "orv.throw.correction") {
    for (auto& [engine, segment] : darts_) {
      if (engine == member(data, "engineId")) segment = member(data, "segment");
    }
  }
  turn_ = turn;
}

void PlayedGame::new_turn(const Json& turn) {
  darts_.clear();
  turn_ = turn;
}

std::vector<std::string> PlayedGame::fields() const {
  std::vector<std::string> out;
  for (const auto& [engine, segment] : darts_) {
    // A segment that is not a string appears as its JSON text, so null becomes "null".
    out.push_back(segment.is_string() ? segment.get<std::string>() : segment.dump());
  }
  return out;
}

Json PlayedGame::document() const {
  Json round_darts = Json::array();
  for (const auto& [engine, segment] : darts_) round_darts.push_back(segment);
  const Json& t = turn_;
  return {{"game",
           {{"id", 1001},
            {"host_id", player_},
            {"settings", {{"mode", "online"}}},
            {"state",
             {{"currentSet", t[0]},
              {"currentLeg", t[1]},
              {"round", t[2]},
              {"currentPlayerIndex", t[3]},
              {"dartNum", darts_.size()},
              {"players", Json::array({Json{{"id", player_}, {"roundDarts", round_darts}}})}}}}}};
}

}  // namespace orv::cloud_double
