/*
 * Connects client WebSockets to the fixture's cloud double and checks traffic both ways, idle and
 * interrupted reads, the close, the size limit and the ways a connection can fail. To test
 * receiving, a test makes the double send, ping or close and then reads with next(), which passes
 * over empty reads. To test sending, it sends first and waits until the double has counted the
 * message before looking at the double's record. The two ends run independently, so these waits
 * are what keep the checks from racing.
 */
#include "cloud/websocket.h"
#include "cloud_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace orv::cloud {
namespace {

using cloud_double::CloudDouble;
using core::json::Json;
using testing::CloudFixture;
using Kind = CloudWebSocket::Kind;

class CloudWebSocketTest : public CloudFixture {
 protected:
  // Reads until something other than "nothing" arrives (generous deadline).
  static core::Result<CloudWebSocket::Incoming> next(CloudWebSocket& socket) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      auto in = socket.read();
      // The deadline is looked at only after a read has returned. When it has passed, the caller
      // gets the last Nothing as an ok result, not an error, so callers must check the kind or the
      // data as well as ok().
      if (!in.ok() || in->kind != Kind::Nothing || std::chrono::steady_clock::now() > end) return in;
    }
  }
};

TEST_F(CloudWebSocketTest, ExchangesMessagesWithTheCloud) {
  auto socket = connect_websocket(setup_.endpoint, "/ws/board");
  ASSERT_TRUE(socket.ok()) << socket.error().full();
  ASSERT_TRUE(cloud_->wait_for_sockets("/ws/board", 1, std::chrono::seconds(20)));

  // A message the board protocol does not answer, so that only the test's sends come back.
  ASSERT_TRUE(send_json(*socket, Json{{"type", "hello"}, {"token", "t"}, {"appVersion", "0.55.174"}}).ok());
  ASSERT_TRUE(cloud_->wait_for_socket_messages("/ws/board", 1, std::chrono::seconds(20)));
  const auto got = cloud_->socket_messages("/ws/board");
  EXPECT_TRUE(got[0].text);
  // The keys come back sorted although they were written as type, token, appVersion: Json stores
  // object members by key, which makes an exact comparison of the text possible.
  EXPECT_EQ(got[0].data, R"({"appVersion":"0.55.174","token":"t","type":"hello"})");

  cloud_->socket_send("/ws/board", R"({"type":"auth_ok"})");
  auto text = next(*socket);
  ASSERT_TRUE(text.ok()) << text.error().full();
  EXPECT_EQ(text->kind, Kind::Text);
  EXPECT_EQ(text->data, R"({"type":"auth_ok"})");

  // The length must be given because the payload has a zero byte at index 2; built from the bare
  // literal, the string would end after two bytes. Three escaped bytes and the four letters make
  // 7.
  cloud_->socket_send("/ws/board", std::string("\x10\xff\x00jpeg", 7), /*text=*/false);
  auto binary = next(*socket);
  ASSERT_TRUE(binary.ok());
  EXPECT_EQ(binary->kind, Kind::Binary);
  EXPECT_EQ(binary->data, std::string("\x10\xff\x00jpeg", 7));

  // A ping is answered and reported as activity.
  cloud_->socket_ping("/ws/board");
  auto control = next(*socket);
  ASSERT_TRUE(control.ok());
  EXPECT_EQ(control->kind, Kind::Control);

  ASSERT_TRUE(socket->ping().ok());
  ASSERT_TRUE(socket->send_binary(std::string(1000, 'b')).ok());
  // The double's record still holds the hello from above, so the total to wait for is 2 and the
  // binary message is at index 1.
  ASSERT_TRUE(cloud_->wait_for_socket_messages("/ws/board", 2, std::chrono::seconds(20)));
  EXPECT_FALSE(cloud_->socket_messages("/ws/board")[1].text);

  socket->close();
  // Waiting for a count of 0 shows that the close reached the other end and not just the local
  // object.
  EXPECT_TRUE(cloud_->wait_for_sockets("/ws/board", 0, std::chrono::seconds(20)));
}

TEST_F(CloudWebSocketTest, AnIdleReadReturnsNothingAfterItsWait) {
  auto socket = connect_websocket(setup_.endpoint, "/ws/board-media");
  ASSERT_TRUE(socket.ok()) << socket.error().full();
  for (int i = 0; i < 5; ++i) {
    // Running out of time is an ok result of kind Nothing, not an error. Repeating it shows that a
    // timed-out read leaves the connection fit for the next one.
    auto in = socket->read(std::chrono::milliseconds(20));
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in->kind, Kind::Nothing);
  }
  // A message that arrives after a few empty reads is still delivered whole.
  cloud_->socket_send("/ws/board-media", "hallo");
  auto late = next(*socket);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->data, "hallo");
}

TEST_F(CloudWebSocketTest, AWakeFromAnotherThreadCutsAReadShort) {
  auto socket = connect_websocket(setup_.endpoint, "/ws/board");
  ASSERT_TRUE(socket.ok());
  // The reader sets this after it has stored the result, so true means the result is complete. The
  // test still reads the result only after join().
  std::atomic<bool> done{false};
  std::optional<core::Result<CloudWebSocket::Incoming>> result;
  std::thread reader([&] {
    result.emplace(socket->read(std::chrono::minutes(10)));
    done = true;
  });
  socket->wake();  // before or during the read: either way it returns at once
  // The outcome is kept and asserted only after join(). A failing ASSERT returns from the test at
  // once, and destroying a thread that is still joinable would end the whole program.
  const bool returned = testing::eventually([&] { return done.load(); });
  if (!returned) cloud_->socket_send("/ws/board", "{}");  // lets the reader end
  reader.join();
  ASSERT_TRUE(returned);
  ASSERT_TRUE(result->ok());
  EXPECT_EQ((*result)->kind, Kind::Nothing);

  // The connection reads on as before.
  cloud_->socket_send("/ws/board", R"({"type":"x"})");
  auto next_message = next(*socket);
  ASSERT_TRUE(next_message.ok());
  EXPECT_EQ(next_message->data, R"({"type":"x"})");
}

TEST_F(CloudWebSocketTest, ACloseFrameEndsTheConnection) {
  auto socket = connect_websocket(setup_.endpoint, "/ws/board");
  ASSERT_TRUE(socket.ok());
  ASSERT_TRUE(cloud_->wait_for_sockets("/ws/board", 1, std::chrono::seconds(20)));
  cloud_->socket_close("/ws/board");
  auto closed = next(*socket);
  // The peer's close arrives as an ok result of kind Closed. Only what is sent afterwards fails.
  ASSERT_TRUE(closed.ok());
  EXPECT_EQ(closed->kind, Kind::Closed);
  auto after = socket->send_text("x");
  EXPECT_FALSE(after.ok());
}

TEST_F(CloudWebSocketTest, MessagesOverOneMebibyteAreAReadError) {
  auto socket = connect_websocket(setup_.endpoint, "/ws/board");
  ASSERT_TRUE(socket.ok());
  ASSERT_TRUE(cloud_->wait_for_sockets("/ws/board", 1, std::chrono::seconds(20)));
  // The limit is inclusive: a message of exactly kMaxWebSocketMessage bytes is delivered, and one
  // byte more makes the read fail.
  cloud_->socket_send("/ws/board", std::string(kMaxWebSocketMessage, 'a'));
  auto fits = next(*socket);
  ASSERT_TRUE(fits.ok()) << fits.error().full();
  EXPECT_EQ(fits->data.size(), kMaxWebSocketMessage);

  cloud_->socket_send("/ws/board", std::string(kMaxWebSocketMessage + 1, 'a'));
  auto too_big = next(*socket);
  ASSERT_FALSE(too_big.ok());
  // text() gives only the outermost sentence, while full() also holds the cause behind it, so the
  // two are checked separately.
  EXPECT_EQ(too_big.error().text(), "Antwort des Servers unverständlich");
  EXPECT_NE(too_big.error().full().find("The WebSocket message exceeded the locally configured limit"),
            std::string::npos)
      << "the WebSocket layer's words stay behind the sentence";
  EXPECT_FALSE(socket->read().ok()) << "the connection is unusable afterwards";
}

TEST_F(CloudWebSocketTest, VerifiesTheCertificateAndReportsAnAbsentServer) {
  CloudEndpoint bare = setup_.endpoint;
  // Host, port and path stay those of the working endpoint. Only the extra CA file is gone, so the
  // refusal can come only from the certificate check.
  bare.extra_ca_file.clear();
  auto untrusted = connect_websocket(bare, "/ws/board");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().text(), "Zertifikat nicht vertrauenswürdig");
  EXPECT_NE(untrusted.error().full().find("certificate verify failed"), std::string::npos) << untrusted.error().full();

  auto other = other_double({"elsewhere.test"});
  ASSERT_TRUE(other);
  // This double's own CA file is passed, so the issuer is accepted and only the name differs: the
  // connection asks for localhost, the double was set up for elsewhere.test. The socket count of 0
  // below shows that no WebSocket was opened before the refusal.
  auto wrong_name = connect_websocket({"localhost", other->port(), other->ca().ca_file}, "/ws/board");
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_EQ(wrong_name.error().text(), "Zertifikat nicht vertrauenswürdig");
  EXPECT_NE(wrong_name.error().full().find("certificate verify failed"), std::string::npos);
  EXPECT_EQ(other->socket_count("/ws/board"), 0u);

  CloudEndpoint gone = setup_.endpoint;
  gone.port = closed_port();
  gone.host = "127.0.0.1";
  auto absent = connect_websocket(gone, "/ws/board");
  ASSERT_FALSE(absent.ok());
  // A server that cannot be reached gets another sentence than a certificate that is refused, so
  // the two cases can be told apart by text() alone.
  EXPECT_EQ(absent.error().text(), "Cloud-Verbindung nicht verfügbar");

  // A path the cloud does not upgrade fails in the WebSocket handshake.
  auto no_socket = connect_websocket(setup_.endpoint, "/api/legal/info");
  EXPECT_FALSE(no_socket.ok());
}

}  // namespace
}  // namespace orv::cloud
