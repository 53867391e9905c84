// Test harnesses of the recognition service.
//
// FramedReader reads the stdio protocol from a descriptor: a JSON line, then "binary_length"
// bytes when the line says so. LineService runs the service in the stdio hosting inside the test
// process: a pipe feeds the standard-input reader, another receives the output; the scripted
// stand-in library (or the real one) is the runtime. SignInDouble is the cloud double with an
// account, and the cloud setup that points a service at it.
#pragma once

#include "cloud/setup.h"
#include "cloud/threads.h"
#include "cloud_double.h"
#include "core/clock.h"
#include "core/json.h"
#include "service/protocol.h"
#include "service/service.h"
#include "service/stdio_host.h"
#include "support/standin.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace orv::testing {

using Json = core::json::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Framed {
  Json document;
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
    message.document = Json::parse(buffer_.substr(0, line_end), nullptr, false);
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

// The cloud double with the account anna / geheim (id 42). The sessions' clock (heartbeats
// every 30 s) is a test clock.
class SignInDouble {
 public:
  explicit SignInDouble(const fs::path& folder) {
    cloud_double::Options options;
    options.folder = folder / "ca";
    auto started = cloud_double::CloudDouble::start(options);
    if (!started.ok()) throw std::runtime_error(started.error().full());
    double_ = std::move(*started);
    double_->add_account({"anna", "geheim", 42, "Anna"});
    setup_.endpoint.host = "localhost";
    setup_.endpoint.port = double_->port();
    setup_.endpoint.extra_ca_file = double_->ca().ca_file;
    setup_.key_file = folder / "config" / "session.key";
    setup_.clock = clock_;
  }
  ~SignInDouble() { cloud::wait_for_detached_threads(30s); }

  const cloud::CloudSetup& setup() const { return setup_; }
  cloud_double::CloudDouble& double_server() { return *double_; }
  core::ManualClock& clock() { return *clock_; }

 private:
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::unique_ptr<cloud_double::CloudDouble> double_;
  cloud::CloudSetup setup_;
};

// The service in the stdio hosting, inside this process.
class LineService {
 public:
  LineService(const fs::path& library, const fs::path& journal, std::optional<cloud::CloudSetup> cloud = std::nullopt,
              std::string update_public_key = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    input_ = in[1];
    reader_fd_ = in[0];
    output_ = out[0];
    writer_fd_ = out[1];
    requests_ = std::make_shared<service::RequestQueue>(service::kRequestCapacity);
    reader_ = std::thread(service::read_stdio_requests, reader_fd_, requests_);
    service::ServiceArgs args;
    args.library = library;
    args.journal = journal;
    args.requests = requests_;
    args.sink = service::MessageSink::stream(std::make_shared<service::StdioWriter>(writer_fd_));
    args.cloud_setup = std::move(cloud);
    args.update_public_key = std::move(update_public_key);
    service_ = std::thread([this, args = std::move(args)]() mutable {
      outcome_ = service::run(std::move(args));
      ::close(writer_fd_);  // the reader of the output sees its end
      writer_fd_ = -1;
    });
    reader_frames_.emplace(output_);
  }
  ~LineService() {
    close_input();
    if (service_.joinable()) service_.join();
    if (reader_.joinable()) reader_.join();
    ::close(reader_fd_);
    ::close(output_);
  }

  void send(const Json& request) { write_text(input_, core::json::write_compact(request) + "\n"); }
  void send_text(const std::string& text) { write_text(input_, text); }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  FramedReader& out() { return *reader_frames_; }
  // A request and its reply (local events skipped).
  Json ask(Json request) {
    send(request);
    std::optional<Framed> reply = out().next_reply();
    return reply ? reply->document : Json(nullptr);
  }
  // Waits for the service's end; its outcome.
  core::Status finish() {
    close_input();
    if (service_.joinable()) service_.join();
    if (reader_.joinable()) reader_.join();
    return outcome_;
  }

 private:
  int input_ = -1, reader_fd_ = -1, output_ = -1, writer_fd_ = -1;
  std::shared_ptr<service::RequestQueue> requests_;
  std::thread reader_;
  std::thread service_;
  core::Status outcome_;
  std::optional<FramedReader> reader_frames_;
};

}  // namespace orv::testing
