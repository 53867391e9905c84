// The cloud double scripted by the lines that `cloud_double` reads on its standard input: the
// game's state failing or answering late, for some requests or until it is plain again, and the
// lines it refuses or leaves for the boards.
#include "cloud/http_client.h"
#include "cloud_fixture.h"
#include "scripting.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using cloud_double::run_script_line;
using core::json::Json;
using testing::CloudFixture;

class CloudDoubleScripting : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    token_ = cloud_->open_session("anna", "hw-1");
    cloud_->set_game("1001", Json{{"game", {{"id", 1001}, {"round", 1}}}});
  }
  // Runs a line as the program does with its standard input.
  std::string script(const std::string& line) {
    const auto answer = run_script_line(*cloud_, *core::json::parse(line), "1001");
    return answer ? *answer : "<not for the double>";
  }
  // The game's state as the game-state proof fetches it: its status, and its body's round.
  std::string state() {
    HttpRequest request;
    request.url = setup_.endpoint.https_url("/api/games/1001");
    request.headers = {{"Authorization", "Bearer " + token_}};
    auto reply = HttpClient(setup_.endpoint, HttpOptions{}).send(request);
    if (!reply.ok()) return reply.error().text();
    auto body = core::json::parse(reply->body);
    const Json round = body.ok() ? core::json::member(core::json::member(*body, "game"), "round") : Json();
    return std::to_string(reply->status) + (round.is_null() ? "" : " round " + round.dump());
  }
  std::string token_;
};

TEST_F(CloudDoubleScripting, TheGameStateFailsForSomeRequestsOrUntilItIsPlainAgain) {
  EXPECT_EQ(state(), "200 round 1");
  EXPECT_EQ(script(R"({"game_state":{"status":503}})"), R"(script: game_state {"status":503})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(state(), "503") << i;
  EXPECT_EQ(script(R"({"game_state":"plain"})"), R"(script: game_state "plain")");
  EXPECT_EQ(state(), "200 round 1");

  EXPECT_EQ(script(R"({"game_state":{"status":404,"times":2}})"), R"(script: game_state {"status":404,"times":2})");
  EXPECT_EQ(state(), "404");
  EXPECT_EQ(state(), "404");
  EXPECT_EQ(state(), "200 round 1");

  // A new line takes the place of the one before.
  EXPECT_EQ(script(R"({"game_state":{"status":503,"times":5}})").rfind("script: game_state", 0), 0u);
  EXPECT_EQ(script(R"({"game_state":{"status":404}})").rfind("script: game_state", 0), 0u);
  EXPECT_EQ(state(), "404");
  EXPECT_EQ(script(R"({"game_state":"plain"})").rfind("script: game_state", 0), 0u);
  EXPECT_EQ(state(), "200 round 1");
}

TEST_F(CloudDoubleScripting, TheGameStateAnswersLateWithWhatTheGameHeldWhenAsked) {
  struct Case {
    const char* line;
    const char* answer;
  };
  for (const Case& c : {Case{R"({"game_state":{"delay_ms":400}})", "200 round 1"},
                        Case{R"({"game_state":{"delay_ms":400,"status":503}})", "503"},
                        Case{R"({"game_state":{"delay_ms":400,"times":1}})", "200 round 1"}}) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(script(c.line).rfind("script: game_state", 0), 0u);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(state(), c.answer);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms);
    script(R"({"game_state":"plain"})");
  }
  // Once the request is answered late, the game has moved on: the answer is the game of the request.
  script(R"({"game_state":{"delay_ms":600}})");
  std::string late;
  std::thread asking([&] { late = state(); });
  ASSERT_TRUE(cloud_->wait_for_requests("/api/games/1001", 4, 20s));
  cloud_->set_game("1001", Json{{"game", {{"id", 1001}, {"round", 2}}}});
  asking.join();
  EXPECT_EQ(late, "200 round 1");
  script(R"({"game_state":"plain"})");
  EXPECT_EQ(state(), "200 round 2");
}

TEST_F(CloudDoubleScripting, UnknownLinesChangeNothingAndOthersAreLeftForTheBoards) {
  for (const char* line : {R"({"game_state":{"status":42}})", R"({"game_state":{"times":2}})",
                           R"({"game_state":{"status":503,"times":0}})", R"({"game_state":{"status":503,"colour":1}})",
                           R"({"game_state":"fast"})", R"({"game_state":{"delay_ms":-5}})"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(script(line).rfind("script: unknown game_state in ", 0), 0u) << script(line);
    EXPECT_EQ(state(), "200 round 1");
  }
  EXPECT_EQ(script(R"({"acks":["applied","sometimes"]})"),
            R"(script: unknown acknowledgement in ["applied","sometimes"])");
  EXPECT_EQ(script(R"({"stall":"begin"})"), R"(script: unknown stall in {"stall":"begin"})");
  EXPECT_EQ(script(R"({"context":"maybe"})"), R"(script: unknown context in {"context":"maybe"})");
  EXPECT_EQ(script(R"({"acks":["applied","stalled","lost","never"]})"),
            R"(script: acks ["applied","stalled","lost","never"])");
  EXPECT_EQ(script(R"({"stall":"end"})"), "script: stall end");
  EXPECT_EQ(script(R"({"stall":"answer"})"), "script: stall answer 0");  // nothing stalls
  EXPECT_EQ(script(R"({"stall":"refuse"})"), "script: stall refuse 0");
  EXPECT_EQ(script(R"({"type":"engine_start","requestId":"s-1"})"), "<not for the double>");
  EXPECT_EQ(script(R"({"game":"own_turn"})"), "<not for the double>");
  EXPECT_EQ(script(R"([1,2])"), "<not for the double>");
}

}  // namespace
}  // namespace orv::cloud
