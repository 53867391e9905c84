// HttpClient: HTTPS requests to the cloud service through libcurl. Every request has an overall
// time-out (resolution, connection, TLS, sending and the whole reply), follows no redirect,
// speaks HTTPS only, verifies the peer and its host name against the system's authorities plus
// the endpoint's extra CA file, and reads at most `max_body` bytes of the reply. Replies with
// any status are handed back with their body and headers; a streamed request hands its body to
// the caller block by block instead of keeping it. A client is a cheap value: copies share the
// loaded CA file; any thread may send with its own copy or a shared const one.
#pragma once

#include "cloud/endpoint.h"
#include "core/error.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::cloud {

struct HttpOptions {
  std::chrono::milliseconds timeout{10'000};
  std::size_t max_body = 1'048'576;
};

struct HttpRequest {
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  std::string url;             // absolute, "https://…"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // POST only
};

struct HttpReply {
  int status = 0;
  std::string body;             // at most max_body bytes
  bool body_too_large = false;  // the reply held more; `body` is incomplete
  std::string location;         // the Location header of a redirect (never followed)
  // The final reply's header lines as received (name without its case changed, value trimmed).
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without regard to ASCII case); none when missing.
  std::optional<std::string> header(std::string_view name) const;
};

// A streamed body: `head` is called once with the status and headers (body empty) before the
// first block, or after the transfer for an empty body; `block` with each block of the body as
// it arrives. An error of either ends the transfer, and send() returns that error.
struct BodyStream {
  std::function<core::Status(const HttpReply& head)> head;
  std::function<core::Status(std::string_view block)> block;
};

class HttpClient {
 public:
  HttpClient(CloudEndpoint endpoint, HttpOptions options);

  // One request. An error means no (complete) reply: transport, TLS or time-out failure, or a
  // header whose name or value holds CR, LF or NUL ("Unzulässiges Zeichen im HTTP-Header", the
  // request is not sent).
  core::Result<HttpReply> send(const HttpRequest& request) const;
  // The same with the body streamed (not capped by `max_body`, not kept in the reply).
  core::Result<HttpReply> send(const HttpRequest& request, const BodyStream& stream) const;

  const CloudEndpoint& endpoint() const { return endpoint_; }
  const HttpOptions& options() const { return options_; }

  struct CaBundle;

 private:
  CloudEndpoint endpoint_;
  HttpOptions options_;
  std::shared_ptr<const CaBundle> extra_ca_;
};

// The standard reason phrase of an HTTP status ("Payload Too Large"), empty when there is none.
std::string_view http_reason_phrase(int status);

}  // namespace orv::cloud
