// HttpClient: HTTPS requests to the cloud service through libcurl. Every request has an overall
// time-out (resolution, connection, TLS, sending and the whole reply), follows no redirect,
// speaks HTTPS only, verifies the peer and its host name against the system's authorities plus
// the endpoint's extra CA file, and reads at most `max_body` bytes of the reply. Replies with
// any status are handed back with their body. A client is a cheap value: copies share the
// loaded CA file; any thread may send with its own copy or a shared const one.
#pragma once

#include "cloud/endpoint.h"
#include "core/error.h"

#include <chrono>
#include <cstddef>
#include <memory>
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
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // absolute, "https://…"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // POST only
};

struct HttpReply {
  int status = 0;
  std::string body;             // at most max_body bytes
  bool body_too_large = false;  // the reply held more; `body` is incomplete
  std::string location;         // the Location header of a redirect (never followed)
};

class HttpClient {
 public:
  HttpClient(CloudEndpoint endpoint, HttpOptions options);

  // One request. An error means no (complete) reply: transport, TLS or time-out failure.
  core::Result<HttpReply> send(const HttpRequest& request) const;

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
