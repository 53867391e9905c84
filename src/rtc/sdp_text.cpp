#include "rtc/sdp_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

namespace orv::rtc {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) out.push_back(part);
  return out;
}

template <typename T>
std::optional<T> number(const std::string& text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// ---- ICE server URLs ----

bool host_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }

// "host[:port][?transport=udp|tcp]" after the scheme; the host as given, the port or `default_port`.
struct UrlParts {
  std::string host;
  std::uint16_t port = 0;
  std::string transport;
};
std::optional<UrlParts> url_parts(const std::string& rest, std::uint16_t default_port, bool transport_allowed) {
  UrlParts parts;
  std::string address = rest;
  if (const auto query = rest.find('?'); query != std::string::npos) {
    if (!transport_allowed) return std::nullopt;
    const std::string value = rest.substr(query + 1);
    if (value != "transport=udp" && value != "transport=tcp") return std::nullopt;
    parts.transport = value.substr(10);
    address = rest.substr(0, query);
  }
  std::string port;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string::npos) return std::nullopt;
    parts.host = address.substr(0, close + 1);
    const std::string inner = address.substr(1, close - 1);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    const std::string after = address.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const auto colon = address.find(':');
    parts.host = address.substr(0, colon);
    if (colon != std::string::npos) port = address.substr(colon + 1);
    if (parts.host.empty() || parts.host.size() > 253 || !std::all_of(parts.host.begin(), parts.host.end(), host_byte)) {
      return std::nullopt;
    }
  }
  if (port.empty() && address.find(':', parts.host.size()) != std::string::npos) return std::nullopt;
  if (port.empty()) {
    parts.port = default_port;
  } else {
    const auto n = number<unsigned>(port);
    if (!n || *n == 0 || *n > 65535) return std::nullopt;
    parts.port = static_cast<std::uint16_t>(*n);
  }
  return parts;
}

std::string percent_encoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ---- SDP text ----

// The lines of the first section of `kind` ("video"), without their line ends.
std::vector<std::string> section_lines(const std::string& sdp, const std::string& kind) {
  std::vector<std::string> out;
  bool inside = false;
  for (std::string line : split(sdp, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      if (inside) break;
      inside = line.rfind("m=" + kind + " ", 0) == 0;
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

std::map<std::string, std::string> format_parameters(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const std::string& pair : split(text, ';')) {
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string key = pair.substr(0, eq);
    key.erase(0, key.find_first_not_of(' '));
    out[ascii_lower(key)] = ascii_lower(pair.substr(eq + 1));
  }
  return out;
}

bool ice_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

}  // namespace

bool ice_candidate_syntax(const std::string& text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) return false;
  std::string body = text;
  if (body.rfind("candidate:", 0) == 0) body = body.substr(10);
  const std::vector<std::string> w = sdp_words(body);
  if (w.size() < 8 || (w.size() - 8) % 2 != 0) return false;
  if (w[0].size() > 32 || !std::all_of(w[0].begin(), w[0].end(), ice_char)) return false;
  const auto component = number<unsigned>(w[1]);
  if (!component || *component < 1 || *component > 256 || w[1].size() > 3) return false;
  const std::string transport = ascii_lower(w[2]);
  if (transport != "udp" && transport != "tcp") return false;
  if (w[3].size() > 10 || !number<std::uint32_t>(w[3])) return false;
  if (w[4].size() > 255 || !std::all_of(w[4].begin(), w[4].end(), [](char c) { return host_byte(c) || c == ':'; })) {
    return false;
  }
  const auto port = number<unsigned>(w[5]);
  if (!port || *port > 65535) return false;
  if (w[6] != "typ") return false;
  return w[7] == "host" || w[7] == "srflx" || w[7] == "prflx" || w[7] == "relay";
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::vector<std::string> sdp_words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

core::Result<GstIceUris> gstreamer_ice_uris(const std::vector<IceServer>& servers) {
  GstIceUris out;
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      const auto colon = url.find(':');
      const std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
      const std::string rest = colon == std::string::npos ? std::string() : url.substr(colon + 1);
      const bool turn = scheme == "turn" || scheme == "turns";
      if (scheme != "stun" && scheme != "stuns" && !turn) return core::Error("RTC_ICE_URL_INVALID: " + url);
      const std::uint16_t default_port = scheme == "turns" || scheme == "stuns" ? 5349 : 3478;
      const auto parts = url_parts(rest, default_port, turn);
      if (!parts) return core::Error("RTC_ICE_URL_INVALID: " + url);
      const std::string address = parts->host + ":" + std::to_string(parts->port);
      if (scheme == "stun") {
        if (!out.stun) out.stun = "stun://" + address;
      } else if (turn) {
        std::string uri = scheme + "://" + percent_encoded(server.username) + ":" + percent_encoded(server.credential) +
                          "@" + address;
        if (!parts->transport.empty()) uri += "?transport=" + parts->transport;
        out.turn.push_back(std::move(uri));
      }
      // "stuns:" has no form in webrtcbin; such a server is left out like a second STUN server.
    }
  }
  return out;
}

std::optional<int> offered_h264_payload_type(const std::string& sdp) {
  std::vector<int> h264;
  std::map<int, std::map<std::string, std::string>> parameters;
  for (const std::string& line : section_lines(sdp, "video")) {
    if (line.rfind("a=rtpmap:", 0) == 0) {
      const auto w = sdp_words(line.substr(9));
      const auto pt = w.empty() ? std::nullopt : number<int>(w[0]);
      if (pt && *pt >= 0 && *pt <= 127 && w.size() >= 2 && ascii_lower(w[1]) == "h264/90000") h264.push_back(*pt);
    } else if (line.rfind("a=fmtp:", 0) == 0) {
      const std::string value = line.substr(7);
      const auto space = value.find(' ');
      const auto pt = number<int>(value.substr(0, space));
      if (pt && space != std::string::npos) parameters[*pt] = format_parameters(value.substr(space + 1));
    }
  }
  std::optional<int> fallback;
  for (int pt : h264) {
    const auto& p = parameters[pt];
    const auto mode = p.find("packetization-mode");
    if (mode == p.end() || mode->second != "1") continue;
    const auto profile = p.find("profile-level-id");
    const std::string id = profile == p.end() ? std::string() : profile->second;
    if (id == "42e01f") return pt;
    if (!fallback && id.rfind("42", 0) == 0) fallback = pt;
  }
  return fallback;
}

}  // namespace orv::rtc
