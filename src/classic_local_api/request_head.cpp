/*
 * Reads the raw text of a request head in one pass and keeps only the facts that decide how the
 * connection goes on. parse_head() cuts the text into lines and hands header values to the
 * helpers: decimal() for the body length, same_secret() for the token, is_loopback_host() for the
 * host. A bad length or a transfer encoding ends the pass with an error, while a wrong token or a
 * foreign host only leaves the result unauthenticated. Nothing is shared between calls.
 */
#include "classic_local_api/request_head.h"

#include "core/json.h"
#include "core/text.h"

#include <arpa/inet.h>

#include <optional>

namespace orv::classic_local_api {
namespace {

using core::Error;
using core::Result;

// An unsigned decimal number with at most one leading "+"; none for anything else.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + digit cannot wrap. With value 1844674407370955161,
    // a next digit 5 gives exactly UINT64_MAX and passes, but 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    // For "[::1]:8080" close is 4, so the text between the brackets is "::1" and rest is ":8080".
    if (close == std::string_view::npos || host.substr(1, close - 1) != "::1") return false;
    const std::string_view rest = host.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)));
  }
  const std::size_t colon = host.find(':');
  // The first colon must start a port, so "localhost:" is refused, and so is a bare "::1", whose
  // remainder ":1" is no port.
  if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
  // inet_pton needs a terminated string, hence the copy; with no colon it takes the whole host.
  const std::string name(host.substr(0, colon));
  if (core::equals_ignoring_ascii_case(name, "localhost")) return true;
  in_addr address{};
  if (::inet_pton(AF_INET, name.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences gather here without an early exit, which keeps the time independent of the first
    // mismatch.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

Result<RequestHead> parse_head(std::string_view head, std::string_view token) {
  if (!core::json::is_utf8(head)) return Error("HEAD_NOT_UTF8");
  RequestHead out;
  bool foreign_host = false;
  bool first = true;
  std::size_t start = 0;
  while (start <= head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    // After the last line start goes past head.size(), which ends the loop; the empty closing
    // lines have no colon and are skipped.
    start = end == std::string_view::npos ? head.size() + 1 : end + 2;
    if (first) {
      first = false;
      // The first two words, split at runs of white space.
      std::size_t at = 0;
      // A word that is missing leaves its field empty and is no error here.
      std::string* words[] = {&out.method, &out.target};
      for (std::string* word : words) {
        while (at < line.size() && core::is_ascii_space(line[at])) ++at;
        const std::size_t begin = at;
        while (at < line.size() && !core::is_ascii_space(line[at])) ++at;
        *word = std::string(line.substr(begin, at - begin));
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = core::ascii_lower(line.substr(0, colon));
    const std::string_view value = core::trim_ascii_whitespace(line.substr(colon + 1));
    if (name == "upgrade") {
      out.websocket = core::equals_ignoring_ascii_case(value, "websocket");
    } else if (name == "authorization") {
      out.authenticated = value.starts_with("Bearer ") && same_secret(value.substr(7), token);
    } else if (name == "content-length") {
      const std::optional<std::uint64_t> length = decimal(value);
      if (!length) return Error("INVALID_CONTENT_LENGTH");
      out.content_length = *length;
    } else if (name == "transfer-encoding") {
      return Error("TRANSFER_ENCODING_UNSUPPORTED");
    } else if (name == "host") {
      // Unlike the other headers, one foreign host line counts even if a loopback one follows.
      if (!is_loopback_host(value)) foreign_host = true;
    }
  }
  // Decided after the loop because the host line may come before or after "authorization".
  if (foreign_host) out.authenticated = false;
  return out;
}

}  // namespace orv::classic_local_api
