// A local client of the loopback API for tests, written from HTTP/1.1 and RFC 6455 over plain
// sockets: http_exchange() sends raw request bytes and reads until the server closes (a reply, or
// nothing when the server closed without one); EventClient opens "/api/events" and reads the
// server's text frames. ServiceDouble stands in for the recognition service: it takes the
// requests from the queue the API puts them into and answers them through deliver_reply, as the
// service does.
#pragma once

#include "classic_local_api/routes.h"
#include "core/json.h"
#include "core/text.h"
#include "service/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv::testing {

using Json = core::json::Json;
using namespace std::chrono_literals;

inline int connect_loopback(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval limit{30, 0};  // a test that hangs fails instead
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends what it can (a server that closed early may refuse the rest).
inline bool send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything until the server closes (or the 30 s limit).
inline std::string read_to_end(int fd) {
  std::string out;
  char piece[65536];
  while (true) {
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return out;
    out.append(piece, static_cast<std::size_t>(n));
  }
}

struct HttpReply {
  bool replied = false;  // false: the server closed without a reply
  int status = 0;
  std::string head;
  std::string body;
  std::string raw;

  // The value of the first header of that name (compared in lower case), or none.
  std::optional<std::string> header(std::string_view name) const {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && core::ascii_lower(line.substr(0, colon)) == core::ascii_lower(name)) {
        return std::string(core::trim_ascii_whitespace(line.substr(colon + 1)));
      }
      at = end;
    }
    return std::nullopt;
  }
  Json json() const { return Json::parse(body, nullptr, false); }
};

inline HttpReply parse_reply(std::string raw) {
  HttpReply reply;
  reply.raw = raw;
  const std::size_t end = raw.find("\r\n\r\n");
  if (raw.empty() || end == std::string::npos) return reply;
  reply.replied = true;
  reply.head = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  if (reply.head.starts_with("HTTP/1.1 ") && reply.head.size() >= 12) reply.status = std::stoi(reply.head.substr(9, 3));
  return reply;
}

// Sends `request` as it is and reads the whole answer.
inline HttpReply http_exchange(std::uint16_t port, std::string_view request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_bytes(fd, request);
  ::shutdown(fd, SHUT_WR);  // the request is whole
  HttpReply reply = parse_reply(read_to_end(fd));
  ::close(fd);
  return reply;
}

inline std::string request_text(std::string_view method, std::string_view target, const std::string& token,
                                 std::string_view body = {}, const std::string& extra_headers = {}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  if (!body.empty()) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  text += extra_headers;
  text += "\r\n";
  text += body;
  return text;
}

// GET "/api/events" upgraded to a WebSocket; the server's text frames one at a time.
class EventClient {
 public:
  EventClient(std::uint16_t port, const std::string& token, int receive_buffer = 0) {
    fd_ = connect_loopback(port, receive_buffer);
    if (fd_ < 0) return;
    send_bytes(fd_, request_text("GET", "/api/events", token, {},
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"));
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return;
    }
    const std::size_t end = buffer_.find("\r\n\r\n");
    head_ = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
  }
  ~EventClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  // True when the server switched protocols.
  bool open() const { return head_.starts_with("HTTP/1.1 101"); }
  const std::string& head() const { return head_; }

  // The next text message; none once the server sent a close frame or the connection ended.
  std::optional<Json> next() {
    while (!closed_) {
      if (std::optional<Frame> frame = take_frame()) {
        if (frame->opcode == 1 || frame->opcode == 0) {  // a message, perhaps in fragments
          message_ += frame->payload;
          if (!frame->fin) continue;
          Json parsed = Json::parse(message_, nullptr, false);
          message_.clear();
          return parsed;
        }
        if (frame->opcode == 8) closed_ = close_frame_ = true;
        continue;
      }
      if (!fill()) closed_ = true;
    }
    return std::nullopt;
  }
  // Reads on to the end: true when it was a close frame of the server.
  bool closed_by_server() {
    while (next()) {
    }
    return close_frame_;
  }

  void send_close() { send_frame(8, ""); }
  void send_text(const std::string& text) { send_frame(1, text); }
  void send_ping() { send_frame(9, "ping"); }

 private:
  bool fill() {
    char piece[65536];
    const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buffer_.append(piece, static_cast<std::size_t>(n));
    return true;
  }

  struct Frame {
    bool fin;
    int opcode;
    std::string payload;
  };
  // A whole unmasked frame of the server.
  std::optional<Frame> take_frame() {
    if (buffer_.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    std::uint64_t length = byte(1) & 0x7f;
    std::size_t at = 2;
    if (length == 126) {
      if (buffer_.size() < 4) return std::nullopt;
      length = static_cast<std::uint64_t>(byte(2)) << 8 | byte(3);
      at = 4;
    } else if (length == 127) {
      if (buffer_.size() < 10) return std::nullopt;
      length = 0;
      for (std::size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
      at = 10;
    }
    if (buffer_.size() < at + length) return std::nullopt;
    Frame frame{(byte(0) & 0x80) != 0, byte(0) & 0x0f, buffer_.substr(at, length)};
    buffer_.erase(0, at + length);
    return frame;
  }

  void send_frame(int opcode, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const unsigned char mask[4] = {1, 2, 3, 4};
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xff);
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    send_bytes(fd_, frame);
  }

  int fd_ = -1;
  std::string head_;
  std::string buffer_;
  std::string message_;
  bool closed_ = false;
  bool close_frame_ = false;
};

// The recognition service's part for the API: takes each request from the queue and answers it
// with `answer` (a result, or an error text as the reply's "error"; none: no reply at all).
class ServiceDouble {
 public:
  struct Answer {
    bool ok = true;
    Json result = nullptr;
    std::string error;
    bool reply = true;
    bool raw = false;  // `result` is the whole reply document
  };
  using Script = std::function<Answer(const Json& request)>;

  explicit ServiceDouble(Script script)
      : queue_(std::make_shared<service::RequestQueue>(service::kRequestCapacity)), script_(std::move(script)) {
    thread_ = std::thread([this] {
      while (true) {
        std::optional<Json> request = queue_->receive_for(20ms);
        if (!request) {
          if (queue_->closed()) return;
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(*request);
        }
        Answer answer = script_(*request);
        if (!answer.reply) continue;
        Json reply = answer.raw ? answer.result
                     : answer.ok ? service::success_reply((*request)["id"], answer.result)
                                 : service::failure_reply((*request)["id"], answer.error);
        (void)classic_local_api::deliver_reply(reply);
      }
    });
  }
  ~ServiceDouble() {
    queue_->close();
    thread_.join();
  }

  std::shared_ptr<service::RequestQueue> queue() const { return queue_; }
  std::vector<Json> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::shared_ptr<service::RequestQueue> queue_;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<Json> requests_;
  std::thread thread_;
};

}  // namespace orv::testing
