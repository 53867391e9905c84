// The review decision's gates and errors as the standard-I/O hosting answers them.
#include "service/service_harness.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::LineService;
using testing::SignInDouble;
using testing::StandinLibrary;
using testing::TempFolder;
using namespace std::chrono_literals;

TEST(ReviewLines, GatesAndErrorsOfTheReviewDecision) {
  TempFolder data("orv-review-lines");
  StandinLibrary library(Json::object());
  SignInDouble cloud(data.path() / "cloud");
  LineService service(library.path(), data.path() / "events.sqlite", cloud.setup());
  ASSERT_TRUE(service.out().next().has_value());  // the hello

  // Key and action are well-formed, so the refusal comes from the missing sign-in. Once signed in,
  // the same key gets as far as REVIEW_NOT_FOUND.
  Json refused = service.ask({{"command", "transport_review"}, {"id", 1}, {"key", "r:1"}, {"action", "send"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "Bitte zuerst anmelden");

  ASSERT_EQ(service.ask({{"command", "login"}, {"id", 2}, {"username", "anna"}, {"password", "geheim"}})["ok"], true);
  // An accepted login does not yet mean an authenticated session, so the status is polled; the
  // deadline fails the test instead of letting it hang.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (service.ask({{"command", "cloud_status"}, {"id", 3}})["result"]["authenticated"] != true) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(20ms);
  }

  struct Case {
    Json request;
    std::string error;
  };
  // "r:1" names no review, yet "Send" and "keep" yield REVIEW_ACTION_INVALID: the action is
  // checked, case-sensitively, before the lookup. The last row differs from the plain discard only
  // by its foreign owner, so the owner check also precedes the lookup.
  const std::vector<Case> cases = {
      {Json{{"action", "send"}}, "REVIEW_KEY_MISSING"},
      {Json{{"key", nullptr}, {"action", "discard"}}, "REVIEW_KEY_MISSING"},
      {Json{{"key", "r:1"}, {"action", "Send"}}, "REVIEW_ACTION_INVALID"},
      {Json{{"key", "r:1"}, {"action", "keep"}}, "REVIEW_ACTION_INVALID"},
      {Json{{"key", "r:1"}}, "REVIEW_ACTION_INVALID"},
      {Json{{"key", "r:1"}, {"action", "discard"}}, "REVIEW_NOT_FOUND"},
      {Json{{"key", "@deferred:nothing"}, {"action", "send"}}, "REVIEW_NOT_FOUND"},
      {Json{{"key", "r:1"}, {"action", "discard"}, {"_api_owner", "7"}}, "LOCAL_API_SESSION_CHANGED"},
  };
  int id = 10;
  for (const Case& c : cases) {
    Json request = c.request;
    request["command"] = "transport_review";
    request["id"] = id++;
    const Json reply = service.ask(request);
    EXPECT_EQ(reply["ok"], false) << request;
    EXPECT_EQ(reply["error"], c.error) << request;
  }
}

}  // namespace
}  // namespace orv::service
