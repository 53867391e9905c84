// Offers as headless Chromium writes them for one receive-only video transceiver (shortened to
// the formats a test needs), and small readers of SDP and H.264 access units for the checks.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace orv::testing {

struct OfferFormat {
  int payload_type;
  std::string codec;    // "VP8", "H264"
  std::string fmtp;     // empty: none
};

inline std::vector<OfferFormat> chromium_formats() {
  return {{96, "VP8", ""},
          {102, "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f"},
          {104, "H264", "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f"},
          {108, "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
          {116, "H264", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f"}};
}

inline std::string browser_offer(const std::vector<OfferFormat>& formats = chromium_formats()) {
  std::ostringstream sdp;
  sdp << "v=0\r\no=- 8832648342112250077 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
         "a=extmap-allow-mixed\r\na=msid-semantic: WMS\r\nm=video 9 UDP/TLS/RTP/SAVPF";
  for (const auto& f : formats) sdp << " " << f.payload_type;
  sdp << "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Kc2a\r\n"
         "a=ice-pwd:jERghA52v8/AYx2bWQmUr0NW\r\na=ice-options:trickle\r\n"
         "a=fingerprint:sha-256 9F:2D:4B:AF:52:3F:B8:8A:0F:DA:E7:B6:AA:A3:3E:B5:95:B0:56:6E:B1:10:A0:9D:25:15:39:31:"
         "2E:FA:FD:65\r\na=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
  for (const auto& f : formats) {
    sdp << "a=rtpmap:" << f.payload_type << " " << f.codec << "/90000\r\n";
    for (const char* fb : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"}) {
      sdp << "a=rtcp-fb:" << f.payload_type << " " << fb << "\r\n";
    }
    if (!f.fmtp.empty()) sdp << "a=fmtp:" << f.payload_type << " " << f.fmtp << "\r\n";
  }
  return sdp.str();
}

// The attribute lines ("a=…") of the SDP's first media section, without line ends.
inline std::vector<std::string> media_attributes(const std::string& sdp) {
  std::vector<std::string> out;
  std::istringstream in(sdp);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      if (inside) break;
      inside = true;
      out.push_back(line);
    } else if (inside) {
      out.push_back(line);
    }
  }
  return out;
}

// The NAL unit types of an Annex B access unit, in order.
inline std::vector<int> nal_types(const std::vector<std::uint8_t>& unit) {
  std::vector<int> out;
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      out.push_back(unit[i + 3] & 0x1f);
      i += 2;
    }
  }
  return out;
}

inline bool is_key_unit(const std::vector<std::uint8_t>& unit) {
  for (int type : nal_types(unit)) {
    if (type == 5) return true;
  }
  return false;
}

}  // namespace orv::testing
