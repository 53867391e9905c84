// HeadlessChromium: Chromium without a window (/usr/bin/chromium, Debian's package), started on
// one page with a fresh profile in a folder of the test, and driven over its DevTools protocol
// through a pipe pair (--remote-debugging-pipe: JSON messages ended by a NUL byte, commands on
// descriptor 3, answers and events on descriptor 4), so no port is opened. Downloads go to the
// folder's "downloads". One thread; waits are bounded by generous deadlines.
#pragma once

#include "core/json.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orv::testing {

class HeadlessChromium {
 public:
  using Json = core::json::Json;
  static constexpr const char* kProgram = "/usr/bin/chromium";

  HeadlessChromium(const std::filesystem::path& folder, const std::string& url) : folder_(folder) {
    ::signal(SIGPIPE, SIG_IGN);  // a browser that went away must not end the test process
    std::filesystem::create_directories(folder_ / "profile");
    std::filesystem::create_directories(downloads());
    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {kProgram,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + (folder_ / "profile").string(),
                                     url};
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
    posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its helpers in a group of its own
    posix_spawnattr_setpgroup(&attributes, 0);
    if (::posix_spawn(&pid_, kProgram, &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }

  ~HeadlessChromium() {
    if (pid_ > 0 && commands_ >= 0) (void)call("Browser.close", Json::object(), false, std::chrono::seconds(10));
    if (commands_ >= 0) ::close(commands_);
    if (answers_ >= 0) ::close(answers_);
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid_, SIGKILL);  // the group this browser leads
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  bool started() const { return pid_ > 0; }
  std::filesystem::path downloads() const { return folder_ / "downloads"; }
  std::string log() const {
    std::ifstream in(log_path());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Sends a command (to the attached page when `page`) and waits for its answer; null when none
  // came in time or the pipe closed. Events in between are dropped.
  Json call(const std::string& method, const Json& params, bool page,
            std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const int id = ++last_id_;
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (page) message["sessionId"] = session_;
    const std::string text = core::json::write_compact(message) + std::string(1, '\0');
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::write(commands_, text.data() + sent, text.size() - sent);
      if (n <= 0) return nullptr;
      sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::size_t end = pending_.find('\0');
      if (end != std::string::npos) {
        const std::string one = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        auto parsed = core::json::parse(one, 256);
        if (parsed.ok() && parsed->value("id", -1) == id) return *parsed;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd in{answers_, POLLIN, 0};
      if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(answers_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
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
        session_ = attached["result"].value("sessionId", "");
        if (session_.empty()) return false;
        const Json allowed = call("Browser.setDownloadBehavior",
                                  {{"behavior", "allow"}, {"downloadPath", downloads().string()}}, false);
        return allowed.contains("result");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The value of `expression` in the page (a promise is awaited); null when it threw.
  Json evaluate(const std::string& expression) {
    const Json answer =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, true);
    const Json& result = answer.contains("result") ? answer["result"] : Json(nullptr);
    if (!result.is_object() || result.contains("exceptionDetails")) return nullptr;
    return result["result"].value("value", Json(nullptr));
  }

  // Waits until `expression` is true in the page.
  bool wait_until(const std::string& expression, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (evaluate(expression) == Json(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::filesystem::path log_path() const { return folder_ / "chromium.log"; }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
  int last_id_ = 0;
  std::string pending_;
  std::string session_;
};

}  // namespace orv::testing
