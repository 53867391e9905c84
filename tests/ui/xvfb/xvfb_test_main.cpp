// The real-window tests: the xcb platform on an X server of their own, with the software renderer
// as the program uses. The server is Xvfb, started here with -displayfd: it takes a free display
// itself and writes its number back, so no other server can take that display between the choice
// and the start (as with a display picked by its lock files). Without Xvfb the tests use DISPLAY
// when an X server answers there and are skipped otherwise (exit status 77, which CTest reports
// as skipped). A server that does not start or a display that does not answer fails the run with
// the reason, before the toolkit would abort on it.
#include <QGuiApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Orvane_UiPlugin)

namespace {

// The file a program name names on PATH, or nothing.
std::optional<std::string> on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string folder = folders.substr(at, end - at);
    const std::string file = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return file;
    at = end + 1;
  }
  return std::nullopt;
}

// An Xvfb of this run: started with -displayfd, ended with the run (and with this process, should
// it die first).
class OwnServer {
 public:
  ~OwnServer() { stop(); }

  // The display the server took (":N"), or the reason it has none.
  bool start(const std::string& program, std::string& display, std::string& reason) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      reason = std::string("no pipe for the display number: ") + std::strerror(errno);
      return false;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      reason = std::string("Xvfb could not be started: ") + std::strerror(errno);
      ::close(fds[0]);
      ::close(fds[1]);
      pid_ = 0;
      return false;
    }
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      // dup2 leaves the copy open across exec.
      constexpr int kDisplayFd = 3;
      if (fds[1] == kDisplayFd) {
        ::fcntl(kDisplayFd, F_SETFD, 0);
      } else if (::dup2(fds[1], kDisplayFd) < 0) {
        ::_exit(127);
      }
      std::vector<const char*> args = {"Xvfb",   "-displayfd", "3",          "-screen", "0",
                                       "1280x1024x24", "-nolisten", "tcp", nullptr};
      ::execv(program.c_str(), const_cast<char* const*>(args.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    const std::optional<std::string> number = read_number(fds[0], reason);
    ::close(fds[0]);
    if (!number) {
      stop();
      return false;
    }
    display = ":" + *number;
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }

 private:
  // The newline-ended number the server writes once it listens; a bound only against a server
  // that hangs.
  std::optional<std::string> read_number(int fd, std::string& reason) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        reason = "Xvfb named no display within 60 s";
        return std::nullopt;
      }
      pollfd wait{fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char piece[32];
      const ssize_t got = ::read(fd, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        int status = 0;
        const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (ended) pid_ = 0;
        reason = "Xvfb ended before it named a display";
        if (ended && WIFEXITED(status)) reason += " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        if (ended && WIFSIGNALED(status)) reason += " (signal " + std::to_string(WTERMSIG(status)) + ")";
        return std::nullopt;
      }
      text.append(piece, static_cast<std::size_t>(got));
    }
    text.resize(text.find('\n'));
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
      reason = "Xvfb wrote no display number: \"" + text + "\"";
      return std::nullopt;
    }
    return text;
  }

  pid_t pid_ = 0;
};

bool reachable(const char* display) {
  xcb_connection_t* probe = xcb_connect(display, nullptr);
  const bool ok = xcb_connection_has_error(probe) == 0;
  xcb_disconnect(probe);
  return ok;
}

// Why the X server of the run is not there; empty when it answers.
std::string& display_failure() {
  static std::string reason;
  return reason;
}

}  // namespace

// Runs alone when the X server is not there, and fails with the reason.
TEST(XServer, Answers) { EXPECT_TRUE(display_failure().empty()) << display_failure(); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  OwnServer server;
  std::string& failure = display_failure();
  if (const std::optional<std::string> xvfb = on_path("Xvfb")) {
    std::string display;
    if (!server.start(*xvfb, display, failure)) {
      failure = "the tests' own X server: " + failure;
    } else {
      ::setenv("DISPLAY", display.c_str(), 1);
      if (!reachable(display.c_str())) failure = "the tests' own X server on " + display + " does not answer";
    }
  } else if (!reachable(nullptr)) {
    std::fprintf(stderr, "skipped: Xvfb is not installed and no X server answers on DISPLAY=%s\n",
                 std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    return 77;
  }
  if (!failure.empty()) {
    GTEST_FLAG_SET(filter, "XServer.Answers");
    return RUN_ALL_TESTS();
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
