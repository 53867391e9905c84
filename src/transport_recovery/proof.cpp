/*
 * Asks the web game for the state of the current game and turns the answer into a proof or an
 * error code. fetch_game_proof picks the clock, fetch makes the one HTTP request and hands the
 * parsed document to prove_game_state, and send puts the outcome on the request's channel. Early
 * refusals and failures come back as values along the same path, so the receiver hears of them
 * too. proof_game_id and prove_game_state use neither network nor clock, which is why fetch fills
 * in the request time itself.
 */
#include "transport_recovery/proof.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "cloud/cloud_error.h"
#include "cloud/http_client.h"
#include "delivery/turns.h"

namespace orv::transport_recovery {
namespace {

using core::Error;
using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::strictly_equal;
using core::json::unsigned_value;

// The value's JSON text without the double quotes at either end: 42 and "42" read alike.
std::string trimmed_text(const Json& value) {
  std::string text = core::json::write_compact(value);
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  // A character other than a quote exists by now, so last is not before first. The text "42" with
  // its quotes has first 1 and last 2, which gives substr(1, 2).
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

// The player's id counts for the local-game rule: an integer not below -98.
bool local_player_id(const Json& id) {
  // Unsigned numbers return here because one above the signed 64-bit range would not survive the
  // signed read below. Of the negative ones -98 passes and -99 fails; an id held as text fails
  // both tests.
  if (id.is_number_unsigned()) return true;
  return id.is_number_integer() && id.get<std::int64_t>() >= -98;
}

void send(const std::shared_ptr<core::Channel<ProofResult>>& channel, ProofResult result) {
  if (channel) channel->try_send(std::move(result));
}

ProofResult fetch(const ProofRequest& request, const core::Clock& clock) {
  const auto id = proof_game_id(request.snapshot.game_session_id);
  if (!id) return Error(proof_code::kGameUnknown);
  // Taken before the request, so the proof's age includes the time on the network: a reply that
  // needs 3 s is already too old for the 2 s limit in review.cpp.
  const core::SteadyTime requested_at = clock.now();

  cloud::HttpOptions options;
  options.timeout = request.timeout;
  options.max_body = kProofBodyLimit;
  const cloud::HttpClient client(request.endpoint, options);
  cloud::HttpRequest http;
  http.url = request.endpoint.https_url("/api/games/" + std::to_string(*id));
  http.headers = {{"Authorization", "Bearer " + request.token}, {"Cache-Control", "no-cache"}};
  auto reply = client.send(http);
  // The header holds its own copy of the token, which the request's destructor does not reach.
  // Wiping it before the reply is examined covers every return below.
  for (auto& header : http.headers) OPENSSL_cleanse(header.second.data(), header.second.size());
  if (!reply.ok()) return reply.error();
  // The status is judged before the size flag, so an oversized error page is still reported with
  // its HTTP status. The message is the body's "error" text when the body is JSON and has one.
  if (reply->status < 200 || reply->status > 299) {
    auto body = core::json::parse(reply->body);
    cloud::HttpFailure failure;
    failure.status = static_cast<std::uint16_t>(reply->status);
    failure.message = body.ok() ? core::json::string_or(*body, "error", "Spielstand nicht abrufbar")
                                : "Spielstand nicht abrufbar";
    return Error(failure.text());
  }
  if (reply->body_too_large) return Error(proof_code::kResponseTooLarge);
  auto document = core::json::parse(reply->body);
  if (!document.ok()) return document.error();
  auto proof = prove_game_state(request.snapshot, *document);
  if (proof.ok()) proof->requested_at = requested_at;
  return proof;
}

}  // namespace

ProofRequest::~ProofRequest() { OPENSSL_cleanse(token.data(), token.size()); }

std::optional<std::uint64_t> proof_game_id(const Json& game) {
  std::optional<std::uint64_t> id;
  if (game.is_number_integer() || game.is_number_unsigned()) {
    id = unsigned_value(game);
  } else if (game.is_string()) {
    std::string_view text = game.get_ref<const std::string&>();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars stops quietly at the first other character and takes no "+", hence the stripped
    // sign and this check: "+17" gives 17, while "++5", "-3" and "1.5" give none. A text of digits
    // beyond 64 bits passes here but fails with an error code in from_chars.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    std::uint64_t value = 0;
    if (digits) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec == std::errc() && end == text.data() + text.size()) id = value;
    }
  }
  if (id == std::optional<std::uint64_t>(0)) return std::nullopt;
  return id;
}

// The order of the checks decides which code is reported: the game comes before the turn, and the
// turn before the finished flags, so a finished game with another turn reads as a changed turn.
ProofResult prove_game_state(const delivery::CloudState& snapshot, const Json& document) {
  const Json& game = member(document, "game");
  const Json& state = member(game, "state");
  // Ids are compared as trimmed text, so a document's 42 matches a snapshot's "42". The turn parts
  // below are compared strictly instead.
  if (trimmed_text(member(game, "id")) != trimmed_text(snapshot.game_session_id)) {
    return Error(proof_code::kGameChanged);
  }
  const auto index = unsigned_value(member(state, "currentPlayerIndex"));
  if (!index) return Error(proof_code::kPlayerUnknown);
  const auto turn = delivery::json_array_of_four(snapshot.turn_id);
  if (!turn) return Error(proof_code::kTurnUnknown);
  // The cloud's turn is built in the order of the snapshot's turn id: set, leg, round, player
  // index. With [1,2,5,0] in the snapshot, a cloud already in round 6 fails at the third part.
  const Json cloud_turn = Json::array(
      {member(state, "currentSet"), member(state, "currentLeg"), member(state, "round"), *index});
  for (std::size_t i = 0; i < 4; ++i) {
    if (!strictly_equal(cloud_turn[i], (*turn)[i])) return Error(proof_code::kTurnChanged);
  }
  if (is_true(state, "finished") || is_true(state, "matchOver")) {
    return Error(proof_code::kGameFinished);
  }
  const Json& players = member(state, "players");
  const Json& player = element(players, *index);
  const Json* id = &member(player, "id");
  if (id->is_null()) id = &member(player, "user_id");
  if (id->is_null()) return Error(proof_code::kPlayerUnknown);
  const std::string player_id = trimmed_text(*id);

  // In a local game hosted by the owner, the turn of a player who is not an AI and has a suitable
  // id counts as the owner's own. A player with id -3 therefore gives own_turn true although
  // player_id stays "-3".
  const bool local_own = member(member(game, "settings"), "mode") == Json("local") &&
                         trimmed_text(member(game, "host_id")) == snapshot.owner &&
                         local_player_id(*id) && !is_true(player, "is_ai");
  const auto dart_num = unsigned_value(member(state, "dartNum"));
  const Json& round_darts = member(player, "roundDarts");
  if (!dart_num || !round_darts.is_array()) return Error(proof_code::kDartsUnknown);

  delivery::GameProof proof;
  proof.player_id = player_id;
  proof.game = snapshot.game_session_id;
  proof.turn = snapshot.turn_id;
  // The two counts can differ, and the larger one is kept: dartNum 1 with two listed darts gives
  // 2. rebind_decision refuses on any count above zero, so the higher figure is the cautious one.
  proof.cloud_darts = std::max<std::uint64_t>(*dart_num, round_darts.size());
  proof.round_darts = round_darts;
  proof.own_turn = player_id == snapshot.owner || local_own;
  return proof;
}

void fetch_game_proof(ProofRequest request) {
  const std::shared_ptr<const core::Clock> clock = request.clock;
  ProofResult result = fetch(request, clock ? *clock : core::system_clock());
  send(request.result, std::move(result));
}

}  // namespace orv::transport_recovery
