// Fuzz target for the recognition service's request side: each input is written as request lines
// to the standard-input reader of one service that runs for the whole fuzzing session (the
// scripted stand-in library as its runtime, a cloud endpoint on a closed port), through the
// reader's JSON parsing, the loop and the command handler. After each input the target checks
// the output: every message is one well-formed JSON line (with its image bytes), and every line
// that parses as JSON is answered exactly once, in order, under its own id, except replies to
// the loopback API's ids, which never reach the client. A missing or unexpected reply, or a
// service that ends, stops the run. Inputs that would end the service (a shutdown request, a
// line over the limit) are skipped.
#include "fuzz_driver.h"

#include "cloud/setup.h"
#include "service/protocol.h"
#include "service/service.h"
#include "service/stdio_host.h"
#include "support/standin.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using orv::core::json::Json;
namespace service = orv::service;

const std::vector<std::string> kSeeds = {
    R"({"command":"status","id":1})",
    R"({"command":"snapshot","id":"s"})",
    R"({"command":"cloud_status","id":[1,{"a":null}]})",
    R"({"command":"stop","id":2,"_client_deadline_ms":18446744073709551615})",
    R"({"command":"surround","enabled":true,"id":3,"config":{"references":["/etc/passwd"]}})",
    R"({"command":"start","local_test":true,"config":{"references":["../../x","a","b"],"reference_sha256":["a","b","c"],"reference_review":"CONFIRMED_EMPTY","lens_pipeline":"RAW","report_folder":"/tmp"},"id":4})",
    R"({"command":"preview_start","config":{"device_bindings":[{"key":"usb=1:2"}],"fourcc":"MJPG"},"id":5})",
    R"({"command":"preview","camera":0,"width":320,"height":180,"full":true,"scaled":true,"board":true,"id":6})",
    R"({"command":"login","username":"anna","password":"geheim","takeover":true,"id":7})",
    R"({"command":"logout","id":8})",
    R"({"command":"restore_session","id":9})",
    R"({"command":"calibrate","camera":1,"x":0.5,"y":-1e308,"force":true,"id":10})",
    R"({"command":"manual_calibration","action":"begin","camera":2,"points":[[0,0]],"id":11})",
    R"({"command":"status","_api_owner":"42","id":12})",
    R"({"command":"status","id":"classic-http:13"})",
    R"({"command":"reset_reference","user_requested":true,"id":14,"_client_deadline_ms":1})",
    "{\"command\":\"status\",\"id\":15}\n[1,2,3]\n\"text\"\n\n{\"command\":\"restart\",\"id\":16}\r",
    R"({"command":"unknown","id":17,"nested":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
    R"({"command":"status","id":"\u00e4\ud83d\ude00"})",
};

// A port on which nothing listens: sessions started by "login" fail at once, on loopback.
constexpr std::uint16_t kClosedPort = 9;

void fail(const std::string& why) {
  std::fprintf(stderr, "service fuzz: %s\n", why.c_str());
  std::abort();
}

class Harness {
 public:
  Harness() : library_(Json::object()) {
    char folder[] = "/tmp/orv-service-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) fail("no temporary folder");
    folder_ = folder;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("no pipes");
    input_ = in[1];
    output_ = out[0];
    auto requests = std::make_shared<service::RequestQueue>(service::kRequestCapacity);
    reader_fd_ = in[0];
    reader_ = std::thread(service::read_stdio_requests, in[0], requests);
    orv::cloud::CloudSetup cloud;
    cloud.endpoint.host = "127.0.0.1";
    cloud.endpoint.port = kClosedPort;
    cloud.key_file = folder_ / "session.key";
    cloud.clock = orv::core::unowned(orv::core::system_clock());
    service::ServiceArgs args;
    args.library = library_.path();
    args.journal = folder_ / "events.sqlite";
    args.requests = requests;
    args.sink = service::MessageSink::stream(std::make_shared<service::StdioWriter>(out[1]));
    args.cloud_setup = cloud;
    service_ = std::thread([this, args = std::move(args)]() mutable {
      orv::core::Status outcome = service::run(std::move(args));
      if (!ending_.load()) {
        fail("the service ended: " + (outcome.ok() ? std::string("shutdown") : outcome.error().full()));
      }
    });
    const Json hello = next_message();
    if (hello.value("type", "") != "service_ready") fail("no hello");
  }

  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Ends the service through the end of its input and waits for its threads: none may run on
  // while the process tears down its globals.
  void stop() {
    ending_.store(true);
    ::close(input_);
    service_.join();
    reader_.join();
    ::close(reader_fd_);
  }

  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) fail("input closed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The next message: a JSON line and its image bytes.
  Json next_message() {
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) fill();
    const std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("type")) fail("output line is no message: " + line);
    if (message.contains("binary_length")) {
      const std::size_t length = message["binary_length"].get<std::size_t>();
      while (buffer_.size() < length) fill();
      buffer_.erase(0, length);
    }
    return message;
  }

 private:
  void fill() {
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) fail("no output within 60 s");
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) fail("output ended");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  orv::testing::StandinLibrary library_;
  std::filesystem::path folder_;
  std::atomic<bool> ending_{false};
  std::thread reader_;
  std::thread service_;
  int reader_fd_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

long replies_checked = 0;

Harness& harness() {
  static Harness* h = [] {
    auto* made = new Harness();
    // Before the globals of the process go; deleting it removes its folders.
    std::atexit([] {
      harness().stop();
      delete &harness();
      std::printf("%ld replies checked\n", replies_checked);
    });
    return made;
  }();
  return *h;
}

}  // namespace

const std::vector<std::string>& fuzz_seeds() { return kSeeds; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text += '\n';
  std::vector<Json> expected;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start) + 1;
    const std::string_view line(text.data() + start, end - start);
    start = end;
    if (line.size() > service::kMaxRequestLine) return 0;
    orv::core::Result<Json> request = orv::core::json::parse(line, service::kRequestMaxDepth);
    if (!request.ok()) continue;  // dropped without a word
    if (service::request_command(*request) == "shutdown") return 0;
    const Json id = service::request_id(*request);
    if (service::is_loopback_reply({{"type", "reply"}, {"id", id}})) continue;
    expected.push_back(id);
  }
  Harness& service = harness();
  service.write(text);
  for (const Json& id : expected) {
    Json reply = service.next_message();
    while (reply["type"] == "local_event") reply = service.next_message();
    if (reply["type"] != "reply") fail("unexpected message: " + reply.dump());
    if (reply["id"] != id) fail("reply " + reply.dump() + " where id " + id.dump() + " was due");
    if (!reply["ok"].is_boolean()) fail("reply without ok: " + reply.dump());
    ++replies_checked;
  }
  return 0;
}
