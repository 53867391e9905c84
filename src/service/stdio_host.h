// The recognition service as the whole process (--service-stdio): requests arrive as JSON lines
// on standard input, read by an unnamed, unjoined reader thread into the request queue; the
// service runs on the calling thread and writes its hello, replies and local events as lines on
// standard output. The protocol's output goes to a private copy of descriptor 1, and descriptor
// 1 then points at standard error, so that no stray print (a library's trace) can corrupt the
// framed output. SIGPIPE is ignored: a reader that went away ends the service with a write
// error instead of killing the process.
#pragma once

#include "core/error.h"
#include "service/protocol.h"

#include <filesystem>
#include <memory>

namespace orv::service {

// A line holds at most this many bytes, its line feed included.
inline constexpr std::size_t kMaxRequestLine = 1'048'576;

// The reader: each line that parses as one JSON document (white space around it allowed) is
// handed to the queue, waiting while it is full; other lines are dropped without a word. The end
// of the input, a read error or an over-long line ends the reading; then {"command":"shutdown"}
// is offered. A closed queue (the service is gone) ends it at once. `fd` is not closed.
void read_stdio_requests(int fd, std::shared_ptr<RequestQueue> requests);

// The host: returns the service's outcome.
core::Status run_stdio(const std::filesystem::path& library, const std::filesystem::path& journal);

}  // namespace orv::service
