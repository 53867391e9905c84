/*
 * Opens a WebSocket over TLS and offers blocking calls on top of asynchronous operations. Each
 * call starts its operation and runs the connection's own io context until the handler has set a
 * flag or a deadline passes. Handlers therefore run only inside such a call, on the calling
 * thread. A read that is not finished stays pending between calls, while a send, ping or handshake
 * that runs out of time closes the socket. The first failure is kept in `broken`, and later reads,
 * sends and pings return it without touching the stream.
 */
#include "core/asio_tsan.h"  // first, so that it covers every header after it

#include "cloud/websocket.h"

#include "cloud/link_status.h"
#include "localization/text.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <optional>

namespace orv::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kHandshakeTimeout = std::chrono::seconds(8);
constexpr auto kSendTimeout = std::chrono::seconds(5);
constexpr std::size_t kBufferBytes = 131'072;
constexpr std::size_t kReadPiece = 65'536;

core::Error reason_error(LinkReason reason) { return core::Error(link_reason_text(reason)); }

// The reason's sentence, with the transport's own text as its cause.
core::Error transport_error(const boost::system::error_code& error) {
  return core::Error(link_reason_text(transport_failure_reason(error)), core::Error(error.message()));
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so its address stays the same when the CloudWebSocket
// moves. The pending read's handler and the control callback hold a reference to it and depend on
// that. `io` and `tls` are declared before `ws`, which uses both, so that they are destroyed after
// it.
struct CloudWebSocket::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::optional<websocket::stream<ssl::stream<tcp::socket>>> ws;
  beast::flat_buffer buffer;
  bool read_pending = false;
  bool read_done = false;
  boost::system::error_code read_error;
  bool control_seen = false;
  std::atomic<bool> woken{false};  // set by wake() from any thread
  std::chrono::milliseconds send_timeout = kSendTimeout;
  std::optional<core::Error> broken;  // set once the connection failed

  // Runs the io context until `done` or the deadline; false on time-out.
  template <typename Done>
  bool run_until(Done done, Clock::time_point deadline) {
    // An io context that ran out of work stays stopped and would run no further handler without
    // this restart.
    io.restart();
    // `done` is asked before the clock, so an operation whose handler has just run counts as
    // finished even when the deadline has passed meanwhile. The handler that ran may belong to
    // another operation, such as the pending read during a send; the loop then simply goes on.
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      io.run_one_for(deadline - now);
    }
    return true;
  }

  // Cancels whatever runs and waits for the handlers to finish.
  void abort_socket() {
    if (!ws) return;
    boost::system::error_code ignored;
    // Closing the TCP socket skips the TLS and WebSocket goodbyes and makes pending operations end
    // with an error. Their handlers still have to run, because those of send() and ping() write to
    // local variables of the caller; the run below gives them up to 200 ms for it.
    beast::get_lowest_layer(*ws).close(ignored);
    io.restart();
    io.run_for(std::chrono::milliseconds(200));
  }

  // `data` is not copied: the caller's bytes must stay valid until this returns, which is after
  // the write's handler ran or the socket was closed. If the pending read completes while the
  // write is waited for, its result stays in `read_done` and `read_error` for the next read().
  core::Status send(std::string_view data, bool text) {
    if (broken) return *broken;
    ws->text(text);
    bool done = false;
    boost::system::error_code error;
    ws->async_write(asio::buffer(data.data(), data.size()),
                    [&](boost::system::error_code ec, std::size_t) {
                      error = ec;
                      done = true;
                    });
    if (!run_until([&] { return done; }, Clock::now() + send_timeout)) {
      broken = reason_error(LinkReason::kSendTimeout);
      abort_socket();
      return *broken;
    }
    if (error) {
      broken = transport_error(error);
      return *broken;
    }
    return {};
  }
};

CloudWebSocket::CloudWebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CloudWebSocket::CloudWebSocket(CloudWebSocket&&) noexcept = default;
CloudWebSocket& CloudWebSocket::operator=(CloudWebSocket&&) noexcept = default;

CloudWebSocket::~CloudWebSocket() {
  // A moved-from object has no Impl, and nothing to drop.
  if (impl_) impl_->abort_socket();
}

core::Result<CloudWebSocket::Incoming> CloudWebSocket::read(std::chrono::milliseconds wait) {
  Impl& s = *impl_;
  if (s.broken) return *s.broken;
  const auto deadline = Clock::now() + wait;
  Incoming in;
  // A message arrives in pieces; the size limit is checked on what arrived so far, so that an
  // oversized message fails here with the WebSocket layer's own text, before any teardown.
  while (true) {
    // At most one read may be outstanding on the stream. When an earlier call ran out of time, its
    // read is still running or has finished since, and this call picks it up instead of starting
    // another.
    if (!s.read_pending) {
      s.read_pending = true;
      s.read_done = false;
      s.ws->async_read_some(s.buffer, kReadPiece, [&s](boost::system::error_code ec, std::size_t) {
        s.read_error = ec;
        s.read_done = true;
      });
    }
    // `read_done` is tested first, so a wake that coincides with arrived data is not used up and
    // makes the next read return early instead. When only the wake came, `read_done` is false and
    // the loop ends with the read still pending.
    if (!s.run_until([&] { return s.read_done || s.woken.exchange(false); }, deadline) || !s.read_done) break;
    s.read_pending = false;
    s.read_done = false;
    // The close frame is reported once as a result of kind Closed; every later read returns the
    // stored error.
    if (s.read_error == websocket::error::closed) {
      s.broken = reason_error(LinkReason::kClosed);
      in.kind = Kind::Closed;
      return in;
    }
    if (s.read_error) {
      s.broken = transport_error(s.read_error);
      return *s.broken;
    }
    // Exactly 1,048,576 bytes still pass. As the check follows each piece of at most 65,536 bytes,
    // the buffer never grows past the limit by more than one piece.
    if (s.buffer.size() > kMaxWebSocketMessage) {
      s.broken = transport_error(websocket::make_error_code(websocket::error::message_too_big));
      s.abort_socket();
      return *s.broken;
    }
    // The pieces so far stay in the buffer and the deadline is not extended. If it passes in the
    // middle of a message, this call reports nothing and a later one continues the same message.
    if (!s.ws->is_message_done()) continue;
    in.kind = s.ws->got_text() ? Kind::Text : Kind::Binary;
    in.data = beast::buffers_to_string(s.buffer.data());
    s.buffer.consume(s.buffer.size());
    s.control_seen = false;
    return in;
  }
  // Reached only without a complete message: a ping or pong seen meanwhile is reported now. One
  // that came along with a message is not reported separately, since the flag is cleared there.
  if (s.control_seen) {
    s.control_seen = false;
    in.kind = Kind::Control;
  }
  return in;
}

void CloudWebSocket::set_send_timeout(std::chrono::milliseconds timeout) { impl_->send_timeout = timeout; }

core::Status CloudWebSocket::send_text(std::string_view text) { return impl_->send(text, true); }
core::Status CloudWebSocket::send_binary(std::string_view bytes) { return impl_->send(bytes, false); }

core::Status CloudWebSocket::ping() {
  Impl& s = *impl_;
  if (s.broken) return *s.broken;
  bool done = false;
  boost::system::error_code error;
  // Completes when the ping frame is written, not when the peer answers; the pong shows up later
  // as Kind::Control in read().
  s.ws->async_ping({}, [&](boost::system::error_code ec) {
    error = ec;
    done = true;
  });
  if (!s.run_until([&] { return done; }, Clock::now() + s.send_timeout)) {
    s.broken = reason_error(LinkReason::kSendTimeout);
    s.abort_socket();
    return *s.broken;
  }
  if (error) {
    s.broken = transport_error(error);
    return *s.broken;
  }
  return {};
}

void CloudWebSocket::wake() {
  Impl& s = *impl_;
  // The flag is set before the empty handler is posted: the handler only makes run_one_for return,
  // and the waiting read must then find the flag set. During a send the flag is left alone and
  // serves the next read.
  s.woken = true;
  asio::post(s.io, [] {});
}

void CloudWebSocket::close() {
  Impl& s = *impl_;
  if (s.broken) return;
  bool done = false;
  s.ws->async_close(websocket::close_reason(), [&](boost::system::error_code) { done = true; });
  // The peer's answer is not awaited for long: the stop must stay quick.
  s.run_until([&] { return done; }, Clock::now() + std::chrono::milliseconds(500));
  // Set even when the peer answered in time, so that later calls get an error instead of using the
  // closed stream, and a second close() does nothing.
  s.broken = reason_error(LinkReason::kClosed);
  s.abort_socket();
}

// Sorts an error by the first test that matches, so the order counts. A truncated stream belongs
// to the stream category tested further down, and a declined upgrade also meets the
// handshake_failed condition; both must be caught before those broader tests.
LinkReason transport_failure_reason(const boost::system::error_code& error) {
  namespace failure = asio::error;
  // A TLS connection cut without its closing message: the cloud or the network dropped it.
  if (error == ssl::error::stream_truncated) return LinkReason::kInterrupted;
  if (error.category() == failure::get_ssl_category()) {
    return ERR_GET_REASON(static_cast<unsigned long>(error.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED
               ? LinkReason::kCertificate
               : LinkReason::kSecureChannel;
  }
  if (error.category() == ssl::error::get_stream_category()) return LinkReason::kSecureChannel;
  if (error == websocket::error::upgrade_declined) return LinkReason::kDeclined;
  if (error == websocket::error::closed) return LinkReason::kClosed;
  if (error == websocket::condition::handshake_failed || error == websocket::condition::protocol_violation ||
      error == websocket::error::message_too_big || error == websocket::error::buffer_overflow ||
      error.category() == beast::http::make_error_code(beast::http::error::bad_version).category()) {
    // Beast's HTTP errors arise while the upgrade response is read. An end of stream there means
    // the peer hung up, whereas the others mean that its answer made no sense.
    return error == beast::http::error::end_of_stream ? LinkReason::kInterrupted : LinkReason::kUnreadable;
  }
  if (error == beast::error::timeout) return LinkReason::kConnectTimeout;
  if (error == failure::eof) return LinkReason::kInterrupted;
  for (const auto broken : {failure::connection_reset, failure::connection_aborted, failure::broken_pipe,
                            failure::shut_down, failure::not_connected, failure::operation_aborted,
                            failure::bad_descriptor, failure::timed_out, failure::network_reset}) {
    if (error == broken) return LinkReason::kInterrupted;
  }
  for (const auto absent : {failure::connection_refused, failure::host_unreachable, failure::network_unreachable,
                            failure::network_down, failure::address_family_not_supported}) {
    if (error == absent) return LinkReason::kUnreachable;
  }
  if (error == failure::host_not_found || error == failure::host_not_found_try_again || error == failure::no_data ||
      error == failure::no_recovery || error == failure::service_not_found ||
      error == failure::socket_type_not_supported) {
    return LinkReason::kUnreachable;
  }
  return LinkReason::kUnknown;
}

core::Result<CloudWebSocket> connect_websocket(const CloudEndpoint& endpoint, std::string_view path) {
  auto impl = std::make_unique<CloudWebSocket::Impl>();
  CloudWebSocket::Impl& s = *impl;
  boost::system::error_code ec;

  // Leaves TLS 1.2 and newer. The options and the verify mode are set before the stream is
  // created, because an SSL object takes them from its context at that moment.
  s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  s.tls.set_default_verify_paths(ec);
  if (ec) return transport_error(ec);
  if (!endpoint.extra_ca_file.empty()) {
    s.tls.load_verify_file(endpoint.extra_ca_file.string(), ec);
    if (ec) {
      return core::Error(link_reason_text(LinkReason::kCertificate),
                         core::Error(localization::compose("Zertifizierungsstelle nicht lesbar: {}",
                                                           endpoint.extra_ca_file.string())));
    }
  }
  s.tls.set_verify_mode(ssl::verify_peer);

  tcp::resolver resolver(s.io);
  const auto addresses = resolver.resolve(endpoint.host, std::to_string(endpoint.port), ec);
  if (ec) return transport_error(ec);

  s.ws.emplace(s.io, s.tls);
  tcp::socket& socket = beast::get_lowest_layer(*s.ws);
  bool connected = false;
  // Addresses are tried one after the other, each with its own time limit: two silent ones can
  // cost 10 s before a third is tried.
  for (const auto& address : addresses) {
    bool done = false;
    boost::system::error_code connect_error;
    socket.async_connect(address.endpoint(), [&](boost::system::error_code e) {
      connect_error = e;
      done = true;
    });
    if (!s.run_until([&] { return done; }, Clock::now() + kConnectTimeout)) {
      boost::system::error_code ignored;
      socket.close(ignored);
      // The handler refers to this iteration's `done` and `connect_error`, so the cancelled
      // connect is given up to a second to finish before they go out of scope.
      s.run_until([&] { return done; }, Clock::now() + std::chrono::seconds(1));
      continue;
    }
    if (!connect_error) {
      connected = true;
      break;
    }
    boost::system::error_code ignored;
    // async_connect opens a closed socket with the protocol of its address, so an IPv6 attempt can
    // be followed by an IPv4 one.
    socket.close(ignored);
  }
  if (!connected) return reason_error(LinkReason::kUnreachable);
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) {
    s.abort_socket();
    return transport_error(ec);
  }

  auto& tls_stream = s.ws->next_layer();
  // SNI carries host names only, so an IP address is left out. The name travels in the first TLS
  // message and must be set before the handshake.
  if (!is_ip_literal(endpoint.host) &&
      SSL_set_tlsext_host_name(tls_stream.native_handle(), endpoint.host.c_str()) != 1) {
    s.abort_socket();
    return core::Error(link_reason_text(LinkReason::kSecureChannel), core::Error("SNI konnte nicht gesetzt werden"));
  }
  tls_stream.set_verify_callback(ssl::host_name_verification(endpoint.host));

  // Runs one handshake step within its time limit.
  auto step = [&](auto start) -> core::Status {
    bool done = false;
    boost::system::error_code error;
    start([&](boost::system::error_code e) {
      error = e;
      done = true;
    });
    if (!s.run_until([&] { return done; }, Clock::now() + kHandshakeTimeout)) {
      s.abort_socket();
      return reason_error(LinkReason::kConnectTimeout);
    }
    if (error) {
      s.abort_socket();
      return transport_error(error);
    }
    return {};
  };
  if (auto tls_done = step([&](auto handler) { tls_stream.async_handshake(ssl::stream_base::client, handler); });
      !tls_done.ok()) {
    return tls_done.error();
  }
  // The message limit is kept by read() itself (see there); Beast's own check would report the
  // TLS teardown's error instead of the limit.
  s.ws->read_message_max(0);
  s.ws->write_buffer_bytes(kBufferBytes);
  // Beast calls this while a read is processed. Close frames are left out because read() learns of
  // them through its error code.
  s.ws->control_callback([&s](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) s.control_seen = true;
  });
  const std::string host_header = endpoint.authority();
  const std::string target(path);
  if (auto ws_done = step([&](auto handler) { s.ws->async_handshake(host_header, target, handler); });
      !ws_done.ok()) {
    return ws_done.error();
  }
  return CloudWebSocket(std::move(impl));
}

core::Status send_json(CloudWebSocket& socket, const core::json::Json& value) {
  return socket.send_text(core::json::write_compact(value));
}

}  // namespace orv::cloud
