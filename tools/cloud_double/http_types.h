// Plain request and reply values of the cloud double: what the server hands to the API
// handlers and what they answer. No Beast here, so that handlers stay cheap to compile.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace orv::cloud_double {

struct Request {
  std::string method;                          // "GET", "POST", …
  std::string target;                          // path and query as sent
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The bearer token of the Authorization header, empty when there is none.
  std::string bearer() const;
  std::string header(const std::string& lower_name) const;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::map<std::string, std::string> headers;  // extra headers ("Location", …)
  std::chrono::milliseconds delay{0};          // wait before answering
  // A scripted reply that answers what the endpoint answers (its status and body as the request
  // finds them), after `delay`; the reply's own status, body and headers are not used.
  bool endpoint = false;
  bool silent = false;                         // never answer; the connection stays open
  // Paced: the body goes out `pace_bytes` at a time with `pace` between the pieces (0: at once).
  std::chrono::milliseconds pace{0};
  std::size_t pace_bytes = 0;
};

}  // namespace orv::cloud_double
