// Test harnesses of the recognition service.
//
// LineService runs the service in the stdio hosting inside the test process: a pipe feeds the
// standard-input reader, another receives the output (read with FramedReader); the scripted
// stand-in library (or the real one) is the runtime. SignInDouble (sign_in_double.h) is the cloud
// double with an account, and the cloud setup that points a service at it.
#pragma once

#include "cloud/setup.h"
#include "cloud/threads.h"
#include "cloud_double.h"
#include "core/clock.h"
#include "core/json.h"
#include "service/protocol.h"
#include "service/service.h"
#include "service/stdio_host.h"
#include "service/sign_in_double.h"
#include "support/framed_reader.h"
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
