// The service client against scripted services: a body run on the service thread that answers
// what the test tells it, over the real channels.
#include "service_client/service_client.h"

#include "cloud/threads.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orv::service_client {
namespace {

using namespace std::chrono_literals;
using core::Result;
using service::Message;
using service::ReplyItem;
using testing::TempFolder;

// The hello carries this process's own id because the service is a thread of the test program, not
// a process of its own. The other tests rely on it being accepted as it stands.
Json good_hello() {
  return service::hello(service::Hosting::ApplicationThread, "1-2", ::getpid());
}

// A scripted service: sends `hello`, then answers each request with what `answer` returns (any
// number of messages), until a shutdown request or the closing flag.
struct Script {
  // Holds either a message or an error; an error here plays a service whose start-up failed.
  ReplyItem hello = ReplyItem(Message{good_hello(), {}});
  // By default the whole request comes back under "echo" in the result, so a test can see what the
  // client really sent, including the id and deadline it added.
  std::function<std::vector<Message>(const Json&)> answer = [](const Json& request) {
    return std::vector<Message>{{service::success_reply(request["id"], {{"echo", request}}), {}}};
  };
};

ServiceBody scripted(Script script) {
  return [script = std::move(script)](ServiceEnds ends) {
    (void)ends.replies->try_send(script.hello);
    // After a failed start-up there is nothing to serve, so the body returns without entering the
    // request loop.
    if (!script.hello.ok()) return;
    while (!ends.closing->load()) {
      // The short wait bounds how long a raised closing flag goes unnoticed while no request
      // arrives.
      std::optional<Json> request = ends.requests->receive_for(10ms);
      if (!request) continue;
      // Shutdown gets no reply; leaving the loop closes both channels, and that is how the client
      // finds out.
      if (core::json::member(*request, "command") == "shutdown") break;
      for (Message& message : script.answer(*request)) (void)ends.replies->try_send(ReplyItem(std::move(message)));
    }
    ends.requests->close();
    ends.replies->close();
  };
}

// A service that hangs after its hello: it reads no request and ignores the closing flag until
// `release` is set.
ServiceBody hanging_after_hello(std::shared_ptr<std::atomic<bool>> release) {
  // The flag is shared rather than referenced because this thread can outlive both the client and
  // the test body that created it.
  return [release = std::move(release)](ServiceEnds ends) {
    (void)ends.replies->try_send(ReplyItem(Message{good_hello(), {}}));
    while (!release->load()) std::this_thread::sleep_for(5ms);
  };
}

class ServiceClientTest : public ::testing::Test {
 protected:
  // Leaves the clock at its default; tests that need to control deadlines call start_with
  // themselves.
  Result<ServiceClient> start(Script script) { return ServiceClient::start_with(data_.path(), scripted(std::move(script))); }
  TempFolder data_{"orv-client"};
};

TEST_F(ServiceClientTest, RefusesBadHellosAndEndsTheServiceThread) {
  struct Case {
    const char* what;
    ReplyItem hello;
    std::string error;
  };
  // Takes the accepted hello and replaces one key, so that a refusal can only come from that key.
  auto with = [](const char* key, Json value) {
    Json hello = good_hello();
    hello[key] = std::move(value);
    return ReplyItem(Message{hello, {}});
  };
  // Two rows guard against loose number handling: 1.0 compares equal to 1 in the JSON library, so
  // the kind of number has to be checked too, and 2^63 does not fit a signed 64-bit integer. The
  // last row expects the service's own start-up error to come through unchanged instead of
  // INCOMPATIBLE_SERVICE.
  const std::vector<Case> cases = {
      {"protocol 1.0", with("protocol", 1.0), "INCOMPATIBLE_SERVICE"},
      {"protocol 2", with("protocol", 2), "INCOMPATIBLE_SERVICE"},
      {"protocol text", with("protocol", "1"), "INCOMPATIBLE_SERVICE"},
      {"protocol beyond signed", with("protocol", std::uint64_t{1} << 63), "INCOMPATIBLE_SERVICE"},
      {"another process", with("process_id", ::getpid() + 1), "INCOMPATIBLE_SERVICE"},
      {"negative process", with("process_id", -1), "INCOMPATIBLE_SERVICE"},
      {"stdio hosting", with("hosting", "stdio_diagnostic"), "INCOMPATIBLE_SERVICE"},
      {"not a hello", with("type", "reply"), "INCOMPATIBLE_SERVICE"},
      {"no hello at all", ReplyItem(Message{Json::array(), {}}), "INCOMPATIBLE_SERVICE"},
      {"start-up failed", ReplyItem(core::Error("cannot lock x: busy")), "cannot lock x: busy"},
  };
  for (const Case& c : cases) {
    Script script;
    script.hello = c.hello;
    auto client = start(script);
    ASSERT_FALSE(client.ok()) << c.what;
    EXPECT_EQ(client.error().text(), c.error) << c.what;
  }
  // A hello with extra keys and a signed protocol value is fine.
  Script fine;
  // The JSON library stores signed and unsigned integers as different kinds, so a check for just
  // one of them would refuse this hello.
  fine.hello = with("protocol", std::int64_t{1});
  EXPECT_TRUE(start(fine).ok());
}

TEST_F(ServiceClientTest, AServiceThatEndsWithoutAHelloDoesNotAnswer) {
  // Closing the reply channel ends the client's wait for the hello, with no message and no error
  // to report.
  auto client = ServiceClient::start_with(data_.path(), [](ServiceEnds ends) { ends.replies->close(); });
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().text(), "Erkennungsdienst antwortet nicht");
}

TEST_F(ServiceClientTest, NumbersRequestsSetsDeadlinesAndTurnsPollIntoSnapshot) {
  // With a clock that stands still, deadlines can be compared exactly: a status request must carry
  // 1'700'000'000'000 + 15'000.
  core::ManualClock clock(1'700'000'000'000);
  auto client = ServiceClient::start_with(data_.path(), scripted(Script{}), clock);
  ASSERT_TRUE(client.ok());
  struct Case {
    Json request;
    std::string command;
    std::uint64_t wait_ms;
  };
  // "poll" must arrive as "snapshot", and the caller's own id "mine" must be replaced by the
  // client's number. "restart" keeps the short wait although its name contains "start", and a
  // request without a command is still sent, also with the short wait.
  const std::vector<Case> cases = {
      {{{"command", "status"}}, "status", 15'000},
      {{{"command", "poll"}}, "snapshot", 15'000},
      {{{"command", "start"}, {"id", "mine"}}, "start", 60'000},
      {{{"command", "preview_start"}}, "preview_start", 60'000},
      {{{"command", "restart"}}, "restart", 15'000},
      {{{"no_command", true}}, "", 15'000},
  };
  // Raised before each comparison, so the six cases expect the ids 1 to 6.
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    auto result = client->request(c.request);
    ASSERT_TRUE(result.ok()) << result.error().full();
    const Json& echo = (*result)["echo"];
    EXPECT_EQ(echo["id"], ++id);
    EXPECT_EQ(echo.value("command", ""), c.command);
    EXPECT_EQ(echo["_client_deadline_ms"], 1'700'000'000'000 + c.wait_ms) << c.command;
  }
  // A request that cannot be queued still uses up its id.
  EXPECT_FALSE(client->request(Json::array()).ok());
  auto next = client->request({{"command", "status"}});
  ASSERT_TRUE(next.ok());
  // The last case had id 6 and the refused array used up 7, so this request has 8.
  EXPECT_EQ((*next)["echo"]["id"], id + 2);
}

TEST_F(ServiceClientTest, SkipsLocalEventsAndLateRepliesAndRefusesMismatches) {
  // The service answers each request with what the test queued for that request's id.
  auto plan = std::make_shared<std::function<std::vector<Message>(std::uint64_t)>>();
  // The script moves into the service when the client starts, so it keeps only a pointer to the
  // plan. The test replaces the function behind that pointer between requests, while the service
  // is not calling it.
  Script script;
  script.answer = [plan](const Json& request) { return (*plan)(request["id"].get<std::uint64_t>()); };
  auto client = start(script);
  ASSERT_TRUE(client.ok());

  auto reply = [](Json id, Json result) { return Message{service::success_reply(std::move(id), std::move(result)), {}}; };
  *plan = [&](std::uint64_t id) {
    // The first request has id 1, so both stray replies carry 0, a smaller id, and must be passed
    // over like the event. The matching reply comes last; getting "mine" therefore shows that the
    // three messages before it were skipped.
    return std::vector<Message>{{service::local_event({{"kind", "dart.observed"}}), {1, 2}},
                                reply(id - 1, "late"),
                                reply(0, "shutdown of an earlier client"),
                                reply(id, "mine")};
  };
  auto result = client->request({{"command", "status"}});
  ASSERT_TRUE(result.ok()) << result.error().full();
  EXPECT_EQ(*result, "mine");

  struct Case {
    const char* what;
    Json id;
  };
  const std::vector<Case> mismatches = {
      {"larger id", Json(nullptr)},  // filled below
      {"text id", "7"},
      {"negative id", -1},
      {"fractional id", 1.5},
      {"null id", nullptr},
  };
  for (std::size_t i = 0; i < mismatches.size(); ++i) {
    *plan = [&, i](std::uint64_t id) {
      // The first row needs an id that depends on the request: request 2 is answered with 3.
      // Unlike a smaller id, which is skipped as late, a larger one belongs to no request sent so
      // far and is an error.
      return std::vector<Message>{reply(i == 0 ? Json(id + 1) : mismatches[i].id, "x")};
    };
    auto refused = client->request({{"command", "status"}});
    ASSERT_FALSE(refused.ok()) << mismatches[i].what;
    EXPECT_EQ(refused.error().text(), "IPC_REPLY_MISMATCH") << mismatches[i].what;
  }
  *plan = [&](std::uint64_t id) {
    // The id matches and "ok" is true, but the type is not "reply"; a matching id alone must not
    // make a message the answer.
    return std::vector<Message>{{{{"type", "event"}, {"id", id}, {"ok", true}}, {}}};
  };
  EXPECT_EQ(client->request({{"command", "status"}}).error().text(), "IPC_REPLY_MISMATCH");
}

TEST_F(ServiceClientTest, OkMustBeTheBooleanTrue) {
  auto document = std::make_shared<Json>();
  Script script;
  // Type and id are filled in last, so each reply is addressed correctly and only "ok", "result"
  // and "error" decide the outcome.
  script.answer = [document](const Json& request) {
    Json reply = *document;
    reply["type"] = "reply";
    reply["id"] = request["id"];
    return std::vector<Message>{{reply, {}}};
  };
  auto client = start(script);
  ASSERT_TRUE(client.ok());
  struct Case {
    Json fields;
    std::optional<Json> result;
    std::string error;
  };
  // A success without a "result" gives null. The text "true" and the number 1 are both failures;
  // the error is the service's own text if it sent one, and SERVICE_ERROR if "error" is absent or
  // not text.
  const std::vector<Case> cases = {
      {{{"ok", true}}, Json(nullptr), ""},
      {{{"ok", true}, {"result", {{"a", 1}}}}, Json{{"a", 1}}, ""},
      {{{"ok", "true"}, {"error", "Bitte zuerst anmelden"}}, std::nullopt, "Bitte zuerst anmelden"},
      {{{"ok", 1}}, std::nullopt, "SERVICE_ERROR"},
      {{{"ok", false}, {"error", 5}}, std::nullopt, "SERVICE_ERROR"},
  };
  for (const Case& c : cases) {
    *document = c.fields;
    auto result = client->request({{"command", "status"}});
    if (c.result) {
      ASSERT_TRUE(result.ok()) << c.fields;
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.ok()) << c.fields;
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST_F(ServiceClientTest, AReplyThatNeverComesTimesOutAndIsSkippedLater) {
  core::ManualClock clock;
  auto held = std::make_shared<std::atomic<bool>>(true);
  auto late = std::make_shared<std::vector<Message>>();
  auto lock = std::make_shared<std::mutex>();
  Script script;
  script.answer = [=](const Json& request) {
    std::lock_guard<std::mutex> guard(*lock);
    const std::uint64_t id = request["id"].get<std::uint64_t>();
    // The first request gets no answer; its reply is kept back and goes out ahead of the second
    // request's own, so the client meets id 1 while it waits for id 2.
    if (id == 1) {
      late->push_back({service::success_reply(id, "too late"), {}});
      return std::vector<Message>{};
    }
    std::vector<Message> out = std::move(*late);
    late->clear();
    out.push_back({service::success_reply(id, "on time"), {}});
    return out;
  };
  auto client = ServiceClient::start_with(data_.path(), scripted(script), clock);
  ASSERT_TRUE(client.ok());
  // Moves the manual clock a second every 5 ms or so, which lets the 15-second wait run out in a
  // fraction of a real second.
  std::thread ticker([&] {
    while (held->load()) {
      clock.advance(1s);
      std::this_thread::sleep_for(5ms);
    }
  });
  auto first = client->request({{"command", "status"}});
  // The clock has to stop before the second request, or that one's deadline could pass as well
  // while the service is answering.
  held->store(false);
  ticker.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text(), "Erkennungsdienst antwortet nicht");
  auto second = client->request({{"command", "status"}});
  ASSERT_TRUE(second.ok()) << second.error().full();
  EXPECT_EQ(*second, "on time");
}

TEST_F(ServiceClientTest, PreviewSizesAreCheckedBeforeAnythingIsSentAndLengthsAfter) {
  auto requests = std::make_shared<std::vector<Json>>();
  auto mutex = std::make_shared<std::mutex>();
  Script script;
  script.answer = [=](const Json& request) {
    std::lock_guard<std::mutex> guard(*mutex);
    requests->push_back(request);
    const std::size_t size = request["width"].get<std::size_t>() * request["height"].get<std::size_t>() * 3;
    // Camera 2 announces the right size but sends one byte less: 10 x 10 announces 300 bytes and
    // carries 299.
    const bool short_by_one = request["camera"] == 2;
    return std::vector<Message>{{service::preview_reply(request["id"], size), Bytes(size - (short_by_one ? 1 : 0), 0x0A)}};
  };
  auto client = start(script);
  ASSERT_TRUE(client.ok());

  struct Refused {
    const char* what;
    std::function<Result<Bytes>()> call;
  };
  // The size rows lie just outside a limit, and the accepted calls below sit on the upper ones:
  // 1024 x 768, 4096, 1280 and 720.
  const std::vector<Refused> refused = {
      {"width 0", [&] { return client->preview(0, 0, 10); }},
      {"1025 x 768", [&] { return client->preview(0, 1025, 768); }},
      {"camera 3", [&] { return client->preview(3, 10, 10); }},
      {"full 4097", [&] { return client->full_preview(0, 4097, 10); }},
      {"scaled 1281", [&] { return client->scaled_preview(0, 1281, 10); }},
      {"board 119", [&] { return client->board_preview(0, 119); }},
      {"board 721", [&] { return client->board_preview(0, 721); }},
  };
  for (const Refused& r : refused) EXPECT_EQ(r.call().error().text(), "INVALID_PREVIEW_SIZE") << r.what;

  auto full = client->full_preview(1, 4096, 3072);
  ASSERT_TRUE(full.ok()) << full.error().full();
  EXPECT_EQ(full->size(), 4096u * 3072u * 3u);
  EXPECT_TRUE(client->preview(0, 1024, 768).ok());
  EXPECT_TRUE(client->scaled_preview(0, 1280, 960).ok());
  EXPECT_TRUE(client->board_preview(0, 720).ok());
  EXPECT_EQ(client->preview(2, 10, 10).error().text(), "INVALID_PREVIEW_LENGTH");

  // The service thread appends to this list under the same mutex.
  std::lock_guard<std::mutex> guard(*mutex);
  // Four accepted previews and the short one from camera 2; none of the seven refused calls
  // reached the service.
  ASSERT_EQ(requests->size(), 5u);
  EXPECT_EQ((*requests)[0]["id"], 1);  // the refused sizes used no id
  EXPECT_EQ((*requests)[0]["full"], true);
  EXPECT_EQ((*requests)[1]["full"], false);
  EXPECT_FALSE((*requests)[1].contains("scaled"));
  EXPECT_EQ((*requests)[2]["scaled"], true);
  EXPECT_EQ((*requests)[3]["board"], true);
  EXPECT_EQ((*requests)[3]["height"], 720);
}

TEST_F(ServiceClientTest, EndsWithinTwoAndAHalfSecondsWhenTheServiceDoesNotStop) {
  core::ManualClock clock;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto client = ServiceClient::start_with(data_.path(), hanging_after_hello(release), clock);
  ASSERT_TRUE(client.ok());
  // Eight requests that time out fill the queue; the ninth finds it full at once.
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    while (ticking.load()) {
      clock.advance(1s);
      std::this_thread::sleep_for(2ms);
    }
  });
  // The hung service takes nothing from the queue, so each request that times out still occupies
  // its place.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(client->request({{"command", "status"}}).error().text(), "Erkennungsdienst antwortet nicht");
  }
  // With the clock standing still no deadline can pass, so the ninth request's error has to come
  // from the full queue.
  ticking.store(false);
  ticker.join();
  auto ninth = client->request({{"command", "status"}});
  EXPECT_EQ(ninth.error().text(), "Erkennungssteuerung ist ausgelastet");
  ASSERT_NE(ninth.error().cause(), nullptr);

  // Measured in real time, because the manual clock no longer moves. The client is destroyed at
  // the end of the inner block, and that is what is timed; the wide upper bound allows for a
  // loaded machine.
  const auto before = std::chrono::steady_clock::now();
  { ServiceClient ended = std::move(client).value(); }
  const auto took = std::chrono::steady_clock::now() - before;
  release->store(true);  // the thread left behind finishes by itself
  EXPECT_GE(took, 2400ms);
  EXPECT_LT(took, 20s);
}

TEST_F(ServiceClientTest, AServiceLeftToFinishCountsAmongTheThreadsTheProgramWaitsFor) {
  // The fault: a service still stopping its library when the client gave up was counted nowhere,
  // so the program's exit tore the library down under it and ended with SIGSEGV.
  ASSERT_TRUE(cloud::wait_for_detached_threads(30s));
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Sets the flag on every way out, a failed ASSERT's early return included; otherwise the service
  // thread would loop for good. Being declared before the client, it is destroyed after it.
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } released_at_the_end{release};
  auto client = ServiceClient::start_with(data_.path(), hanging_after_hello(release));
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(cloud::running_detached_threads(), 1u) << "the running service";
  { ServiceClient ended = std::move(client).value(); }
  // The count stays at 1 although the client is gone: its destructor gave up waiting, but the
  // thread is still running.
  EXPECT_EQ(cloud::running_detached_threads(), 1u) << "the service the client left behind";
  EXPECT_FALSE(cloud::wait_for_detached_threads(50ms));
  release->store(true);
  EXPECT_TRUE(cloud::wait_for_detached_threads(30s));
  EXPECT_EQ(cloud::running_detached_threads(), 0u);
}

TEST_F(ServiceClientTest, AfterTheServiceEndedRequestsFailAtOnce) {
  Script script;
  auto client = start(script);
  ASSERT_TRUE(client.ok());
  EXPECT_TRUE(client->is_alive());
  // The scripted service ends on a shutdown request; its reply is not awaited by the script.
  (void)client->request({{"command", "shutdown"}});
  // The service thread winds down on its own time, so the test polls, with a limit that turns a
  // hang into a failure.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (client->is_alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(client->is_alive());
  auto refused = client->request({{"command", "status"}});
  ASSERT_FALSE(refused.ok());
  // Regression: this read "Erkennungssteuerung ist ausgelastet: the service has ended". It
  // ended, it is not busy, and the text is in one language.
  EXPECT_EQ(refused.error().full(), "Erkennungsdienst ist beendet");
}

// Regression: a request that was out when the service thread ended got the bare cause ("cannot
// delete …/session.dpapi: …", from a sign-out that ended the service) or "Erkennungsdienst
// antwortet nicht", and no word that the service had ended.
TEST_F(ServiceClientTest, ARequestOutWhenTheServiceEndsSaysTheServiceEnded) {
  struct Case {
    const char* name;
    std::optional<core::Error> ended_with;
    const char* expected;
  };
  const Case cases[] = {
      {"ends with an error", core::Error("cannot delete session.dpapi: Operation not permitted"),
       "Erkennungsdienst ist beendet: cannot delete session.dpapi: Operation not permitted"},
      {"ends without one", std::nullopt, "Erkennungsdienst ist beendet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service takes the request and ends instead of answering it, as a failed sign-out ends it.
    auto body = [ended_with = c.ended_with](ServiceEnds ends) {
      (void)ends.replies->try_send(ReplyItem(Message{good_hello(), {}}));
      std::optional<Json> request;
      while (!request && !ends.closing->load()) request = ends.requests->receive_for(10ms);
      // Requests are closed first, so that no later one can be queued once the client hears of the
      // end. The error, if there is one, goes out before the reply channel closes.
      ends.requests->close();
      if (ended_with) (void)ends.replies->try_send(ReplyItem(*ended_with));
      ends.replies->close();
    };
    auto client = ServiceClient::start_with(data_.path(), body);
    ASSERT_TRUE(client.ok());
    auto answer = client->request({{"command", "logout"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().full(), c.expected);
    // text() is the headline alone, the same in both cases; full() appends the cause after a
    // colon.
    EXPECT_EQ(answer.error().text(), "Erkennungsdienst ist beendet");
    // Later requests fail at once with the same words.
    auto later = client->request({{"command", "status"}});
    ASSERT_FALSE(later.ok());
    // The cause went to the request that was out; later ones get the headline without it, even in
    // the first case.
    EXPECT_EQ(later.error().full(), "Erkennungsdienst ist beendet");
  }
}

}  // namespace
}  // namespace orv::service_client
