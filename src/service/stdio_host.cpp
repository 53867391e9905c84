#include "service/stdio_host.h"

#include "core/files.h"
#include "service/service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace orv::service {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Hands the line's document over; false when the service is gone.
bool hand_over(std::string_view line, RequestQueue& requests) {
  core::Result<Json> document = core::json::parse(line, kRequestMaxDepth);
  if (!document.ok()) return true;  // not JSON: dropped
  return requests.send(std::move(document).value()) == RequestQueue::SendResult::Sent;
}

}  // namespace

void read_stdio_requests(int fd, std::shared_ptr<RequestQueue> requests) {
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  std::string chunk(kReadChunk, '\0');
  bool go_on = true;
  while (go_on) {
    const std::size_t end = buffer.find('\n', scanned);
    if (end != std::string::npos) {
      const std::size_t length = end + 1;
      if (length > kMaxRequestLine) break;
      go_on = hand_over(std::string_view(buffer).substr(0, length), *requests);
      buffer.erase(0, length);
      scanned = 0;
      continue;
    }
    if (buffer.size() > kMaxRequestLine) break;  // over-long: the rest is not read
    scanned = buffer.size();
    // Never more than one byte past the limit for the line being read.
    const std::size_t room = std::min(chunk.size(), kMaxRequestLine + 1 - buffer.size());
    const ssize_t n = ::read(fd, chunk.data(), room);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // a read error ends the input; the partial line is dropped
    }
    if (n == 0) {
      if (!buffer.empty()) (void)hand_over(buffer, *requests);  // the last line without a line feed
      break;
    }
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
  }
  (void)requests->send(Json{{"command", "shutdown"}});
}

core::Status run_stdio(const std::filesystem::path& library, const std::filesystem::path& journal) {
  ::signal(SIGPIPE, SIG_IGN);
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0) return core::Error(core::errno_text(errno));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int code = errno;
    ::close(out);
    return core::Error(core::errno_text(code));
  }
  auto requests = std::make_shared<RequestQueue>(kRequestCapacity);
  try {
    std::thread(read_stdio_requests, STDIN_FILENO, requests).detach();
  } catch (const std::system_error& e) {
    ::close(out);
    return core::Error(e.what());
  }
  ServiceArgs args;
  args.library = library;
  args.journal = journal;
  args.requests = requests;
  args.sink = MessageSink::stream(std::make_shared<StdioWriter>(out));
  core::Status outcome = run(std::move(args));
  ::close(out);
  return outcome;
}

}  // namespace orv::service
