/*
 * Builds the service's JSON messages and sends each one down one of two routes. A reply whose id
 * marks it as a loopback request's is handed to the router by emit(); everything else goes to the
 * MessageSink, which holds either a reply channel or a stream writer. The sink moves documents
 * into the channel as they are, while the writer turns them into bytes on a descriptor. After
 * close() the sink holds neither, and sending fails.
 */
#include "service/protocol.h"

#include "core/files.h"

#include <unistd.h>

#include <cerrno>

namespace orv::service {
namespace {

// A write may take fewer bytes than asked, so the loop moves on by what was taken: of 10 bytes
// with 4 written, the next call offers the last 6. An interrupting signal only repeats the call,
// and size 0 writes nothing.
core::Status write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Error(core::errno_text(errno));
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string_view hosting_name(Hosting hosting) {
  return hosting == Hosting::ApplicationThread ? "application_thread" : "stdio_diagnostic";
}

core::Status StdioWriter::write(const Json& document, const Bytes& attachment) {
  std::string line = core::json::write_compact(document);
  line += '\n';
  // Held over both writes, so that no other message can land between a line and its attachment,
  // which the reader takes by count.
  std::lock_guard<std::mutex> lock(mutex_);
  if (core::Status written = write_all(fd_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
      !written.ok()) {
    return written;
  }
  return write_all(fd_, attachment.data(), attachment.size());
}

MessageSink MessageSink::channel(std::shared_ptr<ReplyChannel> replies) {
  MessageSink sink;
  sink.replies_ = std::move(replies);
  return sink;
}

MessageSink MessageSink::stream(std::shared_ptr<StdioWriter> writer) {
  MessageSink sink;
  sink.writer_ = std::move(writer);
  return sink;
}

core::Status MessageSink::send(Json document, Bytes attachment) {
  if (replies_) {
    // A refused message is discarded with the attempt.
    if (replies_->try_send(ReplyItem(Message{std::move(document), std::move(attachment)})) !=
        ReplyChannel::SendResult::Sent) {
      return core::Error(kApplicationClosed);
    }
    return {};
  }
  if (writer_) return writer_->write(document, attachment);
  return core::Error(kApplicationClosed);
}

void MessageSink::send_error(core::Error error) {
  if (replies_) (void)replies_->try_send(ReplyItem(std::move(error)));
}

void MessageSink::close() {
  if (replies_) replies_->close();
  replies_.reset();
  writer_.reset();
}

bool is_loopback_reply(const Json& document) {
  if (!document.is_object()) return false;
  const auto type = document.find("type");
  const auto id = document.find("id");
  // The is_string test must come before get_ref, which fails on a value of another type.
  return type != document.end() && *type == "reply" && id != document.end() && id->is_string() &&
         id->get_ref<const std::string&>().starts_with(kLoopbackIdPrefix);
}

core::Status emit(MessageSink& sink, ReplyRouter* router, Json document, Bytes attachment) {
  if (is_loopback_reply(document)) {
    // Its waiter may have gone: then the reply is dropped, never shown to another client.
    if (router != nullptr) (void)router->deliver_reply(document);
    // Success even when nobody took the reply. The attachment is not passed on, as the router gets
    // only the document.
    return {};
  }
  return sink.send(std::move(document), std::move(attachment));
}

Json hello(Hosting hosting, const std::string& run_id, pid_t process_id) {
  return {{"type", "service_ready"},
          {"protocol", kProtocolVersion},
          {"cloud_connected", false},
          {"run_id", run_id},
          {"process_id", static_cast<std::uint64_t>(process_id)},
          {"hosting", hosting_name(hosting)}};
}

Json success_reply(Json id, Json result) {
  return {{"type", "reply"}, {"id", std::move(id)}, {"ok", true}, {"result", std::move(result)}};
}

Json failure_reply(Json id, const std::string& error) {
  return {{"type", "reply"}, {"id", std::move(id)}, {"ok", false}, {"error", error}};
}

Json shutdown_reply(Json id) { return {{"type", "reply"}, {"id", std::move(id)}, {"ok", true}}; }

Json preview_reply(Json id, std::size_t binary_length) {
  Json reply = success_reply(std::move(id), Json::object());
  // Tells a stream reader how many attachment bytes follow the line, so it has to equal the size
  // of the attachment sent with this reply.
  reply["binary_length"] = static_cast<std::uint64_t>(binary_length);
  return reply;
}

Json local_event(Json event) {
  return {{"type", "local_event"}, {"event", std::move(event)}, {"cloud_scored", false}};
}

Json request_id(const Json& request) {
  if (!request.is_object()) return nullptr;
  const auto id = request.find("id");
  return id == request.end() ? Json(nullptr) : *id;
}

std::string request_command(const Json& request) { return core::json::string_or(request, "command"); }

}  // namespace orv::service
