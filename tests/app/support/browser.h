// What the browser tests need besides the board: a network namespace of their own and headless
// Chromium driven over the DevTools protocol.
//
// NetworkNamespace: `ip netns add` a namespace with loopback up and a veth pair whose two ends
// (10.77.0.1/24 and 10.77.0.2/24) both live inside it, so that ICE finds host addresses while
// nothing leaves the machine; enter() moves the calling thread (and every thread and process it
// starts afterwards) into it, leave() back. The destructor leaves and deletes the namespace;
// namespaces a killed run left behind are deleted by the next one. Needs root.
//
// Browser: /usr/bin/chromium --headless with a fresh profile folder, speaking the DevTools
// protocol over the pipes of --remote-debugging-pipe (NUL-separated JSON on fds 3 and 4); it
// trusts the one server key given (the cloud double's) and shows local addresses to WebRTC. Only
// the thread that made it may use it. The destructor ends the browser and removes the profile.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orv::testing {

// Runs a program with arguments (no shell) and waits; its exit status, -1 when it could not run.
inline int run_program(const std::vector<std::string>& args, std::string* output = nullptr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (output != nullptr) *output = text;
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NetworkNamespace {
 public:
  static constexpr const char* kPrefix = "orv-rtc-";

  // Nothing when it could not be made (not root, no `ip`); `why` says what failed.
  static std::unique_ptr<NetworkNamespace> create(std::string& why) {
    remove_leftovers();
    auto ns = std::unique_ptr<NetworkNamespace>(new NetworkNamespace(kPrefix + std::to_string(::getpid())));
    const std::string& n = ns->name_;
    const std::vector<std::vector<std::string>> steps{
        {"ip", "netns", "add", n},
        {"ip", "-n", n, "link", "set", "lo", "up"},
        {"ip", "-n", n, "link", "add", "orv0", "type", "veth", "peer", "name", "orv1"},
        {"ip", "-n", n, "addr", "add", "10.77.0.1/24", "dev", "orv0"},
        {"ip", "-n", n, "addr", "add", "10.77.0.2/24", "dev", "orv1"},
        {"ip", "-n", n, "link", "set", "orv0", "up"},
        {"ip", "-n", n, "link", "set", "orv1", "up"},
    };
    for (const auto& step : steps) {
      std::string output;
      if (run_program(step, &output) != 0) {
        why = step[1] == "netns" && step[2] == "add" ? "cannot add a network namespace: " + output
                                                     : "network namespace set-up failed: " + output;
        return nullptr;
      }
      ns->created_ = true;
    }
    return ns;
  }

  ~NetworkNamespace() {
    leave();
    if (created_) run_program({"ip", "netns", "delete", name_});
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool enter() {
    if (original_ >= 0) return true;
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
    if (!entered && original_ >= 0) {
      ::close(original_);
      original_ = -1;
    }
    return entered;
  }
  void leave() {
    if (original_ < 0) return;
    ::setns(original_, CLONE_NEWNET);
    ::close(original_);
    original_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {}

  static void remove_leftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(kPrefix, 0) != 0) continue;
      const std::string pid = name.substr(std::string(kPrefix).size());
      if (!std::filesystem::exists("/proc/" + pid)) run_program({"ip", "netns", "delete", name});
    }
  }

  std::string name_;
  bool created_ = false;
  int original_ = -1;
};

// Base64 of the SHA-256 of the first certificate's public key in a PEM file: the value
// Chromium's --ignore-certificate-errors-spki-list takes.
inline std::string spki_sha256(const std::filesystem::path& pem) {
  std::FILE* file = std::fopen(pem.c_str(), "r");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return {};
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  X509_free(certificate);
  unsigned char encoded[4 * EVP_MAX_MD_SIZE];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

class Browser {
 public:
  using Json = nlohmann::json;

  // Starts Chromium; check started().
  explicit Browser(const std::string& trusted_spki) {
    char pattern[] = "/tmp/orv-chromium-XXXXXX";
    profile_ = ::mkdtemp(pattern);
    int commands[2];
    int replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return;
    const int log = ::open((profile_ / "chromium.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    if (log >= 0) {
      posix_spawn_file_actions_adddup2(&actions, log, 1);
      posix_spawn_file_actions_adddup2(&actions, log, 2);
    }
    // Nothing else of this process goes along (sockets of the double or the board among them:
    // a copy held open by the browser would keep their connections alive).
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    std::vector<std::string> args{"/usr/bin/chromium",
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--no-first-run",
                                  "--disable-features=WebRtcHideLocalIpsWithMdns",
                                  "--autoplay-policy=no-user-gesture-required",
                                  "--user-data-dir=" + (profile_ / "profile").string(),
                                  "--ignore-certificate-errors-spki-list=" + trusted_spki,
                                  "--remote-debugging-pipe",
                                  "about:blank"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (log >= 0) ::close(log);
    ::close(commands[0]);
    ::close(replies[1]);
    to_ = commands[1];
    from_ = replies[0];
  }

  ~Browser() {
    if (to_ >= 0) ::close(to_);  // the browser ends when its pipe closes
    if (pid_ > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (from_ >= 0) ::close(from_);
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return pid_ > 0 && to_ >= 0 && from_ >= 0; }

  // Opens a tab with the page and attaches to it; false when the browser does not answer.
  bool open(const std::string& url) {
    const Json target = call("Target.createTarget", {{"url", url}}, false);
    if (!target.contains("targetId")) return false;
    const Json attached = call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
    if (!attached.contains("sessionId")) return false;
    session_ = attached["sessionId"].get<std::string>();
    return true;
  }

  // Evaluates an expression in the page, awaiting a promise; its value, or an object with
  // "exception" when it threw, or null when the browser did not answer within the time.
  Json evaluate(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const Json result =
        call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, true, timeout);
    if (result.contains("exceptionDetails")) return Json{{"exception", result["exceptionDetails"]}};
    if (!result.contains("result")) return Json();
    return result["result"].value("value", Json());
  }

  // Evaluates `expression` until it gives true or the deadline passes.
  bool wait_for(const std::string& expression, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (evaluate(expression) == Json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string log() const {
    std::ifstream in(profile_ / "chromium.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // One DevTools command; its "result", or null on an error or time-out.
  Json call(const std::string& method, const Json& params, bool in_session,
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const int id = ++next_id_;
    Json message{{"id", id}, {"method", method}, {"params", params}};
    if (in_session && !session_.empty()) message["sessionId"] = session_;
    std::string text = message.dump();
    text.push_back('\0');
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(to_, text.data() + written, text.size() - written);
      if (n <= 0) return Json();
      written += static_cast<std::size_t>(n);
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto end = buffer_.find('\0');
      if (end != std::string::npos) {
        Json reply = Json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (reply.is_object() && reply.value("id", 0) == id) return reply.value("result", Json());
        continue;  // an event, or the reply to an earlier command that timed out
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Json();
      pollfd readable{from_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return Json();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path profile_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::string session_;
};

}  // namespace orv::testing
