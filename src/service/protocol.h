// The recognition service's protocol: the hello, requests, replies and local events as JSON
// documents, each travelling with a byte attachment (the pixels of a preview, else empty), and
// the two ways they leave the service (MessageSink): as items of the in-process reply channel
// (application thread hosting, nothing serialised), or as lines on a descriptor (stdio hosting:
// compact JSON, a line feed, then the attachment's bytes, read by count).
//
// emit() runs on the service thread only. A StdioWriter may be shared, but every message is
// written whole under its lock.
#pragma once

#include "classic_local_api/service_link.h"
#include "core/channel.h"
#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orv::service {

using Json = core::json::Json;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kProtocolVersion = 1;
// Requests waiting for the service; a client never waits for room.
inline constexpr std::size_t kRequestCapacity = 8;
// Nesting limit of requests that arrive as text.
inline constexpr int kRequestMaxDepth = 64;
// Ids of the loopback API's requests start with this text.
using classic_local_api::kLoopbackIdPrefix;
// The error of a message that the client's side no longer takes.
inline constexpr const char* kApplicationClosed = "APPLICATION_CLOSED";

struct Message {
  Json document;
  Bytes attachment;
};

// An item of the reply channel: a message, or the error that ended the service before its hello.
using ReplyItem = core::Result<Message>;
using ReplyChannel = core::Channel<ReplyItem>;
// Requests as JSON documents (any kind: the service reads what it needs).
using RequestQueue = classic_local_api::RequestQueue;

enum class Hosting { ApplicationThread, StdioDiagnostic };
std::string_view hosting_name(Hosting hosting);  // "application_thread", "stdio_diagnostic"

// Writes whole messages to a descriptor it does not own.
class StdioWriter {
 public:
  explicit StdioWriter(int fd) : fd_(fd) {}
  // The document as compact JSON, a line feed, the attachment. Errors: the system's text.
  core::Status write(const Json& document, const Bytes& attachment);

 private:
  std::mutex mutex_;
  const int fd_;
};

// Where the service's messages go.
class MessageSink {
 public:
  static MessageSink channel(std::shared_ptr<ReplyChannel> replies);
  static MessageSink stream(std::shared_ptr<StdioWriter> writer);

  Hosting hosting() const { return replies_ ? Hosting::ApplicationThread : Hosting::StdioDiagnostic; }
  // APPLICATION_CLOSED when the client released the reply channel.
  core::Status send(Json document, Bytes attachment);
  // Puts the error that ended the service (a closed channel is ignored; nothing on a stream).
  void send_error(core::Error error);
  // Releases the service's end: the client then sees the reply channel closed.
  void close();

 private:
  std::shared_ptr<ReplyChannel> replies_;
  std::shared_ptr<StdioWriter> writer_;
};

// The loopback API's routing of replies to the requests it forwarded.
using classic_local_api::ReplyRouter;

// A reply to a loopback API request ("id" a text with the loopback prefix).
bool is_loopback_reply(const Json& document);

// Sends one message. A loopback reply goes to `router` (none: nobody waits) and never to the
// sink, also when its waiter has gone. Errors: the sink's.
core::Status emit(MessageSink& sink, ReplyRouter* router, Json document, Bytes attachment = {});

// The messages. `id` is the request's id, null when it had none.
Json hello(Hosting hosting, const std::string& run_id, pid_t process_id);
Json success_reply(Json id, Json result);
Json failure_reply(Json id, const std::string& error);
Json shutdown_reply(Json id);
Json preview_reply(Json id, std::size_t binary_length);
Json local_event(Json event);

// The request's "id" (null when absent or not an object) and "command" (empty unless a text).
Json request_id(const Json& request);
std::string request_command(const Json& request);

}  // namespace orv::service
