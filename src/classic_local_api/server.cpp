// The listener and the connections of the loopback API: plain sockets, non-blocking, every read
// and write bounded by a deadline (poll). The event stream's WebSocket is event_stream.cpp.
#include "classic_local_api/local_api.h"
#include "classic_local_api/request_head.h"
#include "classic_local_api/routes.h"
#include "classic_local_api/shared.h"
#include "cloud/threads.h"
#include "core/files.h"
#include "core/ids.h"
#include "platform/thread_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace orv::classic_local_api {
namespace {

using core::Error;
using core::Result;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 65'536;
constexpr const char* kJson = "application/json";

// Waits until `fd` is ready for `events` or the deadline passed; false then (or on an error).
bool wait_ready(int fd, short events, Steady::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Appends what arrives (at most `max` bytes) before the deadline; false at the end of the
// stream, on an error or when the deadline passed.
bool read_some(int fd, std::string& buffer, std::size_t max, Steady::time_point deadline) {
  const std::size_t old = buffer.size();
  buffer.resize(old + max);
  while (true) {
    const ssize_t n = ::recv(fd, buffer.data() + old, max, 0);
    if (n > 0) {
      buffer.resize(old + static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, deadline)) continue;
    buffer.resize(old);
    return false;
  }
}

bool write_all(int fd, std::string_view bytes, Steady::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

std::string reply_bytes(unsigned status, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
  out += "Content-Type: ";
  out += content_type;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string error_body(const std::string& text) { return core::json::write_compact(Json{{"error", text}}); }

// Writes one whole reply within the write time-out.
bool write_reply(int fd, unsigned status, std::string_view content_type, std::string_view body,
                 std::chrono::milliseconds timeout) {
  return write_all(fd, reply_bytes(status, content_type, body), Steady::now() + timeout);
}

// After a reply to a request whose body was not read: stop sending and take in what the client
// still sends (until it closes, at most `timeout`), so that closing does not reset the connection
// before the client read the reply.
void drain_before_close(int fd, std::chrono::milliseconds timeout) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Steady::now() + timeout;
  std::string sink;
  while (read_some(fd, sink, kReadPiece, until)) sink.clear();
}

// One request on the connection, and its reply or event stream. Returning closes the socket;
// a request that fails to read or parse gets no reply.
void serve(Connection& c) {
  const int fd = c.socket.get();
  const Timing& timing = c.shared->timing;

  // The head: at most 16384 bytes up to and including its empty line.
  std::string buffer;
  std::size_t head_end = 0;
  const auto head_by = Steady::now() + timing.read_timeout;
  while (true) {
    const std::size_t searched = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    if (!read_some(fd, buffer, std::min(kReadPiece, kMaxHeadBytes - buffer.size()), head_by)) return;
    const std::size_t end = buffer.find("\r\n\r\n", searched);
    if (end != std::string::npos) {
      head_end = end + 4;
      break;
    }
    if (buffer.size() >= kMaxHeadBytes) return;  // HEADERS_TOO_LARGE
  }
  Result<RequestHead> head = parse_head(std::string_view(buffer).substr(0, head_end), c.token);
  if (!head.ok()) return;
  if (!head->authenticated) {
    write_reply(fd, 401, kJson, error_body("LOCAL_API_AUTH_REQUIRED"), timing.write_timeout);
    if (head->content_length > buffer.size() - head_end) drain_before_close(fd, timing.read_timeout);
    return;
  }
  if (head->content_length > kMaxBodyBytes) return;  // BODY_TOO_LARGE

  const std::size_t body_end = head_end + static_cast<std::size_t>(head->content_length);
  const auto body_by = Steady::now() + timing.read_timeout;
  while (buffer.size() < body_end) {
    if (!read_some(fd, buffer, std::min(kReadPiece, body_end - buffer.size()), body_by)) return;
  }
  Json body = Json::object();
  if (head->content_length > 0) {
    Result<Json> parsed = core::json::parse(std::string_view(buffer).substr(head_end, body_end - head_end));
    if (!parsed.ok()) return;
    body = std::move(parsed).value();
  }

  Result<Json> routed = route(head->method, head->target, body);
  if (!routed.ok()) {
    write_reply(fd, 404, kJson, error_body(routed.error().text()), timing.write_timeout);
    return;
  }
  const bool events = core::json::is_text(core::json::member(*routed, "command"), kEventsCommand);
  Result<Json> result = forward_to_service(*c.requests, c.owner, std::move(routed).value(), timing.reply_timeout);
  if (!result.ok()) {
    write_reply(fd, 409, kJson, error_body(result.error().text()), timing.write_timeout);
    return;
  }
  if (events) {
    if (head->websocket) serve_event_stream(c, std::move(buffer), *result);
    return;  // WEBSOCKET_UPGRADE_REQUIRED otherwise
  }
  if (core::json::is_text(core::json::member(*result, "content_type"), "image/png")) {
    const std::optional<std::string> png = core::base64_decode(core::json::string_or(*result, "data"));
    if (!png) return;
    write_reply(fd, 200, "image/png", *png, timing.write_timeout);
    return;
  }
  write_reply(fd, 200, kJson, core::json::write_compact(*result), timing.write_timeout);
}

void start_connection(Connection connection) {
  cloud::announce_detached_thread();
  try {
    std::thread([c = std::move(connection)]() mutable {
      cloud::DetachedThreadScope counted;
      serve(c);
      c.leave();
      c.socket.reset();
    }).detach();
  } catch (const std::system_error&) {
    cloud::cancel_detached_thread();
    throw;
  }
}

// Accept errors that concern one connection only (Linux passes a new connection's network
// errors to accept), or a shortage that passes: the listener goes on after its poll period.
bool passing_accept_error(int code) {
  switch (code) {
    case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EMFILE: case ENFILE:
    case ENOBUFS: case ENOMEM:
      return true;
    default:
      return false;
  }
}

void accept_loop(Socket listener, std::string token, std::string owner,
                 std::shared_ptr<RequestQueue> requests, std::shared_ptr<LocalApiShared> shared) {
  cloud::DetachedThreadScope counted;
  platform::set_thread_name("orv-local-api");
  const std::chrono::milliseconds poll_period = shared->timing.accept_poll;
  while (!shared->stop.load()) {
    Socket client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (client.get() < 0) {
      const int code = errno;
      if (code == EAGAIN || code == EWOULDBLOCK) {
        (void)wait_ready(listener.get(), POLLIN, Steady::now() + poll_period);
      } else if (passing_accept_error(code)) {
        std::this_thread::sleep_for(poll_period);
      } else {
        return;
      }
      continue;
    }
    if (shared->active.fetch_add(1) >= kMaxConnections) {
      shared->active.fetch_sub(1);
      // Never waits: the reply fits the new socket's buffer, or is lost.
      const std::string busy = reply_bytes(503, kJson, error_body("LOCAL_API_BUSY"));
      (void)::send(client.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
      continue;
    }
    try {
      start_connection(Connection{std::move(client), token, owner, requests, shared});
    } catch (const std::system_error&) {
      shared->active.fetch_sub(1);
      return;  // the system refuses threads: the listener ends
    }
  }
}

}  // namespace

LocalApiServer::LocalApiServer(std::shared_ptr<LocalApiShared> shared, std::string owner, std::string token,
                               std::uint16_t port)
    : shared_(std::move(shared)), owner_(std::move(owner)), token_(std::move(token)), port_(port) {}

LocalApiServer::~LocalApiServer() {
  shared_->stop.store(true);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->subscribers.clear();
}

Json LocalApiServer::connection_info() const {
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  return {{"base_url", "http://" + address},
          {"bearer_token", token_},
          {"camera_and_slot_index_base", 0},
          {"events_url", "ws://" + address + "/api/events"}};
}

unsigned LocalApiServer::active_connections() const { return shared_->active.load(); }

Result<std::unique_ptr<LocalApiServer>> start(std::shared_ptr<RequestQueue> requests, std::string owner,
                                              Timing timing) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return Error("LOCAL_API_SOCKET: " + core::errno_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return Error("LOCAL_API_BIND: 127.0.0.1:0: " + core::errno_text(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Error("LOCAL_API_ADDRESS: " + core::errno_text(errno));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  std::string token = core::uuid_v4();
  auto shared = std::make_shared<LocalApiShared>(timing);
  cloud::announce_detached_thread();
  try {
    std::thread(accept_loop, std::move(listener), token, owner, std::move(requests), shared).detach();
  } catch (const std::system_error& e) {
    cloud::cancel_detached_thread();
    return Error(std::string("LOCAL_API_THREAD: ") + e.what());
  }
  return std::unique_ptr<LocalApiServer>(new LocalApiServer(std::move(shared), std::move(owner), std::move(token), port));
}

}  // namespace orv::classic_local_api
