// FramedReader reads the recognition service's stdio protocol from a descriptor: a JSON line,
// then "binary_length" bytes when the line says so. write_text writes a whole text to a
// descriptor. For tests and tools that drive the service over pipes.
#pragma once

#include "core/json.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace orv::testing {

using namespace std::chrono_literals;

struct Framed {
  core::json::Json document;
  std::string attachment;
};

class FramedReader {
 public:
  explicit FramedReader(int fd) : fd_(fd) {}

  // The next message, or none when the deadline passed or the stream ended first.
  std::optional<Framed> next(std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t line_end;
    while ((line_end = buffer_.find('\n')) == std::string::npos) {
      if (!fill(until)) return std::nullopt;
    }
    Framed message;
    message.document = core::json::Json::parse(buffer_.substr(0, line_end), nullptr, false);
    buffer_.erase(0, line_end + 1);
    const std::size_t length = message.document.is_object() && message.document.contains("binary_length")
                                   ? message.document["binary_length"].get<std::size_t>()
                                   : 0;
    while (buffer_.size() < length) {
      if (!fill(until)) return std::nullopt;
    }
    message.attachment = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return message;
  }

  // The next message that is not a local event.
  std::optional<Framed> next_reply(std::chrono::milliseconds deadline = 30s) {
    while (true) {
      std::optional<Framed> message = next(deadline);
      if (!message || message->document.value("type", "") != "local_event") return message;
    }
  }

  // True when the stream ended (end of file) with nothing left.
  bool ended(std::chrono::milliseconds deadline = 30s) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (buffer_.empty()) {
      if (!fill(until)) return eof_;
    }
    return false;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point until) {
    if (eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

inline void write_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace orv::testing
