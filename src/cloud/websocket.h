// CloudWebSocket: one WebSocket connection to the cloud service over TLS (wss), used by the
// board socket and the media uplink. connect_websocket resolves the endpoint's host, tries each
// address for at most 5 s, verifies the certificate against the system's authorities plus the
// endpoint's extra CA file and its host name (with SNI), and performs the WebSocket handshake
// (each of the two handshakes within 8 s). Messages and frames are limited to 1 MiB; a larger
// one is a read error that drops the connection. Every error reads as the sentence of its reason
// (link_status.h); the socket's, TLS or WebSocket text is its cause. After the handshake a read
// waits at most the given time (20 ms by default) and reports when nothing arrived; a send fails
// after 5 s. One thread uses a connection at a time; Boost.Beast stays inside websocket.cpp.
#pragma once

#include "cloud/endpoint.h"
#include "cloud/link_status.h"
#include "core/error.h"
#include "core/json.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace boost::system {
class error_code;
}

namespace orv::cloud {

inline constexpr std::size_t kMaxWebSocketMessage = 1'048'576;

class CloudWebSocket {
 public:
  enum class Kind {
    Nothing,  // the wait passed without a message
    Text,
    Binary,
    Control,  // a ping or pong arrived (a ping is answered by the connection)
    Closed,   // the cloud sent a close frame
  };
  struct Incoming {
    Kind kind = Kind::Nothing;
    std::string data;
  };

  CloudWebSocket(CloudWebSocket&&) noexcept;
  CloudWebSocket& operator=(CloudWebSocket&&) noexcept;
  ~CloudWebSocket();  // drops the connection without a close frame

  // Waits at most `wait` for the next message. An error is the sentence of its reason; the
  // connection is unusable afterwards.
  core::Result<Incoming> read(std::chrono::milliseconds wait = std::chrono::milliseconds(20));
  // A send (or ping) that takes longer than this fails and breaks the connection (5 s at first).
  void set_send_timeout(std::chrono::milliseconds timeout);
  core::Status send_text(std::string_view text);
  core::Status send_binary(std::string_view bytes);
  core::Status ping();
  // Sends a close frame without status code and waits briefly for the peer; errors are ignored.
  void close();
  // Any thread: the read that waits now, or else the next one, returns at once (with nothing
  // when no message is there).
  void wake();

  struct Impl;

 private:
  friend core::Result<CloudWebSocket> connect_websocket(const CloudEndpoint&, std::string_view);
  explicit CloudWebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens "wss://" + endpoint + path. Errors: "Cloud-Verbindung nicht verfügbar" when no address
// accepts the connection; otherwise the sentence of the failure's reason, with the system's, TLS
// or WebSocket text as its cause.
core::Result<CloudWebSocket> connect_websocket(const CloudEndpoint& endpoint, std::string_view path);

// The reason a failure of the socket, its TLS or its WebSocket layer stands for; kUnknown for a
// failure none of them names.
LinkReason transport_failure_reason(const boost::system::error_code& error);

// Sends the value as one compact JSON text frame.
core::Status send_json(CloudWebSocket& socket, const core::json::Json& value);

}  // namespace orv::cloud
