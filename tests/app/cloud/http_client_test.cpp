/*
 * Checks the HTTPS client and its JSON posting helper against a scripted cloud double, and the
 * endpoint parser and the reason phrases without one. The typical test scripts a reply for a path,
 * sends through a freshly built client, then looks at both ends: the result the caller gets and
 * the requests the double recorded. A direct send shows the transport's own error, while post_json
 * wraps that error, parses the body and turns error statuses into failures. Replies must be
 * scripted before the request that uses them. German error texts are compared literally, so
 * rewording one in the client breaks a test here.
 */
#include "cloud/http_client.h"
#include "cloud/requests.h"
#include "cloud_fixture.h"

#include <gtest/gtest.h>

namespace orv::cloud {
namespace {

using cloud_double::CloudDouble;
using cloud_double::Reply;
using core::json::Json;
using testing::CloudFixture;

// Builds clients and requests from the fixture's endpoint. A test that needs another CA or port
// copies setup_.endpoint and changes one field, so the fixture's own endpoint stays intact.
class CloudHttp : public CloudFixture {
 protected:
  // Every call makes a new client, so a short timeout passed in one call does not carry over to
  // the next.
  HttpClient client(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    HttpOptions options;
    options.timeout = timeout;
    return HttpClient(setup_.endpoint, options);
  }
  // Leaves everything but the URL at its default; tests that need POST or HEAD set the method
  // afterwards.
  HttpRequest get(const std::string& path) const {
    HttpRequest request;
    request.url = setup_.endpoint.https_url(path);
    return request;
  }
};

TEST_F(CloudHttp, TrustsTheExtraAuthorityAndNothingElse) {
  auto trusted = client().send(get("/api/legal/info"));
  ASSERT_TRUE(trusted.ok()) << trusted.error().full();
  EXPECT_EQ(trusted->status, 200);

  // Without the extra CA only the system's authorities count.
  CloudEndpoint bare = setup_.endpoint;
  bare.extra_ca_file.clear();
  auto untrusted = HttpClient(bare, {}).send(get("/api/legal/info"));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().text(), "Zertifikat nicht vertrauenswürdig");

  // Another test CA is no substitute.
  testing::TempDir other;
  // This CA is made for localhost too, so the refusal below comes from the unknown issuer and not
  // from the host name.
  auto foreign = cloud_double::make_test_ca(other.path(), {"localhost"});
  ASSERT_TRUE(foreign.ok());
  CloudEndpoint wrong_ca = setup_.endpoint;
  wrong_ca.extra_ca_file = foreign->ca_file;
  auto refused = HttpClient(wrong_ca, {}).send(get("/api/legal/info"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Zertifikat nicht vertrauenswürdig");

  CloudEndpoint missing = setup_.endpoint;
  // An unreadable CA file shows up in send, since the constructor returns no error. It has its own
  // text, and the client must not quietly fall back to the system's authorities.
  missing.extra_ca_file = tmp_.path() / "nowhere.pem";
  auto unreadable = HttpClient(missing, {}).send(get("/api/legal/info"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().text().find("Zertifizierungsstelle nicht lesbar"), std::string::npos);
}

TEST_F(CloudHttp, RefusesACertificateForAnotherHostName) {
  auto other = other_double({"elsewhere.test"});
  ASSERT_TRUE(other);
  // The endpoint trusts the other double's own CA, which leaves the name as the only mismatch: the
  // certificate is for elsewhere.test, the URL says localhost.
  CloudEndpoint endpoint{"localhost", other->port(), other->ca().ca_file};
  auto reply = HttpClient(endpoint, {}).send(HttpRequest{"GET", endpoint.https_url("/api/legal/info"), {}, {}});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "Zertifikat gilt nicht für localhost");
  // The refusal has to come before any HTTP is sent, so the double must have recorded nothing.
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(CloudHttp, ReturnsARedirectWithoutFollowingIt) {
  Reply redirect;
  redirect.status = 302;
  redirect.body = "";
  // The target is a path on the same cloud double, so a client that followed the redirect would
  // leave a request there, which the last check would find.
  redirect.headers["Location"] = setup_.endpoint.https_url("/api/legal/info");
  // Scripted for two requests: the direct send and the post_json call.
  cloud_->script("/api/login", redirect, 2);

  HttpRequest request = get("/api/login");
  request.method = "POST";
  auto reply = client().send(request);
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->location, setup_.endpoint.https_url("/api/legal/info"));

  // post_json parses the body before it judges the status, so a 302 with an empty body fails as
  // unreadable JSON and carries no HttpFailure.
  auto posted = post_json(client(), "/api/login", Json::object(), std::nullopt);
  ASSERT_FALSE(posted.ok());
  EXPECT_FALSE(posted.error().http().has_value()) << "an empty redirect body is no JSON";
  EXPECT_TRUE(cloud_->requests_to("/api/legal/info").empty());
}

TEST_F(CloudHttp, CapsTheReplyBody) {
  // A JSON text of exactly 1 MiB is read; one byte more is refused, whatever the status.
  const std::string exact = "\"" + std::string(1'048'574, 'x') + "\"";
  Reply fits = CloudDouble::json_reply(200, nullptr);
  // 1,048,574 letters and two quotes make 1,048,576 bytes. The parsed string loses the quotes,
  // hence the smaller size expected below.
  fits.body = exact;
  cloud_->script("/api/heartbeat", fits);
  auto read = post_json(client(), "/api/heartbeat", Json::object(), std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->get_ref<const std::string&>().size(), 1'048'574u);

  for (int status : {200, 500}) {
    Reply big = CloudDouble::json_reply(status, nullptr);
    // A trailing space is still valid JSON, so only the size can be the cause of the refusal.
    big.body = exact + " ";
    cloud_->script("/api/heartbeat", big);
    auto refused = post_json(client(), "/api/heartbeat", Json::object(), std::nullopt);
    ASSERT_FALSE(refused.ok()) << status;
    EXPECT_EQ(refused.error().text(), "Antwort des Servers zu groß");
    // The size limit wins over the status: even the 500 gives no HttpFailure, as its body was
    // never accepted.
    EXPECT_FALSE(refused.error().http().has_value());
  }
}

TEST_F(CloudHttp, TimesOutOnSilentAndSlowAnswers) {
  Reply silent;
  silent.silent = true;
  cloud_->script("/api/heartbeat", silent);
  auto quiet = post_json(client(std::chrono::milliseconds(300)), "/api/heartbeat", Json::object(), std::nullopt);
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().text(), "Server nicht erreichbar");
  // post_json puts its general sentence in front and keeps the transport's text as the cause. The
  // assertion stops the test before the next line would dereference a null cause.
  ASSERT_NE(quiet.error().error().cause(), nullptr);
  EXPECT_EQ(quiet.error().error().cause()->text(), "Zeitüberschreitung");

  Reply slow = CloudDouble::json_reply(200, Json{{"ok", true}});
  // 1.5 s lies between the two timeouts tried on this reply: beyond 300 ms, well within the
  // default of 10 s.
  slow.delay = std::chrono::milliseconds(1500);
  cloud_->script("/api/legal/info", slow, 2);
  auto late = client(std::chrono::milliseconds(300)).send(get("/api/legal/info"));
  ASSERT_FALSE(late.ok());
  // A direct send gives the time-out itself as the top text, without the sentence post_json adds.
  EXPECT_EQ(late.error().text(), "Zeitüberschreitung");
  auto waited = client().send(get("/api/legal/info"));
  ASSERT_TRUE(waited.ok()) << waited.error().full();
  EXPECT_EQ(waited->body, "{\"ok\":true}");
}

TEST_F(CloudHttp, SpeaksHttpsOnlyAndReportsAnAbsentServer) {
  HttpRequest plain = get("/api/legal/info");
  // Host and port are those of the running double, so the scheme alone causes the refusal.
  plain.url = "http://" + setup_.endpoint.authority() + "/api/legal/info";
  auto refused = client().send(plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Nur HTTPS-Adressen sind erlaubt");

  CloudEndpoint gone = setup_.endpoint;
  gone.port = closed_port();
  auto absent = post_json(HttpClient(gone, {}), "/api/login", Json::object(), std::nullopt);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text(), "Server nicht erreichbar");
  // full() joins the chain of causes with ": ". The innermost text is read back from the error
  // instead of being spelled out, so the test fixes the first two texts and the order but not the
  // lowest layer's wording.
  EXPECT_EQ(absent.error().error().full(), "Server nicht erreichbar: Keine Verbindung zu " + gone.authority() +
                                               ": " + absent.error().error().cause()->cause()->text());
}

TEST_F(CloudHttp, PostJsonTurnsStatusesIntoFailures) {
  struct Case {
    int status;
    std::string body;
    bool http;
    std::string text;
  };
  // The server's text is used only if the body is an object whose "error" is a string. A missing
  // field, a number, an object or an array as the body leads to the general sentence; the status
  // is appended in each case.
  const std::vector<Case> cases = {
      {409, R"({"error":"Konto ist auf einem anderen Board-PC aktiv"})", true,
       "Konto ist auf einem anderen Board-PC aktiv (HTTP 409)"},
      {401, "{}", true, "Anmeldung oder Freigabe abgelehnt (HTTP 401)"},
      {403, R"({"error":5})", true, "Anmeldung oder Freigabe abgelehnt (HTTP 403)"},
      {500, R"([1,2])", true, "Anmeldung oder Freigabe abgelehnt (HTTP 500)"},
      {502, R"({"error":{"code":1}})", true, "Anmeldung oder Freigabe abgelehnt (HTTP 502)"},
      {404, R"({"error":""})", true, " (HTTP 404)"},  // an empty message stays empty
  };
  for (const auto& c : cases) {
    Reply reply = CloudDouble::json_reply(c.status, nullptr);
    reply.body = c.body;
    cloud_->script("/api/heartbeat", reply);
    auto result = post_json(client(), "/api/heartbeat", Json::object(), std::nullopt);
    ASSERT_FALSE(result.ok()) << c.status;
    EXPECT_EQ(result.error().text(), c.text);
    ASSERT_EQ(result.error().http().has_value(), c.http);
    EXPECT_EQ(result.error().http()->status, c.status);
  }
  // An HTML error page is no JSON: no HttpFailure; the program's own text, the parser's error as
  // its cause (for the log).
  cloud_->script("/api/heartbeat", CloudDouble::html_reply(502));
  auto html = post_json(client(), "/api/heartbeat", Json::object(), std::nullopt);
  ASSERT_FALSE(html.ok());
  EXPECT_FALSE(html.error().http().has_value());
  EXPECT_EQ(html.error().text(), "Antwort des Servers unverständlich");
  ASSERT_NE(html.error().error().cause(), nullptr);
  EXPECT_NE(html.error().error().cause()->text().find("parse error"), std::string::npos);
}

// A header with a line break or NUL in its name or value would let its text become further
// headers or a second request: the client refuses it before anything is sent.
TEST_F(CloudHttp, RefusesHeadersThatWouldSplitTheRequest) {
  const std::string smuggled = "\r\n\r\nGET /api/smuggled HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // The NUL case passes the length 10 (eight characters, the NUL and the X), because a string
  // built from the bare literal would end at the NUL and no longer test anything. The last entry
  // puts the line break into the name.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Authorization", "Bearer t" + smuggled},
      {"Authorization", "Bearer t\nX-Extra: 1"},
      {"Authorization", "Bearer t\rX-Extra: 1"},
      {"Authorization", std::string("Bearer t\0X", 10)},
      {"X-Extra\r\nX-Other", "1"},
  };
  for (const auto& header : refused) {
    HttpRequest request = get("/api/legal/info");
    request.headers = {header};
    auto reply = client().send(request);
    EXPECT_FALSE(reply.ok()) << Json(header.second);
    if (!reply.ok()) {
      EXPECT_EQ(reply.error().text(), "Unzulässiges Zeichen im HTTP-Header");
    }
    if (header.first == "Authorization") {
      // substr(7) drops "Bearer ", so post_json gets the bare token and builds the same bad header
      // itself; the check must hold on that path too.
      EXPECT_FALSE(post_json(client(), "/api/heartbeat", Json::object(), header.second.substr(7)).ok());
    }
  }
  // The next request on the same connection pool is the only one the cloud sees.
  HttpRequest good = get("/api/legal/info");
  // Spaces and a tab are legal inside a header value and must not be caught by the same check.
  good.headers = {{"Authorization", "Bearer t-1 with spaces\tand a tab"}};
  auto reply = client().send(good);
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  EXPECT_TRUE(cloud_->requests_to("/api/smuggled").empty());
  const auto requests = cloud_->requests();
  // Counts requests to all paths, so it also proves that none of the refused sends or post_json
  // calls above reached the cloud.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/legal/info");
}

TEST_F(CloudHttp, PostJsonSendsIndentedJsonAndTheBearerToken) {
  cloud_->script("/api/heartbeat", CloudDouble::json_reply(200, Json{{"a", 1}}));
  auto reply = post_json(client(), "/api/heartbeat", Json{{"b", Json{{"c", 2}}}}, std::string("tok-1"));
  ASSERT_TRUE(reply.ok());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*reply, (Json{{"a", 1}}));
  const auto seen = cloud_->requests_to("/api/heartbeat");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].body, "{\n  \"b\": {\n    \"c\": 2\n  }\n}");
  // A missing header reads as an empty string here; the body must go out without an Expect header
  // asking for permission first.
  EXPECT_EQ(seen[0].header("expect"), "");

  (void)post_json(client(), "/api/legal/info", Json::object(), std::nullopt);
  EXPECT_EQ(cloud_->requests().back().header("authorization"), "");
}

TEST(CloudEndpointSetting, ParsesHostAndPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    std::uint16_t port;
    std::string authority;
  };
  // Port 443 is the default and is left out of the authority. IPv6 brackets are removed from the
  // host and put back in the authority. An empty port, 0 and anything above 65535 are refused, as
  // are a path, a user part and empty text.
  const std::vector<Case> cases = {
      {"cloud.orvane.app", true, "cloud.orvane.app", 443, "cloud.orvane.app"},
      {"localhost:8443", true, "localhost", 8443, "localhost:8443"},
      {"[::1]:9000", true, "::1", 9000, "[::1]:9000"},
      {"localhost:", false, "", 0, ""},
      {"localhost:0", false, "", 0, ""},
      {"localhost:70000", false, "", 0, ""},
      {"evil.test/path", false, "", 0, ""},
      {"user@host", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto parsed = CloudEndpoint::parse(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    // A failed parse holds no endpoint, so the fields are compared only for accepted texts.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->authority(), c.authority);
    EXPECT_EQ(parsed->https_url("/api/login"), "https://" + c.authority + "/api/login");
  }
}

TEST(CloudReasonPhrase, KnowsTheStandardPhrases) {
  EXPECT_EQ(http_reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(http_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http_reason_phrase(599), "");
}

TEST_F(CloudHttp, HeadAndStreamedBodiesCarryTheReplyHeaders) {
  Reply file;
  file.content_type = "application/octet-stream";
  file.body = std::string(200'000, 'b');
  file.headers["Content-Disposition"] = "attachment; filename=a.exe";
  // Three uses: the HEAD request, the streamed GET and the GET that its consumer stops.
  cloud_->script("/file", file, 3);

  HttpRequest head = get("/file");
  head.method = "HEAD";
  auto probed = client().send(head);
  ASSERT_TRUE(probed.ok()) << probed.error().full();
  EXPECT_EQ(probed->status, 200);
  // Header names are looked up without regard to case; a name that is absent gives an empty
  // result, as the next line checks.
  EXPECT_EQ(probed->header("CONTENT-disposition"), "attachment; filename=a.exe");
  EXPECT_FALSE(probed->header("x-missing"));
  EXPECT_EQ(cloud_->requests_to("/file").back().method, "HEAD");

  // The whole body arrives in blocks after the head, past max_body (which binds only kept bodies).
  HttpOptions small;
  small.max_body = 1000;
  std::string received;
  int heads = 0;
  BodyStream stream;
  stream.head = [&](const HttpReply& reply) -> core::Status {
    ++heads;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-disposition"), "attachment; filename=a.exe");
    // The head callback has to run before the first block, so nothing may have been received yet.
    EXPECT_TRUE(received.empty());
    return {};
  };
  stream.block = [&](std::string_view block) -> core::Status {
    received.append(block);
    return {};
  };
  auto streamed = HttpClient(setup_.endpoint, small).send(get("/file"), stream);
  ASSERT_TRUE(streamed.ok()) << streamed.error().full();
  EXPECT_EQ(heads, 1);
  // All 200,000 bytes arrive although max_body is 1,000; the reply's own body stays empty because
  // the blocks went to the consumer.
  EXPECT_EQ(received, file.body);
  EXPECT_TRUE(streamed->body.empty());

  // A consumer's error ends the transfer and is the result.
  received.clear();
  // Only the block callback is replaced. The head callback still runs and expects an empty buffer,
  // which is why received was cleared first.
  stream.block = [&](std::string_view) -> core::Status { return core::Error("genug"); };
  auto stopped = client().send(get("/file"), stream);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(), "genug");
}

}  // namespace
}  // namespace orv::cloud
