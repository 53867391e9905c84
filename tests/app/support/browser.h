// What the browser tests need: headless Chromium driven over the DevTools protocol and, for the
// video tests, a network namespace of their own.
//
// NetworkNamespace: `ip netns add` a namespace with loopback up and a veth pair whose two ends
// (10.77.0.1/24 and 10.77.0.2/24) both live inside it, so that ICE finds host addresses while
// nothing leaves the machine; enter() moves the calling thread (and every thread and process it
// starts afterwards) into it, leave() back. The destructor leaves and deletes the namespace;
// namespaces a killed run left behind are deleted by the next one. Needs root.
//
// Browser: Chromium without a window (/usr/bin/chromium, Debian's package) on a fresh profile in
// a folder of the test (or a temporary one), driven over the DevTools protocol through the pipes
// of --remote-debugging-pipe (NUL-separated JSON, commands on descriptor 3, answers and events on
// 4), so that no port is opened. It trusts the one server key given (the cloud double's), shows
// local addresses to WebRTC, and downloads go to the folder's "downloads". Only the thread that
// made it may use it; waits are bounded by generous deadlines. The destructor closes the browser
// (its helpers with it) and removes a temporary folder.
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

struct BrowserOptions {
  // The profile, the log and "downloads"; none: a temporary folder, removed with the browser.
  std::filesystem::path folder{};
  // The page it starts on.
  std::string url = "about:blank";
  // The one server key it trusts besides the system's (spki_sha256 of the server's certificate).
  std::string trusted_spki{};
};

class Browser {
 public:
  using Json = nlohmann::json;
  static constexpr const char* kProgram = "/usr/bin/chromium";

  // Starts Chromium; check started().
  explicit Browser(BrowserOptions options) : folder_(std::move(options.folder)) {
    ::signal(SIGPIPE, SIG_IGN);  // a browser that went away must not end the test process
    if (folder_.empty()) {
      char pattern[] = "/tmp/orv-chromium-XXXXXX";
      if (::mkdtemp(pattern) == nullptr) return;
      folder_ = pattern;
      temporary_ = true;
    }
    std::filesystem::create_directories(folder_ / "profile");
    std::filesystem::create_directories(downloads());
    int commands[2];
    int replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{kProgram,
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--no-first-run",
                                  "--disable-features=WebRtcHideLocalIpsWithMdns",
                                  "--autoplay-policy=no-user-gesture-required",
                                  "--user-data-dir=" + (folder_ / "profile").string(),
                                  "--remote-debugging-pipe"};
    if (!options.trusted_spki.empty()) args.push_back("--ignore-certificate-errors-spki-list=" + options.trusted_spki);
    args.push_back(options.url);
    // Its home and configuration in the folder, so that nothing of the user's is read or written.
    std::vector<std::string> env = {"HOME=" + folder_.string(), "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                    "XDG_CACHE_HOME=" + (folder_ / "cache").string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("XDG_CACHE_HOME=", 0) != 0) {
        env.push_back(entry);
      }
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 4);
    // Nothing else of this process goes along (sockets of the double or the board among them:
    // a copy held open by the browser would keep their connections alive).
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its helpers in a group of its own
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, kProgram, &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(replies[1]);
    to_ = commands[1];
    from_ = replies[0];
  }
  // On about:blank, trusting the server key `trusted_spki`, in a temporary folder.
  explicit Browser(const std::string& trusted_spki) : Browser(BrowserOptions{{}, "about:blank", trusted_spki}) {}

  ~Browser() {
    if (pid_ > 0 && to_ >= 0) (void)call("Browser.close", Json::object(), false, std::chrono::seconds(10));
    if (to_ >= 0) ::close(to_);  // the browser ends when its pipe closes
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(-pid_, SIGKILL);  // the group this browser leads
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (temporary_) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return pid_ > 0 && to_ >= 0 && from_ >= 0; }
  std::filesystem::path downloads() const { return folder_ / "downloads"; }

  // Opens a tab with the page and attaches to it; false when the browser does not answer.
  bool open(const std::string& url) {
    const Json target = call("Target.createTarget", {{"url", url}}, false).value("result", Json());
    if (!target.contains("targetId")) return false;
    const Json attached =
        call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false).value("result", Json());
    if (!attached.contains("sessionId")) return false;
    session_ = attached["sessionId"].get<std::string>();
    return true;
  }

  // Attaches to the page the browser was started on (waiting until it exists) and lets downloads
  // go to downloads().
  bool attach(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json targets = call("Target.getTargets", Json::object(), false);
      if (targets.is_null()) return false;
      for (const Json& target : targets["result"].value("targetInfos", Json::array())) {
        if (target.value("type", "") != "page") continue;
        const Json attached =
            call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false);
        session_ = attached.value("result", Json::object()).value("sessionId", "");
        if (session_.empty()) return false;
        const Json allowed = call("Browser.setDownloadBehavior",
                                  {{"behavior", "allow"}, {"downloadPath", downloads().string()}}, false);
        return allowed.contains("result");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Evaluates an expression in the page, awaiting a promise; its value, or an object with
  // "exception" when it threw, or null when the browser did not answer within the time.
  Json evaluate(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const Json result =
        call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, true,
             timeout)
            .value("result", Json());
    if (result.contains("exceptionDetails")) return Json{{"exception", result["exceptionDetails"]}};
    if (!result.contains("result")) return Json();
    return result["result"].value("value", Json());
  }

  // Evaluates `expression` until it gives true or the deadline passes.
  bool wait_for(const std::string& expression, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (evaluate(expression) == Json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string log() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // One DevTools command (to the attached page when `in_session`) and its whole answer; null on
  // a closed pipe or when none came in time. Events in between are dropped.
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
        if (reply.is_object() && reply.value("id", 0) == id) return reply;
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

 private:
  std::filesystem::path log_path() const { return folder_ / "chromium.log"; }

  std::filesystem::path folder_;
  bool temporary_ = false;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::string session_;
};

}  // namespace orv::testing
