/*
 * Exercises sign-in, session restore, heartbeats and the background session thread against a
 * scripted cloud double, with time moved by hand through the fixture's clock. The first group of
 * tests calls sign_in and spawn_session_check directly and follows the token from the reply into
 * the tracker, the sealed file and the next "Authorization" header. The second group starts the
 * whole thread and reads what it publishes in the shared state. Both groups rest on two shared
 * objects, the cloud state and the stop flag. A heartbeat test has to sign in first, then advance
 * the clock, then poll until the outcome was collected.
 */
#include "cloud/hardware_id.h"
#include "cloud/requests.h"
#include "cloud/session.h"
#include "cloud/session_store.h"
#include "cloud/sign_in.h"
#include "cloud_fixture.h"

#include <gtest/gtest.h>

namespace orv::cloud {
namespace {

namespace fs = std::filesystem;
using cloud_double::CloudDouble;
using core::json::Json;
using testing::CloudFixture;
using testing::eventually;

// Plays the part of the session thread step by step: sign_in_now fills state_ and the stored
// session, check_for makes a tracker for the token, and collect polls it. Since no thread polls in
// between, a test can check the state exactly before and after a heartbeat is due.
class CloudSignIn : public CloudFixture {
 protected:
  // Passing std::nullopt asks for a restore of the stored session, a request asks for a login.
  // Each call builds its own client, so a second sign-in gets nothing from the first except what
  // lies in the data folder, the key file and state_.
  CloudResult<std::optional<SignedIn>> sign_in_now(std::optional<SignInRequest> request) {
    HttpClient client(setup_.endpoint, session_http_options());
    return sign_in(std::move(request), setup_, client, *state_, *stop_);
  }
  // The password is a fixed word so that a test can search the data folder for it after the
  // sign-in.
  static SignInRequest anna(bool takeover = false) { return SignInRequest("anna", "geheim", takeover); }
  // A file that does not open and a missing file both come back as std::nullopt, but the first
  // also fails the test through the EXPECT. An empty result in a passing test therefore means that
  // no session is stored.
  std::optional<std::string> stored() const {
    auto loaded = session_store::load(setup_.data_dir, setup_.key_file);
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : std::nullopt;
  }
  // The context holds the same state_ and stop_ that sign_in_now hands to sign_in, so a heartbeat
  // changes the very objects the test looks at.
  SessionContext context(const std::string& hardware_id) const {
    return SessionContext{setup_, HttpClient(setup_.endpoint, session_http_options()), hardware_id, state_, stop_};
  }
  // Both times start at the current test clock, so the first heartbeat is due when the clock was
  // advanced by a full 30 s from here. Call it after the sign-in and before advancing.
  SessionCheck check_for(const std::string& token) const {
    SessionCheck check;
    check.token = token;
    check.last_check_start = clock_->now();
    check.last_success = clock_->now();
    return check;
  }
  // Drives the tracker until the running heartbeat's outcome was collected.
  CloudStatus collect(SessionCheck& check, const SessionContext& session) {
    // The status of the last poll is kept because an error is reported by the call that collects
    // the outcome; a further call could not be relied on to repeat it. The clock stands still
    // while this loop polls, so no second heartbeat falls due inside it.
    CloudStatus last;
    EXPECT_TRUE(eventually([&] {
      last = spawn_session_check(check, session);
      // An error ends the wait whatever the pending flag says. Without that half a refused
      // heartbeat could leave the loop polling a session that is already over.
      return !check.pending || !last.ok();
    }));
    return last;
  }

  // Held by shared pointer because SessionContext takes the pointer, while sign_in works on a
  // plain reference to the same object.
  std::shared_ptr<delivery::SharedCloudState> state_ = std::make_shared<delivery::SharedCloudState>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Checks the first sign-in in an empty data folder from all sides: the result, the files, the
// published state and the request that was sent.
TEST_F(CloudSignIn, CreatesTheHardwareIdAndASealedSession) {
  auto result = sign_in_now(anna());
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_TRUE(result->has_value());
  const SignedIn& who = **result;
  EXPECT_EQ(who.account_id, "42");
  EXPECT_EQ(who.hardware_id.size(), 40u);
  EXPECT_EQ(testing::read_all(setup_.data_dir / "hardware-id.txt"), who.hardware_id);
  EXPECT_EQ(stored(), who.token);
  EXPECT_FALSE(testing::any_file_contains(setup_.data_dir, who.token));
  EXPECT_FALSE(testing::any_file_contains(setup_.data_dir, "geheim"));

  // sign_in sets the account fields and authenticated, yet leaves the status line at the checking
  // text. A caller that shows state_text must not read "signed in" out of it at this point.
  const delivery::CloudState s = state_->snapshot();
  EXPECT_TRUE(s.authenticated);
  EXPECT_FALSE(s.auth_pending);
  EXPECT_EQ(s.owner, "42");
  EXPECT_EQ(s.username, "Anna");
  EXPECT_EQ(s.board_id, who.hardware_id);
  EXPECT_TRUE(s.server_ms.has_value());
  EXPECT_EQ(s.state_text, "Sitzung wird geprüft …");

  const auto login = cloud_->requests_to("/api/login");
  ASSERT_EQ(login.size(), 1u);
  // A login carries no bearer token; header() gives an empty string for a header that was not
  // sent.
  EXPECT_EQ(login[0].header("authorization"), "");
  // Both sides are compared as parsed JSON, so the order of the keys does not matter, but an
  // additional or missing field fails the test.
  EXPECT_EQ(*core::json::parse(login[0].body),
            (Json{{"app_version", "0.55.174"}, {"client_type", "desktop"}, {"force_desktop_transfer", false},
                  {"hardware_id", who.hardware_id}, {"password", "geheim"}, {"username", "anna"}}));

  // A second sign-in sends the same hardware id.
  ASSERT_TRUE(sign_in_now(anna()).ok());
  EXPECT_EQ(*core::json::parse(cloud_->requests_to("/api/login").back().body)->find("hardware_id"), who.hardware_id);
}

// Regression: a hardware-id.txt with a line end, or an empty one, refused every sign-in with
// "Ungültige Board-Kennung" and said nothing of what to do.
TEST_F(CloudSignIn, AHandEditedHardwareIdSignsInAndAnEmptyOneSaysWhatToDo) {
  const fs::path file = setup_.data_dir / "hardware-id.txt";
  fs::create_directories(setup_.data_dir);
  testing::write_all(file, "ORV-board-7\r\n");
  auto result = sign_in_now(anna());
  // error() is asked for only when the result is a failure, hence the condition in the message.
  ASSERT_TRUE(result.ok() && result->has_value()) << (result.ok() ? "" : result.error().text());
  EXPECT_EQ((*result)->hardware_id, "ORV-board-7");
  EXPECT_EQ(core::json::parse(cloud_->requests_to("/api/login").back().body)->at("hardware_id"), "ORV-board-7");
  EXPECT_EQ(state_->snapshot().board_id, "ORV-board-7");
  EXPECT_EQ(testing::read_all(file), "ORV-board-7\r\n");

  testing::write_all(file, "");
  // The count is taken before the thread starts, as the sign-in above already left a login in the
  // double's list. Only an unchanged count shows that the broken id stopped the sign-in before any
  // request.
  const std::size_t logins = cloud_->requests_to("/api/login").size();
  // This half runs through the thread because the "Anmeldung: " prefix belongs to the status line
  // and is not part of kInvalidHardwareId.
  CloudSession session = spawn_cloud_session_thread(anna(), setup_, options());
  ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
  EXPECT_EQ(session.state()->snapshot().state_text, std::string("Anmeldung: ") + kInvalidHardwareId);
  EXPECT_EQ(cloud_->requests_to("/api/login").size(), logins) << "nothing is sent with a broken id";
  EXPECT_EQ(testing::read_all(file), "");
}

TEST_F(CloudSignIn, RestoresTheStoredSessionThroughAHeartbeat) {
  auto first = sign_in_now(anna());
  ASSERT_TRUE(first.ok() && first->has_value());
  const std::string token = (*first)->token;

  // Wipes what the login wrote, so the owner "42" checked below can only come from the heartbeat's
  // reply.
  state_->with([](delivery::CloudState& s) { s = delivery::CloudState(); });
  auto restored = sign_in_now(std::nullopt);
  ASSERT_TRUE(restored.ok()) << restored.error().text();
  EXPECT_EQ((*restored)->token, token) << "a reply without session_token keeps the stored token";
  EXPECT_EQ(stored(), token);
  const auto beat = cloud_->requests_to("/api/heartbeat");
  ASSERT_EQ(beat.size(), 1u);
  EXPECT_EQ(beat[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(*core::json::parse(beat[0].body),
            (Json{{"app_version", "0.55.174"}, {"client_type", "desktop"}, {"hardware_id", (*first)->hardware_id}}));
  EXPECT_EQ(state_->snapshot().owner, "42");

  ASSERT_TRUE(session_store::remove(setup_.data_dir).ok());
  // With nothing stored, a restore is an error with a text for the user, not a successful result
  // with an empty optional.
  auto none = sign_in_now(std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Bitte mit deinem Orvane-Konto anmelden");
}

// Pins which JSON types count as a token and as an account id. The id may be a non-negative
// integer or a string, and a string is kept as written: 7 gives "7", while "007" keeps its zeros.
// Negative numbers, fractions and booleans are treated like a missing id.
TEST_F(CloudSignIn, ReadsTokenAndAccountFromTheReply) {
  struct Case {
    Json reply;
    std::string error;  // empty: signed in
    std::string owner;
  };
  const std::vector<Case> cases = {
      {Json{{"token", ""}, {"user", {{"id", 7}}}}, "Anmeldung ohne Sitzungstoken", ""},
      {Json{{"token", 5}, {"user", {{"id", 7}}}}, "Anmeldung ohne Sitzungstoken", ""},
      {Json{{"user", {{"id", 7}}}}, "Anmeldung ohne Sitzungstoken", ""},
      {Json{{"token", "t-1"}, {"user", {{"id", 7}, {"username", "Sieben"}}}}, "", "7"},
      {Json{{"token", "t-1"}, {"user", {{"id", "007"}}}}, "", "007"},
      {Json{{"token", "t-1"}, {"user", {{"id", -7}}}}, "Benutzerkennung fehlt", ""},
      {Json{{"token", "t-1"}, {"user", {{"id", 7.5}}}}, "Benutzerkennung fehlt", ""},
      {Json{{"token", "t-1"}, {"user", {{"id", true}}}}, "Benutzerkennung fehlt", ""},
      {Json{{"token", "t-1"}}, "Benutzerkennung fehlt", ""},
  };
  for (const auto& c : cases) {
    cloud_->script("/api/login", CloudDouble::json_reply(200, c.reply));
    // A case that signs in leaves authenticated set. Without this reset the refused -7 after the
    // accepted "007" would find the flag still true and fail for the wrong reason.
    state_->with([](delivery::CloudState& s) { s = delivery::CloudState(); });
    auto result = sign_in_now(anna());
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.reply.dump();
      EXPECT_EQ(result.error().text(), c.error);
      EXPECT_FALSE(state_->snapshot().authenticated);
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.reply.dump() << " " << result.error().text();
    EXPECT_EQ(state_->snapshot().owner, c.owner);
    // string_or gives the same fallback here as in the comparison, so the "007" case, which has no
    // username, needs no column of its own in the table.
    EXPECT_EQ(state_->snapshot().username, core::json::string_or(c.reply["user"], "username"));
  }
}

// A session token becomes the "Authorization" header of later requests: one with a byte outside
// visible ASCII (a line break could split a request in two) is refused like a missing one, at the
// login, at the restore's heartbeat and at the periodic heartbeat, and never stored.
TEST_F(CloudSignIn, ATokenOutsideVisibleAsciiIsRefused) {
  // The entries cover both ends of the allowed range: space (0x20) lies just below "!", 0x7f just
  // above "~". The one with a zero byte needs its explicit length of 6, since a plain literal
  // would end at "t", which is a valid token.
  const std::vector<std::string> bad = {
      "t\r\n\r\nGET /api/smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "t\nX-Extra: 1",
      std::string("t\0rest", 6),
      "t x",
      "t\t",
      "t\x7f",
      "t\xc3\xb6",
  };
  for (const std::string& token : bad) {
    cloud_->script("/api/login", CloudDouble::json_reply(200, Json{{"token", token}, {"user", {{"id", 7}}}}));
    state_->with([](delivery::CloudState& s) { s = delivery::CloudState(); });
    auto result = sign_in_now(anna());
    // Printing through Json escapes the control characters, so a failure message stays on one
    // line.
    ASSERT_FALSE(result.ok()) << Json(token);
    EXPECT_EQ(result.error().text(), "Anmeldung ohne Sitzungstoken");
    EXPECT_FALSE(state_->snapshot().authenticated);
    EXPECT_FALSE(stored()) << Json(token);
  }
  // Visible ASCII from "!" to "~" is a token.
  const std::string visible = "!#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~";
  cloud_->script("/api/login", CloudDouble::json_reply(200, Json{{"token", visible}, {"user", {{"id", 7}}}}));
  auto signed_in = sign_in_now(anna());
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().text();
  // This token stays in the store as the baseline for both loops below, each of which checks that
  // a refused renewal did not overwrite it.
  EXPECT_EQ(stored(), visible);

  // The restore's heartbeat and the periodic one renew the token only with a usable one.
  for (const std::string& token : bad) {
    cloud_->script("/api/heartbeat", CloudDouble::json_reply(200, Json{{"session_token", token}, {"user", {{"id", 7}}}}));
    // A restore treats the unusable renewal as a failed sign-in but leaves the stored session
    // alone, so every pass starts from the same token.
    auto restored = sign_in_now(std::nullopt);
    ASSERT_FALSE(restored.ok()) << Json(token);
    EXPECT_EQ(restored.error().text(), "Anmeldung ohne Sitzungstoken");
    EXPECT_EQ(stored(), visible);
  }
  const SessionContext session = context((*signed_in)->hardware_id);
  SessionCheck check = check_for(visible);
  // Here the outcome differs from the restore: a running session ignores the unusable token and
  // carries on with the one it has, so spawn_session_check stays ok.
  for (const std::string& token : bad) {
    cloud_->script("/api/heartbeat", CloudDouble::json_reply(200, Json{{"session_token", token}}));
    clock_->advance(std::chrono::seconds(30));
    ASSERT_TRUE(spawn_session_check(check, session).ok());
    ASSERT_TRUE(collect(check, session).ok()) << "the session goes on with its token";
    EXPECT_EQ(check.token, visible);
    EXPECT_EQ(stored(), visible);
  }
  // Looks at everything the double received. A token that had split a request in two would show up
  // as a path of its own, such as the /api/smuggled in the first entry.
  for (const auto& request : cloud_->requests()) {
    EXPECT_TRUE(request.path == "/api/login" || request.path == "/api/heartbeat") << request.path;
    EXPECT_EQ(request.header("authorization").find_first_of("\r\n"), std::string::npos);
  }
}

TEST_F(CloudSignIn, OffersTheTakeOverAndSendsTheTransferFlag) {
  // Anna is signed in on another board PC.
  auto other_dir = tmp_.path() / "other-board";
  // Only the data folder differs, which gives the second board its own hardware id and its own
  // session file. The key file is shared, so the test can open the other board's session further
  // down.
  CloudSetup other = setup_;
  other.data_dir = other_dir;
  HttpClient client(setup_.endpoint, session_http_options());
  delivery::SharedCloudState other_state;
  ASSERT_TRUE(sign_in(anna(), other, client, other_state, *stop_).ok());

  auto refused = sign_in_now(anna());
  ASSERT_FALSE(refused.ok());
  // Has to be an ASSERT: the lines below dereference http(), which needs an HTTP error.
  ASSERT_TRUE(refused.error().is_http(409));
  EXPECT_NE(refused.error().http()->message.find("anderen Board-PC"), std::string::npos);
  EXPECT_EQ(refused.error().text(), refused.error().http()->message + " (HTTP 409)");

  auto taken = sign_in_now(anna(/*takeover=*/true));
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_EQ(core::json::parse(cloud_->requests_to("/api/login").back().body)->at("force_desktop_transfer"), true);
  // The other board's session is over.
  auto old = session_store::load(other_dir, setup_.key_file);
  ASSERT_TRUE(old.ok() && old->has_value());
  // The other board's file is still there and still opens, as the take-over happens in the cloud
  // alone. That board finds out by using the token, which now gets a 401.
  auto beat = post_json(client, "/api/heartbeat", Json{{"hardware_id", "x"}}, **old);
  ASSERT_FALSE(beat.ok());
  EXPECT_TRUE(beat.error().is_http(401));
}

TEST_F(CloudSignIn, HeartbeatsEveryThirtySecondsAndUsesTheRotatedToken) {
  cloud_->set_token_rotation(true);
  auto result = sign_in_now(anna());
  ASSERT_TRUE(result.ok() && result->has_value());
  const SignedIn who = **result;
  const SessionContext session = context(who.hardware_id);
  SessionCheck check = check_for(who.token);

  // Called every few milliseconds, it starts nothing before 30 s have passed.
  clock_->advance(std::chrono::milliseconds(29'999));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(spawn_session_check(check, session).ok());
  EXPECT_FALSE(check.pending);
  EXPECT_TRUE(cloud_->requests_to("/api/heartbeat").empty());

  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(spawn_session_check(check, session).ok());
  ASSERT_TRUE(check.pending);
  ASSERT_TRUE(collect(check, session).ok());
  // Polling goes on after the outcome was collected, with the clock unchanged. This catches a
  // tracker that forgets when its last check started and sends again at once.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(spawn_session_check(check, session).ok());
  ASSERT_EQ(cloud_->requests_to("/api/heartbeat").size(), 1u) << "exactly one heartbeat per 30 s";
  EXPECT_EQ(cloud_->requests_to("/api/heartbeat")[0].header("authorization"), "Bearer " + who.token);

  // The renewed token replaces the old one in the tracker and on disk.
  EXPECT_NE(check.token, who.token);
  EXPECT_EQ(stored(), check.token);
  EXPECT_FALSE(testing::any_file_contains(setup_.data_dir, check.token));
  const std::string renewed = check.token;

  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(spawn_session_check(check, session).ok());
  ASSERT_TRUE(collect(check, session).ok());
  // The second request must carry the renewed token. Had the tracker kept the first one, the
  // rotation would have been stored but not used.
  const auto beats = cloud_->requests_to("/api/heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats[1].header("authorization"), "Bearer " + renewed);
  EXPECT_TRUE(state_->snapshot().authenticated);
}

TEST_F(CloudSignIn, RetriesAFailedHeartbeatTwoSecondsLater) {
  auto result = sign_in_now(anna());
  ASSERT_TRUE(result.ok() && result->has_value());
  const SessionContext session = context((*result)->hardware_id);
  SessionCheck check = check_for((*result)->token);
  // One failure has a JSON body and one an HTML page, so the retry must not depend on a readable
  // error.
  for (const auto& failure : {CloudDouble::json_reply(500, Json{{"error", "kaputt"}}), CloudDouble::html_reply(502)}) {
    // A marker the test plants in the shared state. If it is still 1234 after the failed
    // heartbeat, the failure wrote nothing there.
    state_->with([](delivery::CloudState& s) { s.server_ms = 1234; });
    cloud_->script("/api/heartbeat", failure);
    const std::size_t before = cloud_->requests_to("/api/heartbeat").size();
    clock_->advance(std::chrono::seconds(30));
    ASSERT_TRUE(spawn_session_check(check, session).ok());
    ASSERT_TRUE(collect(check, session).ok()) << "a failed heartbeat does not end the session";
    EXPECT_EQ(check.token, (*result)->token);
    EXPECT_EQ(state_->snapshot().server_ms, 1234u) << "a failed heartbeat changes nothing";

    // The retry is measured from the failed attempt: nothing starts at 1,999 ms and one starts at
    // 2,000 ms. Waiting for the regular interval would leave the board unchecked for another 30 s.
    clock_->advance(std::chrono::milliseconds(1'999));
    ASSERT_TRUE(spawn_session_check(check, session).ok());
    EXPECT_FALSE(check.pending);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(spawn_session_check(check, session).ok());
    EXPECT_TRUE(check.pending);
    ASSERT_TRUE(collect(check, session).ok());
    // Two more than before: the failed heartbeat and its one retry.
    EXPECT_EQ(cloud_->requests_to("/api/heartbeat").size(), before + 2);
  }
  EXPECT_EQ(stored(), (*result)->token);
  EXPECT_TRUE(state_->snapshot().authenticated);
}

// These three statuses end a session, unlike the 500 and 502 above, which are only retried. Ending
// means all of it together: the error is returned, the stop flag set, the session file deleted and
// the state signed out.
TEST_F(CloudSignIn, ARefusedHeartbeatRemovesTheSessionAndStops) {
  for (int status : {401, 403, 409}) {
    state_->with([](delivery::CloudState& s) { s = delivery::CloudState(); });
    // The pass before left the flag set. Without clearing it the check for a set flag below would
    // pass even if this status did not raise it.
    stop_->store(false);
    auto result = sign_in_now(anna());
    ASSERT_TRUE(result.ok() && result->has_value());
    const SessionContext session = context((*result)->hardware_id);
    SessionCheck check = check_for((*result)->token);
    // The 401 comes from the double's own session list, as for a token the cloud really forgot;
    // the other two replies are scripted.
    if (status == 401) {
      cloud_->revoke_sessions("anna");
    } else {
      cloud_->script("/api/heartbeat", CloudDouble::json_reply(status, Json{{"error", "weg"}}));
    }
    clock_->advance(std::chrono::seconds(30));
    ASSERT_TRUE(spawn_session_check(check, session).ok());
    const CloudStatus ended = collect(check, session);
    ASSERT_FALSE(ended.ok()) << status;
    EXPECT_TRUE(ended.error().is_http(static_cast<std::uint16_t>(status)));
    EXPECT_TRUE(stop_->load());
    EXPECT_FALSE(fs::exists(setup_.data_dir / "session.dpapi"));
    EXPECT_FALSE(state_->snapshot().authenticated);
    EXPECT_FALSE(state_->snapshot().connected);
  }
}

// The delay doubles from a base of 1,000 ms up to 32,000 ms at the sixth try and spreads from 3/4
// to 5/4 of the base, with a ceiling of 30,000 ms. For n = 5 that is 24,000 to 40,000, cut to
// 24,000 to 30,000.
TEST(CloudReconnectDelay, GrowsAndStaysWithinItsRanges) {
  const std::vector<std::pair<int, int>> ranges = {{750, 1250},     {1500, 2500},   {3000, 5000},
                                                   {6000, 10000},   {12000, 20000}, {24000, 30000}};
  for (std::uint32_t n = 0; n < 8; ++n) {
    // Tries after the sixth stay in the last range, so n = 6 and n = 7 use index 5.
    const auto [low, high] = ranges[std::min<std::size_t>(n, 5)];
    EXPECT_EQ(reconnect_delay(n, 0).count(), low) << n;
    std::int64_t largest = 0;
    for (std::uint64_t r : {std::uint64_t{1}, std::uint64_t{12345}, ~std::uint64_t{0}, std::uint64_t{999'999}}) {
      const auto d = reconnect_delay(n, r).count();
      EXPECT_GE(d, low);
      EXPECT_LE(d, high);
      largest = std::max<std::int64_t>(largest, d);
    }
    const std::uint64_t base = 1000ULL << std::min<std::uint32_t>(n, 5);
    // A random value of half the base lands exactly on the upper end: for n = 0 the base is 1,000
    // and r = 500 gives 1,250. For n = 5, r = 16,000 would give 40,000, and the ceiling makes it
    // 30,000.
    EXPECT_EQ(reconnect_delay(n, base / 2).count(), std::min<std::int64_t>(high, static_cast<std::int64_t>(base * 5 / 4)));
  }
  // The largest possible try count must still give the last range. A shift by the unlimited count
  // would be undefined.
  EXPECT_EQ(reconnect_delay(0xFFFFFFFFu, 0).count(), 24000);
}

// Runs the real thread, so the state changes while the test looks at it. Tests wait with settled,
// connecting or thread_ended and then read one snapshot instead of asking the live state field by
// field.
class CloudSessionThread : public CloudSignIn {
 protected:
  // Waits until the session thread left the checking state.
  static delivery::CloudState settled(const CloudSession& session) {
    // A thread that ended also stops the wait, so a failed sign-in does not run into the timeout.
    // The caller still has to check authenticated in the snapshot.
    EXPECT_TRUE(eventually([&] {
      const delivery::CloudState s = session.state()->snapshot();
      return !s.auth_pending || session.thread_ended();
    }));
    return session.state()->snapshot();
  }
  // Waits until the board socket applied the game's first context.
  static bool connecting(const CloudSession& session) {
    return eventually([&] { return session.state()->snapshot().connected; });
  }
};

TEST_F(CloudSessionThread, SignsInAndIsRestoredAfterARestart) {
  std::string owner;
  {
    CloudSession session = spawn_cloud_session_thread(anna(), setup_, options());
    const delivery::CloudState s = settled(session);
    EXPECT_TRUE(s.authenticated);
    EXPECT_TRUE(connecting(session));
    owner = s.owner;
  }  // released like the service does at shutdown; the stored session stays
  const auto stored_token = stored();
  ASSERT_TRUE(stored_token.has_value());
  EXPECT_FALSE(testing::any_file_contains(setup_.data_dir, *stored_token));

  // Started without credentials, so the only way to be signed in is the token the first session
  // left on disk.
  CloudSession restored = spawn_cloud_session_thread(std::nullopt, setup_, options());
  const delivery::CloudState s = settled(restored);
  EXPECT_TRUE(s.authenticated);
  EXPECT_EQ(s.owner, owner);
  ASSERT_FALSE(cloud_->requests_to("/api/heartbeat").empty());
  EXPECT_EQ(cloud_->requests_to("/api/heartbeat").back().header("authorization"), "Bearer " + *stored_token);

  restored.release();
  // Checked without waiting: release() itself signs the state out, and the thread may end a little
  // later.
  EXPECT_FALSE(restored.state()->snapshot().authenticated);
  EXPECT_TRUE(eventually([&] { return restored.thread_ended(); }));
  // A release is not a sign-out. The stored session survives it, while a refused heartbeat deletes
  // the file.
  EXPECT_TRUE(stored().has_value());
}

TEST_F(CloudSessionThread, ARefusedHeartbeatEndsTheSession) {
  cloud_->set_token_rotation(true);
  CloudSession session = spawn_cloud_session_thread(anna(), setup_, options());
  ASSERT_TRUE(settled(session).authenticated);
  // The board socket must be running before the session is revoked, otherwise the race between
  // socket and heartbeat over the final status text could not arise.
  ASSERT_TRUE(connecting(session));
  cloud_->revoke_sessions("anna");
  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
  const delivery::CloudState s = session.state()->snapshot();
  EXPECT_FALSE(s.authenticated);
  EXPECT_FALSE(s.connected);
  // Regression: the status line kept "Angemeldet · warte auf Web-Spiel" when the board socket
  // saw the stop flag before the heartbeat's error. It says that the cloud signed the board out,
  // and why, whoever noticed first.
  EXPECT_EQ(s.state_text, "Von der Cloud abgemeldet: Sitzung abgelaufen · bitte neu anmelden");
  EXPECT_FALSE(s.takeover_available);
  EXPECT_FALSE(fs::exists(setup_.data_dir / "session.dpapi"));
}

// Regression: a session the cloud forgot while the board socket was reconnecting ended with
// "Cloud wird verbunden …" on a signed-out station.
TEST_F(CloudSessionThread, ASessionForgottenWhileReconnectingSaysItWasSignedOut) {
  CloudSession session = spawn_cloud_session_thread(anna(), setup_, options());
  ASSERT_TRUE(settled(session).authenticated);
  ASSERT_TRUE(connecting(session));
  // The cloud forgets the session and drops the board socket: the socket's next sign-in is
  // refused, and the loop reconnects after its delays on the test's clock until the heartbeat
  // is refused too.
  cloud_->revoke_sessions("anna");
  cloud_->socket_drop("/ws/board");
  bool reconnected = false;
  // Time moves in steps of one second, up to 90 s in all, so that the socket gets to reconnect
  // before the heartbeat at 30 s ends the session. One jump of 30 s would make the heartbeat due
  // straight away.
  for (int step = 0; step < 90 && !session.thread_ended(); ++step) {
    clock_->advance(std::chrono::seconds(1));
    // The result is not needed. The call only gives the thread up to 50 ms of real time to react
    // to the new clock value, and returns early once the thread ended.
    eventually([&] { return session.thread_ended(); }, std::chrono::milliseconds(50));
    if (!reconnected) {
      int auths = 0;
      for (const auto& m : cloud_->socket_messages("/ws/board")) auths += m.data.find("\"auth\"") != std::string::npos;
      // The first "auth" message belongs to the original connection, so a second one proves a new
      // attempt.
      reconnected = auths >= 2;
    }
  }
  EXPECT_TRUE(reconnected) << "the board socket tried again with the forgotten session";
  ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
  const delivery::CloudState s = session.state()->snapshot();
  EXPECT_FALSE(s.authenticated);
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.state_text, "Von der Cloud abgemeldet: Sitzung abgelaufen · bitte neu anmelden");
  EXPECT_FALSE(fs::exists(setup_.data_dir / "session.dpapi"));
}

TEST_F(CloudSessionThread, ShowsHowTheSignInFailed) {
  // No stored session: nothing is asked and nothing deleted.
  {
    CloudSession session = spawn_cloud_session_thread(std::nullopt, setup_, options());
    ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
    const delivery::CloudState s = session.state()->snapshot();
    EXPECT_EQ(s.state_text, "Anmeldung: Bitte mit deinem Orvane-Konto anmelden");
    EXPECT_FALSE(s.auth_pending);
    EXPECT_FALSE(s.authenticated);
    EXPECT_TRUE(cloud_->requests().empty());
  }
  // removes_session tells whether the failure also deletes a session stored earlier. In the table
  // 401, 403 and 409 do, while 418, 423, 429, 500 and the unreadable page keep it for a later try.
  struct Case {
    cloud_double::Reply reply;
    std::string text;
    bool takeover;
    bool removes_session;
  };
  const std::string other_board = "Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet.";
  // The first two cases share the status 409, and only the server's message tells them apart. The
  // take-over is offered when it speaks of another board PC; any other conflict gets the plain
  // text and no offer.
  const std::vector<Case> cases = {
      {CloudDouble::json_reply(409, Json{{"error", other_board}}),
       "Orvane ist noch auf einem anderen Board-PC oder Gerät angemeldet. Du kannst die Sitzung dort "
       "beenden und dich hier anmelden.",
       true, true},
      // The program's own text for each case; the server's words (German whatever the window's
      // language) go to the log only.
      {CloudDouble::json_reply(409, Json{{"error", "Konflikt"}}),
       "Anmeldung: Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet.", false, true},
      {CloudDouble::json_reply(401, Json{{"error", "Username oder Passwort falsch"}}),
       "Anmeldung: Benutzername oder Passwort falsch", false, true},
      {CloudDouble::json_reply(401, Json::object()), "Anmeldung: Benutzername oder Passwort falsch", false, true},
      {CloudDouble::json_reply(403, Json{{"error", "Konto deaktiviert"}}), "Anmeldung: Konto gesperrt oder nicht freigegeben",
       false, true},
      {CloudDouble::json_reply(423, Json{{"error", "Gesperrt"}}), "Anmeldung: Konto gesperrt oder nicht freigegeben", false,
       false},
      {CloudDouble::json_reply(429, Json{{"error", "Langsam"}}),
       "Anmeldung: Zu viele Versuche · bitte später erneut versuchen", false, false},
      {CloudDouble::json_reply(500, Json{{"error", "Wartung"}}),
       "Anmeldung: Server nicht verfügbar · bitte später erneut versuchen", false, false},
      {CloudDouble::json_reply(418, Json{{"error", "Teekanne"}}), "Anmeldung: Anfrage vom Server abgelehnt (HTTP 418)",
       false, false},
      // A reply that is no JSON document (a proxy's page) is no parser's message either.
      {[] {
         cloud_double::Reply page;
         page.status = 502;
         page.content_type = "text/html";
         page.body = "<html>Bad Gateway</html>";
         return page;
       }(),
       "Anmeldung: Antwort des Servers unverständlich", false, false},
  };
  for (const auto& c : cases) {
    // Plants an old session before every case, as the cases before may have deleted it. Otherwise
    // the check for the file at the end would say nothing about the reply being tested.
    ASSERT_TRUE(session_store::save(setup_.data_dir, setup_.key_file, "tok-old").ok());
    cloud_->script("/api/login", c.reply);
    CloudSession session = spawn_cloud_session_thread(anna(), setup_, options());
    ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
    const delivery::CloudState s = session.state()->snapshot();
    EXPECT_EQ(s.state_text, c.text);
    EXPECT_EQ(s.takeover_available, c.takeover);
    EXPECT_FALSE(s.auth_pending);
    EXPECT_EQ(fs::exists(setup_.data_dir / "session.dpapi"), !c.removes_session) << c.text;
  }
}

// A stored session that does not open under the key is shown as the sign-in's failure, asks
// nothing of the cloud and stays for a later try; the status never shows the token.
TEST_F(CloudSessionThread, AStoredSessionThatDoesNotOpenIsShownAndKept) {
  const std::string token = "tok-secret-4711";
  ASSERT_TRUE(session_store::save(setup_.data_dir, setup_.key_file, token).ok());
  const std::string sealed = testing::read_all(setup_.data_dir / "session.dpapi");
  // Without its key the file cannot be opened, though its bytes are unchanged. The comparison with
  // sealed at the end shows that the failed start neither deleted nor rewrote it.
  fs::remove(setup_.key_file);
  CloudSession session = spawn_cloud_session_thread(std::nullopt, setup_, options());
  ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
  const delivery::CloudState s = session.state()->snapshot();
  EXPECT_EQ(s.state_text,
            "Anmeldung: Der Sitzungsschlüssel im Konfigurationsordner konnte die Sitzung nicht "
            "entschlüsseln/speichern");
  EXPECT_EQ(s.state_text.find(token), std::string::npos);
  EXPECT_FALSE(s.authenticated);
  EXPECT_FALSE(s.auth_pending);
  EXPECT_TRUE(cloud_->requests().empty());
  EXPECT_EQ(testing::read_all(setup_.data_dir / "session.dpapi"), sealed);
}

TEST_F(CloudSessionThread, TakesTheSessionOverFromAnotherBoard) {
  // Both boards use the same cloud and key file but separate data folders, so each has its own
  // hardware id and session file, and losing one session cannot delete the other's file.
  CloudSetup other = setup_;
  other.data_dir = tmp_.path() / "other-board";
  CloudSession first = spawn_cloud_session_thread(anna(), other, options());
  ASSERT_TRUE(settled(first).authenticated);
  ASSERT_TRUE(connecting(first));

  CloudSession refused = spawn_cloud_session_thread(anna(), setup_, options());
  ASSERT_TRUE(eventually([&] { return refused.thread_ended(); }));
  EXPECT_TRUE(refused.state()->snapshot().takeover_available);

  CloudSession taken = spawn_cloud_session_thread(anna(/*takeover=*/true), setup_, options());
  ASSERT_TRUE(settled(taken).authenticated);
  // The last login is the one from taken, and it must carry the transfer flag. The refused attempt
  // before it was sent without a take-over.
  EXPECT_EQ(core::json::parse(cloud_->requests_to("/api/login").back().body)->at("force_desktop_transfer"), true);

  // The first board learns it at its next heartbeat, lets go of its stored session and says
  // why it was signed out.
  clock_->advance(std::chrono::seconds(30));
  ASSERT_TRUE(eventually([&] { return first.thread_ended(); }));
  EXPECT_FALSE(first.state()->snapshot().authenticated);
  EXPECT_EQ(first.state()->snapshot().state_text,
            "Von der Cloud abgemeldet: Die Sitzung wurde auf einem anderen Board-PC übernommen");
  EXPECT_FALSE(fs::exists(other.data_dir / "session.dpapi"));
  // The board that took over must still be signed in after the first one was thrown out.
  EXPECT_TRUE(taken.state()->snapshot().authenticated);
}

}  // namespace
}  // namespace orv::cloud
