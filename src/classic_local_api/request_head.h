// The head of one loopback API request, read as the API defines it (not as a general HTTP
// parser would): the first line's first two words are method and target, every further line
// with a colon is a header, names compared in lower case. Four headers matter (the last one
// wins): "upgrade" (websocket, any case), "authorization" ("Bearer " and the token exactly),
// "content-length" (decimal, one "+" allowed) and "transfer-encoding" (never accepted). "host"
// must name this machine's loopback (a page of another site that had its name point here, DNS
// rebinding, is not authenticated). Any thread.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::classic_local_api {

struct RequestHead {
  std::string method;
  std::string target;
  bool websocket = false;
  bool authenticated = false;
  std::uint64_t content_length = 0;
};

// `head` is the text up to and including its closing empty line. Errors (the connection is then
// closed without a reply): HEAD_NOT_UTF8, INVALID_CONTENT_LENGTH, TRANSFER_ENCODING_UNSUPPORTED.
core::Result<RequestHead> parse_head(std::string_view head, std::string_view token);

// True for "localhost", an IPv4 address in 127.0.0.0/8 and "[::1]", each with or without a port.
bool is_loopback_host(std::string_view host);

// Equal texts, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace orv::classic_local_api
