// The cloud link's status line: every state and every reason reads as a sentence in German and
// English, the transport's failures are named by their kind, and any other text (a library's,
// the server's) reads as the generic sentence, never as itself.
#include "cloud/link_status.h"
#include "cloud/websocket.h"
#include "localization/catalogue.h"
#include "localization/localization.h"
#include "localization/text.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <set>

namespace orv::cloud {
namespace {

// Gives the English form of a German line. The tests below take a line that comes back unchanged
// as one without a translation.
std::string english(const std::string& german) { return localization::tr_for(true, german); }

// The sentence that stands in for any text the link status does not know, and its translation.
// Both are spelled out here so that a change of wording in the program is noticed.
constexpr const char* kGeneric = "Unbekannter Fehler der Cloud-Verbindung";
constexpr const char* kGenericEnglish = "Unknown cloud connection error";

// Walks through kLinkReasons, so a reason added to that list is checked without touching the test.
TEST(CloudLinkReasons, EachReasonIsItsOwnSentenceInBothLanguages) {
  std::set<std::string> sentences;
  for (LinkReason reason : kLinkReasons) {
    const std::string german = link_reason_text(reason);
    SCOPED_TRACE(german);
    // insert reports false for a sentence already in the set. Two reasons with one sentence would
    // also make the way back from text to reason ambiguous, which the next check relies on.
    EXPECT_TRUE(sentences.insert(german).second) << "two reasons share a sentence";
    EXPECT_EQ(link_reason_of(german), reason);
    // A reason's sentence must count as a known state on its own; otherwise it would be replaced
    // by the generic one when shown.
    EXPECT_EQ(shown_link_state(german), german);
    const std::string in_english = english(german);
    EXPECT_NE(in_english, german) << "no English translation";
    // Catches German left in a translation. The search works on single bytes, so in UTF-8 it
    // reports any character that shares a byte with the listed letters; the "·" used in some lines
    // shares none.
    EXPECT_EQ(in_english.find_first_of("äöüßÄÖÜ"), std::string::npos) << in_english;
  }
  EXPECT_EQ(link_reason_text(LinkReason::kUnknown), kGeneric);
  EXPECT_EQ(english(kGeneric), kGenericEnglish);
}

// Every line the link reports, and texts it must not show as they are.
TEST(CloudLinkReasons, EveryReportedLineReadsAsASentence) {
  // Each row gives the reported line, the German line shown and its English form. A null English
  // form means that only the existence of a translation is checked, not its wording. For lines
  // with a known prefix such as "Anmeldung: " the rest is judged by itself: "Anmeldung: Permission
  // denied" keeps the prefix and loses only the raw part. "HTTP Teekanne" fails because no number
  // follows HTTP.
  const struct {
    const char* reported;
    const char* german;
    const char* english;
  } cases[] = {
      {"Sitzung wird geprüft …", "Sitzung wird geprüft …", "Checking session …"},
      {"Cloud wird verbunden …", "Cloud wird verbunden …", "Connecting to the cloud …"},
      {"Angemeldet · warte auf Web-Spiel", "Angemeldet · warte auf Web-Spiel", nullptr},
      {"Mit Web-Spiel verbunden", "Mit Web-Spiel verbunden", nullptr},
      {"Wurf benötigt Prüfung in der Cloud", "Wurf benötigt Prüfung in der Cloud", "Throw needs review in the cloud"},
      {"Cloud-Verbindung unterbrochen · wird neu aufgebaut", "Cloud-Verbindung unterbrochen · wird neu aufgebaut",
       "Cloud connection interrupted · reconnecting"},
      {"Cloud hat die Verbindung abgelehnt", "Cloud hat die Verbindung abgelehnt", "The cloud refused the connection"},
      {"Cloud antwortet nicht", "Cloud antwortet nicht", "The cloud does not respond"},
      // The cloud's refusal keeps the reason the cloud gave.
      {"Cloud-Freigabe: Board gesperrt", "Cloud-Freigabe: Board gesperrt", "Cloud approval: Board gesperrt"},
      {"Cloud-Freigabe: abgelehnt", "Cloud-Freigabe: abgelehnt", "Cloud approval: refused"},
      {"Anmeldung: Benutzername oder Passwort falsch", "Anmeldung: Benutzername oder Passwort falsch",
       "Sign-in: Wrong user name or password"},
      {"Anmeldung: Server nicht erreichbar", "Anmeldung: Server nicht erreichbar", "Sign-in: Server not reachable"},
      {"Anmeldung: Anfrage vom Server abgelehnt (HTTP 418)", "Anmeldung: Anfrage vom Server abgelehnt (HTTP 418)",
       "Sign-in: Request refused by the server (HTTP 418)"},
      {"Von der Cloud abgemeldet: Sitzung abgelaufen · bitte neu anmelden",
       "Von der Cloud abgemeldet: Sitzung abgelaufen · bitte neu anmelden",
       "Signed out by the cloud: Session expired · please sign in again"},
      // Raw texts of the libraries underneath, and whatever else might come.
      {"stream truncated", kGeneric, kGenericEnglish},
      {"Connection refused", kGeneric, kGenericEnglish},
      {"Connection reset by peer", kGeneric, kGenericEnglish},
      {"The WebSocket message exceeded the locally configured limit", kGeneric, kGenericEnglish},
      {"[json.exception.parse_error.101] parse error at line 1, column 3", kGeneric, kGenericEnglish},
      {"Board-Socket verbunden", kGeneric, kGenericEnglish},
      {"Anmeldung: Permission denied", "Anmeldung: Unbekannter Fehler der Cloud-Verbindung",
       "Sign-in: Unknown cloud connection error"},
      {"Anmeldung: Anfrage vom Server abgelehnt (HTTP Teekanne)", "Anmeldung: Unbekannter Fehler der Cloud-Verbindung",
       "Sign-in: Unknown cloud connection error"},
      {"Von der Cloud abgemeldet: session revoked", "Von der Cloud abgemeldet: Unbekannter Fehler der Cloud-Verbindung",
       "Signed out by the cloud: Unknown cloud connection error"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    const std::string shown = shown_link_state(c.reported);
    EXPECT_EQ(shown, c.german);
    // The translation starts from the line as shown, not as reported, so a raw text has already
    // become the generic sentence by now.
    const std::string in_english = english(shown);
    if (c.english != nullptr) {
      EXPECT_EQ(in_english, c.english);
    }
    // An empty line stays empty in both languages and would fail the comparison, so it is left
    // out.
    if (!shown.empty()) {
      EXPECT_NE(in_english, shown) << "no English translation";
    }
  }
  // The notice is taken from the program, not copied into the table, so this holds whatever its
  // wording is.
  EXPECT_EQ(shown_link_state(takeover_notice()), takeover_notice());
  EXPECT_NE(english(takeover_notice()), takeover_notice());
}

TEST(CloudLinkReasons, TransportFailuresAreNamedByTheirKind) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  // Builds an error code as Asio reports OpenSSL failures: library and reason packed into one
  // number, in Asio's SSL category. The 0 stands in the place of the function code.
  const auto tls = [](int reason) {
    const auto packed = static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason));
    return boost::system::error_code(packed, asio::error::get_ssl_category());
  };
  // The category alone does not decide. Of the two asio::ssl::error values, stream_truncated is an
  // interruption and unexpected_result a secure channel failure. A failed certificate check is
  // told apart from other OpenSSL errors, and a declined upgrade from a malformed handshake reply.
  // The system's timed_out counts as an interruption, while Beast's own timeout is a connect
  // time-out. A code that fits no group, such as a full disk, gives kUnknown.
  const struct {
    const char* name;
    boost::system::error_code error;
    LinkReason reason;
  } cases[] = {
      {"TLS cut without close", asio::ssl::error::stream_truncated, LinkReason::kInterrupted},
      {"end of stream", asio::error::eof, LinkReason::kInterrupted},
      {"reset by peer", asio::error::connection_reset, LinkReason::kInterrupted},
      {"broken pipe", asio::error::broken_pipe, LinkReason::kInterrupted},
      {"aborted", asio::error::operation_aborted, LinkReason::kInterrupted},
      {"timed out", asio::error::timed_out, LinkReason::kInterrupted},
      {"HTTP end of stream", beast::http::error::end_of_stream, LinkReason::kInterrupted},
      {"refused", asio::error::connection_refused, LinkReason::kUnreachable},
      {"no route", asio::error::host_unreachable, LinkReason::kUnreachable},
      {"no network", asio::error::network_unreachable, LinkReason::kUnreachable},
      {"name unknown", asio::error::host_not_found, LinkReason::kUnreachable},
      {"name not yet known", asio::error::host_not_found_try_again, LinkReason::kUnreachable},
      {"certificate", tls(SSL_R_CERTIFICATE_VERIFY_FAILED), LinkReason::kCertificate},
      {"TLS version", tls(SSL_R_WRONG_VERSION_NUMBER), LinkReason::kSecureChannel},
      {"TLS stream", asio::ssl::error::unexpected_result, LinkReason::kSecureChannel},
      {"handshake declined", beast::websocket::error::upgrade_declined, LinkReason::kDeclined},
      {"handshake reply", beast::websocket::error::bad_http_version, LinkReason::kUnreadable},
      {"frame", beast::websocket::error::bad_opcode, LinkReason::kUnreadable},
      {"too large", beast::websocket::error::message_too_big, LinkReason::kUnreadable},
      {"HTTP reply", beast::http::error::bad_version, LinkReason::kUnreadable},
      {"closed", beast::websocket::error::closed, LinkReason::kClosed},
      {"Beast time-out", beast::error::timeout, LinkReason::kConnectTimeout},
      {"something else", boost::system::errc::make_error_code(boost::system::errc::no_space_on_device),
       LinkReason::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On failure the library's message is printed next to the row's name, which shows which code
    // was mapped wrongly.
    EXPECT_EQ(transport_failure_reason(c.error), c.reason) << c.error.message();
  }
}

// A failed sign-in or a refused session: the cloud's status decides, its words never show.
TEST(CloudLinkReasons, RefusalsAndSignInFailuresReadAsTheProgramsSentences) {
  // Makes the error of an answered request: a status and the server's own words. Rows built from
  // core::Error stand for failures without an HTTP status.
  const auto http = [](std::uint16_t status, std::string message) {
    return CloudError(HttpFailure{status, std::move(message)});
  };
  // The same status can read differently depending on where it occurred: 401 means wrong
  // credentials at sign-in but an expired session later. The takeover row is the one where the
  // server's message picks the sentence, yet the text shown is still the program's. A status
  // without a sentence of its own, like 418, is shown by number. For errors without a status, a
  // known top text is kept and its cause dropped; a file path or parser message becomes the
  // generic sentence.
  const struct {
    CloudError error;
    RefusalAt at;
    const char* german;
    const char* english;
  } cases[] = {
      {http(401, "wrong"), RefusalAt::kSignIn, "Benutzername oder Passwort falsch", "Wrong user name or password"},
      {http(401, "expired"), RefusalAt::kSession, "Sitzung abgelaufen · bitte neu anmelden",
       "Session expired · please sign in again"},
      {http(401, "Sitzung auf einem anderen Board-PC übernommen"), RefusalAt::kSession,
       "Die Sitzung wurde auf einem anderen Board-PC übernommen", "The session was taken over on another board PC"},
      {http(403, "Konto deaktiviert"), RefusalAt::kSignIn, "Konto gesperrt oder nicht freigegeben",
       "Account locked or not activated"},
      {http(409, "busy"), RefusalAt::kSignIn, "Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet.",
       "Your Orvane account is still signed in on another board PC."},
      {http(429, "slow down"), RefusalAt::kSignIn, "Zu viele Versuche · bitte später erneut versuchen",
       "Too many attempts · please try again later"},
      {http(503, "maintenance"), RefusalAt::kSignIn, "Server nicht verfügbar · bitte später erneut versuchen",
       "Server unavailable · please try again later"},
      {http(418, "Teekanne"), RefusalAt::kSignIn, "Anfrage vom Server abgelehnt (HTTP 418)",
       "Request refused by the server (HTTP 418)"},
      {CloudError(core::Error("Server nicht erreichbar", core::Error("Connection refused"))), RefusalAt::kSignIn,
       "Server nicht erreichbar", "Server not reachable"},
      {CloudError(core::Error("Bitte mit deinem Orvane-Konto anmelden")), RefusalAt::kSession,
       "Bitte mit deinem Orvane-Konto anmelden", "Please sign in with your Orvane account"},
      {CloudError(core::Error("/data/hardware-id.txt: Permission denied")), RefusalAt::kSignIn, kGeneric,
       kGenericEnglish},
      {CloudError(core::Error("[json.exception.type_error.302] type must be string")), RefusalAt::kSignIn, kGeneric,
       kGenericEnglish},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.error().full());
    const std::string german = refusal_text(c.error, c.at);
    EXPECT_EQ(german, c.german);
    EXPECT_EQ(english(german), c.english);
    // Builds the line with the sign-in prefix and passes it through shown_link_state. It has to
    // come back unchanged: a sentence that refusal_text can give but the link status does not know
    // would reach the user as the generic one.
    const std::string line = localization::compose("Anmeldung: {}", german);
    EXPECT_EQ(shown_link_state(line), line) << "a sign-in failure is one of the link's states";
  }
}

// An ended connection keeps its text if that is a known state, including a "Cloud-Freigabe: " line
// with the cloud's own reason. Raw texts from the database or the TLS layer become the generic
// sentence.
TEST(CloudLinkReasons, AnEndedConnectionShowsItsReason) {
  EXPECT_EQ(ended_connection_text(CloudError(core::Error("Cloud antwortet nicht"))), "Cloud antwortet nicht");
  EXPECT_EQ(ended_connection_text(CloudError(core::Error("Cloud-Freigabe: gesperrt"))), "Cloud-Freigabe: gesperrt");
  EXPECT_EQ(ended_connection_text(CloudError(core::Error("database is locked"))), kGeneric);
  EXPECT_EQ(ended_connection_text(CloudError(core::Error("stream truncated"))), kGeneric);
}

}  // namespace
}  // namespace orv::cloud
