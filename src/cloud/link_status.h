// The cloud link's status line (CloudState's state_text, the window's account line): every state
// the link reports is one sentence of a closed set, in German (the English window translates it
// with the catalogue). Why a connection or a sign-in failed is one reason of a closed set too:
// the transport's failures are named by their kind where they happen (websocket.cpp), the
// program's own texts are kept, and any other text (a library's finding, the server's words)
// becomes the generic sentence. The raw text stays in the error's causes and in the log. Pure
// functions; any thread.
#pragma once

#include "cloud/cloud_error.h"

#include <array>
#include <string>
#include <string_view>

namespace orv::cloud {

// Why a connection to the cloud ended or could not be made.
enum class LinkReason {
  kUnreachable,       // no address answers: name not resolved, connection refused, no network
  kConnectTimeout,    // the connection or one of its handshakes took too long
  kSendTimeout,       // a send took too long
  kSilent,            // nothing arrived for 30 s
  kClosed,            // the cloud closed the connection
  kInterrupted,       // the connection broke off (reset, cut without a TLS close, end of stream)
  kCertificate,       // the server's certificate is not trusted or not for this host
  kSecureChannel,     // the TLS connection failed otherwise
  kDeclined,          // the cloud did not open the board socket (its handshake was refused)
  kUnreadable,        // a message that cannot be read (not JSON, too large, a protocol fault)
  kRefused,           // "auth_error": the cloud refused the board
  kReleaseMissing,    // no valid "auth_ok" in time
  kNotReleased,       // "auth_ok" without the transport version or grant
  kUnconfirmed,       // a throw stayed unacknowledged
  kAckUnmatched,      // an acknowledgement the journal cannot apply
  kCheckInterrupted,  // the session check ended without a result
  kUnknown,           // anything else
};

inline constexpr std::array<LinkReason, 17> kLinkReasons = {
    LinkReason::kUnreachable,   LinkReason::kConnectTimeout, LinkReason::kSendTimeout,   LinkReason::kSilent,
    LinkReason::kClosed,        LinkReason::kInterrupted,    LinkReason::kCertificate,   LinkReason::kSecureChannel,
    LinkReason::kDeclined,      LinkReason::kUnreadable,     LinkReason::kRefused,       LinkReason::kReleaseMissing,
    LinkReason::kNotReleased,   LinkReason::kUnconfirmed,    LinkReason::kAckUnmatched,  LinkReason::kCheckInterrupted,
    LinkReason::kUnknown};

// The reason's sentence.
std::string link_reason_text(LinkReason reason);

// The reason whose sentence `text` is; "Cloud-Freigabe: " with the cloud's own reason counts as
// kRefused; kUnknown for any other text.
LinkReason link_reason_of(std::string_view text);

// The status line after a connection ended with `error`: its reason's sentence; the cloud's
// refusal ("Cloud-Freigabe: " with the cloud's own reason) as it stands.
std::string ended_connection_text(const CloudError& error);

// The notice of a sign-in refused because the account is still signed in elsewhere.
std::string takeover_notice();

// What the window shows for the status line the service reports: the line when it is one of the
// link's states or the cloud's refusal with its reason, the generic sentence for any other text
// (an empty line stays empty).
std::string shown_link_state(std::string_view state);

}  // namespace orv::cloud
