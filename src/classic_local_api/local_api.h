// The loopback API: a small HTTP/1.1 server on 127.0.0.1 (a port the system chooses) through which
// one program on this PC reads the recognition state and debug pictures, starts, stops, resets
// and restarts the board, and follows the recognition events over a WebSocket ("/api/events").
// Every request carries the bearer token made when the server started (kept in memory only).
//
// The recognition service owns the one LocalApiServer (service thread). start() runs the
// listener thread "orv-local-api", which accepts connections and gives each its own unnamed
// thread (8 at most, event streams included; a ninth connection gets 503). A connection carries
// one request: its route becomes a request of the service, put into the service's request queue
// like any client's, and the service's reply comes back through deliver_reply() (the process-wide
// table of waiting requests, see routes.h). Destroying the server stops it: the listener ends
// within one poll period, open event streams close; connection threads finish their request.
// The threads are detached and counted with cloud::DetachedThreadScope; they share only
// reference-counted state, so the service may end before them.
//
// publish_events() and broadcast() run on the service thread; they never wait for a client.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "classic_local_api/service_link.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::classic_local_api {

using Json = core::json::Json;

inline constexpr unsigned kMaxConnections = 8;
inline constexpr std::size_t kMaxHeadBytes = 16'384;
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;
inline constexpr std::size_t kStreamQueue = 64;  // events a stream may fall behind

// The server's waits. The defaults are the product's; tests shorten them.
struct Timing {
  // The whole request head must arrive within this time of the connection's start, and the whole
  // body within this time after the head (a client that trickles bytes is cut off).
  std::chrono::milliseconds read_timeout{3000};
  // The whole reply (and each event of a stream) must be taken by the client within this time.
  std::chrono::milliseconds write_timeout{3000};
  // How long a forwarded request waits for the service's reply.
  std::chrono::milliseconds reply_timeout{8000};
  // The listener's wait for a connection between looks at the stop flag.
  std::chrono::milliseconds accept_poll{25};
  // A stream's wait for an event, then for an incoming message, per round.
  std::chrono::milliseconds stream_event_wait{25};
  std::chrono::milliseconds stream_read_wait{20};
};

struct LocalApiShared;

class LocalApiServer {
 public:
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;
  // Stops the server: sets the stop flag and drops every stream's subscription.
  ~LocalApiServer();

  // The account the server was started for.
  const std::string& owner() const { return owner_; }
  std::uint16_t port() const { return port_; }
  // {base_url, bearer_token, camera_and_slot_index_base, events_url}.
  Json connection_info() const;
  // Connection threads that run now (streams included).
  unsigned active_connections() const;

  // Turns one recognition packet of the service into the streams' events: motion states and
  // recognition states as they change, and one "Takeout started" per takeout. Nothing happens
  // while no stream is open.
  void publish_events(const Json& packet);
  // Hands a copy of `event` to every open stream; a stream that is 64 events behind (or ended)
  // loses its subscription and closes.
  void broadcast(const Json& event);

 private:
  friend core::Result<std::unique_ptr<LocalApiServer>> start(std::shared_ptr<RequestQueue>, std::string,
                                                             Timing);
  LocalApiServer(std::shared_ptr<LocalApiShared> shared, std::string owner, std::string token, std::uint16_t port);

  std::shared_ptr<LocalApiShared> shared_;
  const std::string owner_;
  const std::string token_;
  const std::uint16_t port_;
  // The publisher's state (service thread).
  Json last_motion_ = nullptr;
  Json last_state_ = nullptr;
  bool takeout_ = false;
};

// Binds 127.0.0.1 on a free port, makes the bearer token and starts the listener thread. Errors:
// the bind's, the address query's, the thread's (nothing runs then).
core::Result<std::unique_ptr<LocalApiServer>> start(std::shared_ptr<RequestQueue> requests,
                                                    std::string owner, Timing timing = {});

// The service's routing of replies to the requests the API forwarded (process-wide, never
// destroyed): give it to service::emit.
ReplyRouter& reply_router();

}  // namespace orv::classic_local_api
