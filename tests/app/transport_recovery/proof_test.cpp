/*
 * Checks that a web game's JSON document yields a proof only while it still matches the game and
 * turn the station knows, and otherwise a fixed error text. The GameProof tests call the checks
 * directly with edited copies of one document; the GameProofFetch tests run fetch_game_proof on
 * its own thread against the cloud double and take the result from a channel. outcome() turns
 * success and failure alike into one string, so both groups compare in the same way. The defaults
 * of snapshot() and game_document() agree with each other, so a case spells out only where it
 * differs.
 */
#include "transport_recovery/proof.h"

#include <thread>

#include "cloud/cloud_fixture.h"
#include "cloud/requests.h"
#include "transport_recovery/review.h"

namespace orv::transport_recovery {
namespace {

using namespace std::chrono_literals;
using cloud_double::CloudDouble;
using cloud_double::Reply;

// The turn reads [set, leg, round, player index], so the default [1,1,2,0] fits game_document().
// The game id is text here but the number 42 in the document, so the default case also covers that
// difference in type.
delivery::CloudState snapshot(Json game = "42", Json turn = Json::array({1, 1, 2, 0}),
                           std::string owner = "user-42") {
  delivery::CloudState s;
  s.owner = std::move(owner);
  s.board_id = "board-1";
  s.authenticated = true;
  s.game_session_id = std::move(game);
  s.turn_id = std::move(turn);
  return s;
}

// The web game with the board's player (index 0) on turn in set 1, leg 1, round 2.
Json game_document() {
  // The second player has the negative id -1 and is no computer player; the local-game cases put
  // this player on turn. With dartNum 0 and empty roundDarts the turn holds no darts.
  return Json::parse(R"({"game": {"id": 42, "host_id": 7, "settings": {"mode": "online"},
    "state": {"currentSet": 1, "currentLeg": 1, "round": 2, "currentPlayerIndex": 0,
      "dartNum": 0, "finished": false, "matchOver": false,
      "players": [{"id": "user-42", "roundDarts": []},
                  {"id": -1, "roundDarts": [], "is_ai": false}]}}})");
}

// Gives for example `user-42 own 2 ["T20","S5"]`. An empty dart list adds nothing, so "own 3"
// alone means that three darts were counted without a list of them.
std::string outcome(const ProofResult& r) {
  if (!r.ok()) return r.error().text();
  std::string text = r->player_id + (r->own_turn ? " own " : " other ") + std::to_string(r->cloud_darts);
  if (!r->round_darts.empty()) text += " " + r->round_darts.dump();  // the darts of the turn, in order
  return text;
}

// The order shows where a case breaks two rules at once: a finished game whose round also moved on
// gives PROOF_TURN_CHANGED, so the turn is compared before the end of the game. Likewise a player
// index of -1 differs from the snapshot's 0, yet gives PROOF_PLAYER_UNKNOWN and not a changed
// turn.
TEST(GameProof, ChecksTheDocumentInOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Json>> set;  // JSON pointers below /game
    // Also pointers below /game; they are erased after the values of `set` are written.
    std::vector<std::string> remove;
    delivery::CloudState snapshot;
    const char* expected;
  };
  // Cases that put player 1 on turn need this index in the snapshot too, so that the turn still
  // matches and the check gets as far as the player.
  const Json second_player = Json::array({1, 1, 2, 1});
  const delivery::CloudState host = snapshot("42", second_player, "7");
  // The base of the local-game cases. Player -1 counts as the station's own when the signed-in
  // owner is the game's host; the cases after that change one thing each (computer player, id -99,
  // id -1.5, other host) and turn "own" into "other".
  const std::vector<std::pair<std::string, Json>> local = {{"/settings/mode", "local"},
                                                           {"/state/currentPlayerIndex", 1}};
  // The edits of b come after those of a, so b wins where both name the same pointer. a is a copy,
  // which leaves `local` unchanged for the next case.
  const auto with = [](std::vector<std::pair<std::string, Json>> a,
                       std::vector<std::pair<std::string, Json>> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Number types count, not just values: the JSON library holds 1.0 equal to 1, yet a set of 1.0
  // or a player index of 0.0 is refused. The dart count follows whichever source shows more: two
  // listed darts with dartNum 0 give 2, an empty list with dartNum 3 gives 3.
  const std::vector<Case> cases = {
      {"own turn, numeric id for a text game", {}, {}, snapshot(), "user-42 own 0"},
      {"turn given as its text", {}, {}, snapshot("42", "[1,1,2,0]"), "user-42 own 0"},
      {"another game", {{"/id", 43}}, {}, snapshot(), "PROOF_GAME_CHANGED"},
      {"game id missing", {}, {"/id"}, snapshot(), "PROOF_GAME_CHANGED"},
      {"fractional player index", {{"/state/currentPlayerIndex", 0.0}}, {}, snapshot(),
       "PROOF_PLAYER_UNKNOWN"},
      {"negative player index", {{"/state/currentPlayerIndex", -1}}, {}, snapshot(),
       "PROOF_PLAYER_UNKNOWN"},
      {"no turn array", {}, {}, snapshot("42", Json::array({1, 1, 2})), "PROOF_TURN_UNKNOWN"},
      {"round moved on", {{"/state/round", 3}}, {}, snapshot(), "PROOF_TURN_CHANGED"},
      {"set as a float", {{"/state/currentSet", 1.0}}, {}, snapshot(), "PROOF_TURN_CHANGED"},
      {"match over", {{"/state/matchOver", true}}, {}, snapshot(), "PROOF_GAME_FINISHED"},
      {"finished, round moved on", {{"/state/finished", true}, {"/state/round", 3}}, {},
       snapshot(), "PROOF_TURN_CHANGED"},
      {"no players", {{"/state/players", Json::object()}}, {}, snapshot(),
       "PROOF_PLAYER_UNKNOWN"},
      {"index beyond the players", {{"/state/currentPlayerIndex", 5}}, {},
       snapshot("42", Json::array({1, 1, 2, 5})), "PROOF_PLAYER_UNKNOWN"},
      {"player without an id", {}, {"/state/players/0/id"}, snapshot(), "PROOF_PLAYER_UNKNOWN"},
      {"user id instead", {{"/state/players/0", {{"user_id", "user-42"}, {"roundDarts", {1}}}}},
       {}, snapshot(), "user-42 own 1 [1]"},
      {"no dart count", {}, {"/state/dartNum"}, snapshot(), "PROOF_DARTS_UNKNOWN"},
      {"round darts not a list", {{"/state/players/0/roundDarts", 2}}, {}, snapshot(),
       "PROOF_DARTS_UNKNOWN"},
      {"darts counted", {{"/state/players/0/roundDarts", {"T20", "S5"}}}, {}, snapshot(),
       R"(user-42 own 2 ["T20","S5"])"},
      {"more darts by number", {{"/state/dartNum", 3}}, {}, snapshot(), "user-42 own 3"},
      {"another player", {{"/state/currentPlayerIndex", 1}}, {},
       snapshot("42", second_player), "-1 other 0"},
      {"local game of this host", with(local, {{"/host_id", "7"}}), {}, host, "-1 own 0"},
      {"local game, computer player", with(local, {{"/state/players/1/is_ai", true}}), {}, host,
       "-1 other 0"},
      {"local game, id below -98", with(local, {{"/state/players/1/id", -99}}), {}, host,
       "-99 other 0"},
      {"local game, fractional id", with(local, {{"/state/players/1/id", -1.5}}), {}, host,
       "-1.5 other 0"},
      {"local game of another host", with(local, {{"/host_id", 8}}), {}, host, "-1 other 0"},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh document, so no change carries over. `game` is a reference into it,
    // which is why the edits reach prove_game_state.
    Json document = game_document();
    Json& game = document["game"];
    for (const auto& [pointer, value] : c.set) game[Json::json_pointer(pointer)] = value;
    for (const std::string& pointer : c.remove) {
      const Json::json_pointer at(pointer);
      // The pointer's parent is looked up and its last part erased there; for "/id" the parent is
      // the game object itself. at() throws if the parent is missing, so a mistyped path does not
      // pass unnoticed.
      game.at(at.parent_pointer()).erase(at.back());
    }
    EXPECT_EQ(outcome(prove_game_state(c.snapshot, document)), c.expected) << c.name;
  }
}

// Text may have one leading plus and leading zeros, but no sign besides that, no blanks and no
// other characters. The largest 64-bit value is accepted and one more is refused instead of
// wrapping around. Zero is no game id, and 42.0 is refused for being a float.
TEST(GameProof, GameIdsOfTheRequest) {
  const std::vector<std::pair<Json, std::optional<std::uint64_t>>> cases = {
      {42, 42},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"-42", std::nullopt},
      {"4a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++4", std::nullopt},
      {" 4", std::nullopt},
      {0, std::nullopt},
      {"0", std::nullopt},
      {-1, std::nullopt},
      {1.5, std::nullopt},
      {42.0, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({42}), std::nullopt},
  };
  for (const auto& [game, id] : cases) EXPECT_EQ(proof_game_id(game), id) << game;
}

TEST(GameProof, AStaleContextDropsTheProof) {
  delivery::CloudState s = snapshot();
  core::ManualClock clock;
  s.connected = true;
  s.context_received_at = clock.now() - 1s;
  delivery::GameProof proof;
  proof.requested_at = clock.now();
  proof.game = s.game_session_id;
  proof.turn = s.turn_id;
  s.accepted_proof = proof;
  // The context has to be fresh at first, or the checks for "not fresh" below would pass without
  // mark_context_stale doing anything.
  ASSERT_TRUE(context_fresh(s, clock.now()));
  cloud::mark_context_stale(s, clock.now());
  EXPECT_FALSE(s.accepted_proof);
  EXPECT_FALSE(s.context_received_at);
  EXPECT_EQ(s.takeout_ack_at, clock.now());
  EXPECT_EQ(s.takeout_ack_count, 1u);
  EXPECT_FALSE(context_fresh(s, clock.now()));
  // A context arriving at the same instant as the acknowledgement is not fresh either.
  s.context_received_at = clock.now();
  EXPECT_FALSE(context_fresh(s, clock.now()));
}

// Proof requests against the cloud double over HTTPS, on a thread of their own as the board
// socket runs them.
class GameProofFetch : public testing::CloudFixture {
 protected:
  // The base class comes first, since the sign-in needs its endpoint. A failed ASSERT in there
  // only leaves that function, so the fatal failure has to be asked for before going on.
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    cloud::HttpClient client(setup_.endpoint, {});
    auto login = cloud::post_json(
        client, "/api/login",
        Json{{"username", "anna"}, {"password", "geheim"}, {"hardware_id", "hw-1"}}, std::nullopt);
    ASSERT_TRUE(login.ok()) << login.error().text();
    token_ = (*login)["token"].get<std::string>();
    // Game 42 is the only one stored in the double, and the tests rely on game 43 being unknown.
    cloud_->set_game("42", game_document());
  }

  // An empty token stands for the one from the sign-in; pass another to test a refusal.
  ProofResult fetch(Json game, std::chrono::milliseconds timeout = kProofTimeout,
                    std::string token = {}) {
    auto channel = std::make_shared<core::Channel<ProofResult>>(1);
    ProofRequest request;
    request.snapshot = snapshot(std::move(game));
    request.token = token.empty() ? token_ : token;
    request.endpoint = setup_.endpoint;
    request.result = channel;
    request.clock = clock_;
    request.timeout = timeout;
    std::thread thread(fetch_game_proof, std::move(request));
    auto result = channel->receive_for(30s);
    // Joined before either return: destroying a thread that is still joinable ends the program.
    thread.join();
    if (!result) return core::Error("no result");
    return std::move(*result);
  }
  // Scripts the reply to a request for game 42, in place of the stored document.
  void reply_with(std::string body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    cloud_->script("/api/games/42", std::move(reply));
  }

  std::string token_;
};

TEST_F(GameProofFetch, AGoodGameIsProvedWithTheRequestTime) {
  clock_->advance(3s);
  const core::SteadyTime before = clock_->now();
  auto proof = fetch("42");
  ASSERT_TRUE(proof.ok()) << proof.error().full();
  EXPECT_EQ(outcome(proof), "user-42 own 0");
  // Nothing moves the clock during the fetch, so the times can be compared exactly. Advancing it
  // beforehand sets the request time apart from the clock's starting value.
  EXPECT_EQ(proof->requested_at, before);
  EXPECT_EQ(proof->game, "42");
  EXPECT_EQ(proof->turn, Json::array({1, 1, 2, 0}));
  const auto requests = cloud_->requests_to("/api/games/42");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");

  // "+42" asks for game 42, whose id then reads as another game than the context's text.
  EXPECT_EQ(outcome(fetch("+42")), "PROOF_GAME_CHANGED");
  // The second request went to the same path, so the plus sign is dropped from the address
  // although the snapshot keeps the text "+42".
  EXPECT_EQ(cloud_->requests_to("/api/games/42").size(), 2u);

  // The state moved on in the cloud.
  Json moved = game_document();
  moved["game"]["state"]["round"] = 3;
  cloud_->set_game("42", moved);
  EXPECT_EQ(outcome(fetch(42)), "PROOF_TURN_CHANGED");
}

TEST_F(GameProofFetch, TheBodyIsCappedAtSixteenMebibytes) {
  const std::string text = core::json::write_compact(game_document());
  // Blanks after the document keep it valid JSON, so only the size decides: a body of exactly the
  // limit is read, one byte more is refused.
  reply_with(text + std::string(kProofBodyLimit - text.size(), ' '));
  EXPECT_EQ(outcome(fetch("42")), "user-42 own 0");
  reply_with(text + std::string(kProofBodyLimit + 1 - text.size(), ' '));
  EXPECT_EQ(outcome(fetch("42")), "PROOF_RESPONSE_TOO_LARGE");
}

TEST_F(GameProofFetch, FailuresPassTheClientsAndReadersErrorsOn) {
  // No answer within the time-out (8 s in service; shortened here). A game of its own: on a
  // slow machine the time-out can fall before the request reaches the double, and its silent
  // reply must not be left for a later case to take.
  Reply silent;
  silent.silent = true;
  cloud_->script("/api/games/44", silent);
  auto late = fetch("44", 300ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "Zeitüberschreitung");

  // The answered cases get a generous time-out: a slow machine must not turn them into one.
  constexpr auto kAnswered = std::chrono::seconds(60);
  EXPECT_EQ(outcome(fetch("43", kAnswered)), "Spiel nicht gefunden (HTTP 404)");
  EXPECT_EQ(outcome(fetch("42", kAnswered, "tok-unknown")), "Bitte anmelden (HTTP 401)");
  // The body is no JSON, but the error names the HTTP status: the status is judged before the body
  // is parsed.
  reply_with("<html>gateway</html>", 502);
  EXPECT_EQ(outcome(fetch("42", kAnswered)), "Spielstand nicht abrufbar (HTTP 502)");

  // Cut-off JSON with status 200 gets as far as the parser. Only a part of its message is
  // compared, as the rest is the parser's own wording.
  reply_with("{\"game\": ");
  auto malformed = fetch("42", kAnswered);
  ASSERT_FALSE(malformed.ok());
  EXPECT_NE(malformed.error().text().find("parse error"), std::string::npos)
      << malformed.error().text();
}

TEST_F(GameProofFetch, AnInvalidGameIdSendsNoRequest) {
  for (const Json& game : {Json("-42"), Json("4a"), Json(""), Json(0), Json(nullptr)}) {
    EXPECT_EQ(outcome(fetch(game)), "PROOF_GAME_UNKNOWN") << game;
  }
  EXPECT_TRUE(cloud_->requests_to("/api/games/42").empty());
  // Counting the requests to every path also catches one sent for another id, such as
  // /api/games/0, which the check above would miss.
  EXPECT_EQ(cloud_->requests().size(), 1u);  // the sign-in only
}

TEST_F(GameProofFetch, AClosedChannelIsIgnored) {
  auto channel = std::make_shared<core::Channel<ProofResult>>(1);
  // Closed before the thread starts, so the result can never be delivered. The request is still
  // sent, and join() returning shows that the thread ends by itself.
  channel->close();
  ProofRequest request;
  request.snapshot = snapshot("42");
  request.token = token_;
  request.endpoint = setup_.endpoint;
  request.result = channel;
  std::thread thread(fetch_game_proof, std::move(request));
  thread.join();
  EXPECT_TRUE(cloud_->wait_for_requests("/api/games/42", 1, 1s));
  EXPECT_FALSE(channel->try_receive());
}

}  // namespace
}  // namespace orv::transport_recovery
