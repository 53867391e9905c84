/*
 * Maps whatever text or error the cloud link produces to a sentence from a fixed set, so that
 * foreign wording does not reach the status line, apart from the cloud's own reason after
 * "Cloud-Freigabe: ". refusal_text and ended_connection_text choose a sentence from a CloudError;
 * shown_link_state later checks a finished line by comparing it with the same sentences. The text
 * itself is the key between these steps. A sentence changed or added in one place must therefore
 * be changed in the matching list too, or shown_link_state replaces it with the generic one.
 */
#include "cloud/link_status.h"

#include "cloud/hardware_id.h"
#include "localization/text.h"

#include <algorithm>
#include <vector>

namespace orv::cloud {
namespace {

using localization::fixed_text;

// The templates' texts before their one placeholder, read from the templates themselves.
const std::string& sign_in_prefix() {
  // Composing with an empty argument leaves what stands before the placeholder, here "Anmeldung: "
  // with its blank. The prefix thus follows the template if its wording changes.
  static const std::string text = localization::compose("Anmeldung: {}", "");
  return text;
}
const std::string& signed_out_prefix() {
  static const std::string text = localization::compose("Von der Cloud abgemeldet: {}", "");
  return text;
}
const std::string& release_prefix() {
  static const std::string text = localization::compose("Cloud-Freigabe: {}", "");
  return text;
}
const std::string& http_refusal_start() {
  static const std::string filled = localization::compose("Anfrage vom Server abgelehnt (HTTP {})", "");
  // Filled with an empty status the text ends in "(HTTP )"; dropping the last character leaves the
  // part up to and including the blank after "HTTP".
  static const std::string text = filled.substr(0, filled.size() - 1);
  return text;
}

// Compares whole sentences byte for byte; a differing blank or full stop is enough for no match.
bool listed(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The lines a running session sets itself: the session loop, the board socket's context
// messages and acknowledgements, the take-over offer.
const std::vector<std::string>& session_states() {
  static const std::vector<std::string> texts = {
      fixed_text("Sitzung wird geprüft …"),
      fixed_text("Cloud wird verbunden …"),
      fixed_text("Angemeldet · warte auf Web-Spiel"),
      fixed_text("Mit Web-Spiel verbunden"),
      fixed_text("Wurf benötigt Prüfung in der Cloud"),
      takeover_notice(),
  };
  return texts;
}

// The program's own texts for a failed sign-in, restore or heartbeat that the cloud did not
// answer with a refusal: no answer, an unreadable one, the stored session and the board's id.
const std::vector<std::string>& sign_in_failures() {
  static const std::vector<std::string> texts = {
      fixed_text("Server nicht erreichbar"),
      fixed_text("Antwort des Servers unverständlich"),
      fixed_text("Antwort des Servers zu groß"),
      fixed_text("Bitte mit deinem Orvane-Konto anmelden"),
      fixed_text("Anmeldung ohne Sitzungstoken"),
      fixed_text("Benutzerkennung fehlt"),
      fixed_text("Sitzungsdatei zu groß"),
      fixed_text("Ungültige Sitzung"),
      fixed_text("Der Sitzungsschlüssel im Konfigurationsordner konnte die Sitzung nicht entschlüsseln/speichern"),
      fixed_text("Sitzung konnte nicht gespeichert werden"),
      fixed_text("Gespeicherte Sitzung konnte nicht gelöscht werden"),
      std::string(kInvalidHardwareId),
      fixed_text("Sitzungsprüfung unterbrochen"),
      fixed_text("Cloud-Thread konnte nicht starten"),
  };
  return texts;
}

// The texts of the refusals the cloud answers with an HTTP status (refusal_text).
const std::vector<std::string>& refusals() {
  // Has to hold each fixed sentence refusal_text returns for an HTTP status. The one with the
  // number in it is recognised by other_http_refusal instead.
  static const std::vector<std::string> texts = {
      fixed_text("Die Sitzung wurde auf einem anderen Board-PC übernommen"),
      fixed_text("Benutzername oder Passwort falsch"),
      fixed_text("Sitzung abgelaufen · bitte neu anmelden"),
      fixed_text("Konto gesperrt oder nicht freigegeben"),
      fixed_text("Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet."),
      fixed_text("Zu viele Versuche · bitte später erneut versuchen"),
      fixed_text("Server nicht verfügbar · bitte später erneut versuchen"),
  };
  return texts;
}

// "Anfrage vom Server abgelehnt (HTTP <status>)".
bool other_http_refusal(std::string_view text) {
  const std::string& start = http_refusal_start();
  if (!text.starts_with(start) || !text.ends_with(")")) return false;
  // For "Anfrage vom Server abgelehnt (HTTP 404)" the rest after the start is "404)", and without
  // the bracket "404". The length cannot wrap: the start ends in a blank, so a text that also ends
  // in ")" is at least one character longer. An empty number is refused below.
  const std::string_view status = text.substr(start.size(), text.size() - start.size() - 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !status.empty() && status.size() <= 5 && std::all_of(status.begin(), status.end(), digit);
}

// A reason that may follow "Anmeldung: " or "Von der Cloud abgemeldet: ".
bool sign_in_reason(std::string_view text) {
  // The generic sentence counts as a known reason, so a line in which it already replaced
  // something passes through unchanged.
  return listed(sign_in_failures(), text) || listed(refusals(), text) || other_http_refusal(text) ||
         text == link_reason_text(LinkReason::kUnknown);
}

}  // namespace

std::string takeover_notice() {
  return fixed_text(
      "Orvane ist noch auf einem anderen Board-PC oder Gerät angemeldet. Du kannst die Sitzung dort beenden und "
      "dich hier anmelden.");
}

// Each reason needs a sentence of its own, because link_reason_of finds the reason by its text and
// returns the first match. A new reason must also enter kLinkReasons, or its sentence is read back
// as kUnknown.
std::string link_reason_text(LinkReason reason) {
  switch (reason) {
    case LinkReason::kUnreachable: return fixed_text("Cloud-Verbindung nicht verfügbar");
    case LinkReason::kConnectTimeout: return fixed_text("Zeitüberschreitung beim Verbindungsaufbau");
    case LinkReason::kSendTimeout: return fixed_text("Zeitüberschreitung beim Senden");
    case LinkReason::kSilent: return fixed_text("Cloud antwortet nicht");
    case LinkReason::kClosed: return fixed_text("Cloud-Verbindung geschlossen");
    case LinkReason::kInterrupted: return fixed_text("Cloud-Verbindung unterbrochen · wird neu aufgebaut");
    case LinkReason::kCertificate: return fixed_text("Zertifikat nicht vertrauenswürdig");
    case LinkReason::kSecureChannel: return fixed_text("TLS-Verbindung fehlgeschlagen");
    case LinkReason::kDeclined: return fixed_text("Cloud hat die Verbindung abgelehnt");
    case LinkReason::kUnreadable: return fixed_text("Antwort des Servers unverständlich");
    // Starts with the release prefix, like a refusal that carries the cloud's own words, so both
    // read back as kRefused.
    case LinkReason::kRefused: return localization::compose("Cloud-Freigabe: {}", fixed_text("abgelehnt"));
    case LinkReason::kReleaseMissing: return fixed_text("Cloud-Freigabe fehlt");
    case LinkReason::kNotReleased: return fixed_text("Cloud hat diesen Client nicht freigegeben");
    case LinkReason::kUnconfirmed: return fixed_text("Cloud bestätigt den Wurf nicht · Verbindung wird erneuert");
    case LinkReason::kAckUnmatched: return fixed_text("Cloud-Bestätigung konnte lokal nicht zugeordnet werden");
    case LinkReason::kCheckInterrupted: return fixed_text("Sitzungsprüfung unterbrochen");
    case LinkReason::kUnknown: break;
  }
  return fixed_text("Unbekannter Fehler der Cloud-Verbindung");
}

LinkReason link_reason_of(std::string_view text) {
  for (LinkReason reason : kLinkReasons) {
    if (reason != LinkReason::kUnknown && text == link_reason_text(reason)) return reason;
  }
  // The cloud's reason after "Cloud-Freigabe: " is its own word; the line names the refusal.
  if (text.starts_with(release_prefix())) return LinkReason::kRefused;
  return LinkReason::kUnknown;
}

std::string ended_connection_text(const CloudError& error) {
  // The cloud's refusal keeps its own reason: the user needs it (a board locked, not registered).
  if (error.text().starts_with(release_prefix())) return error.text();
  return link_reason_text(link_reason_of(error.text()));
}

// Without an HTTP status the error's text is kept if it is one of the known sign-in reasons and
// replaced by the generic sentence otherwise. With a status, the status decides; the server's
// message is searched but not shown.
std::string refusal_text(const CloudError& error, RefusalAt at) {
  const auto& http = error.http();
  if (!http) return sign_in_reason(error.text()) ? error.text() : link_reason_text(LinkReason::kUnknown);
  // The cloud names a take-over in its message; the status alone is the same as for an expiry.
  const bool elsewhere = http->message.find("anderen Board-PC") != std::string::npos;
  switch (http->status) {
    // A take-over is tested first and wins at sign-in as well. Otherwise the same 401 means wrong
    // credentials at sign-in and an expired session elsewhere.
    case 401:
      if (elsewhere) return fixed_text("Die Sitzung wurde auf einem anderen Board-PC übernommen");
      return at == RefusalAt::kSignIn ? fixed_text("Benutzername oder Passwort falsch")
                                      : fixed_text("Sitzung abgelaufen · bitte neu anmelden");
    case 403:
    case 423:
      return fixed_text("Konto gesperrt oder nicht freigegeben");
    case 409:
      return fixed_text("Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet.");
    case 429:
      return fixed_text("Zu viele Versuche · bitte später erneut versuchen");
    default:
      break;
  }
  if (http->status >= 500) return fixed_text("Server nicht verfügbar · bitte später erneut versuchen");
  // Reached by statuses below 500 without a case above, such as 404. other_http_refusal must keep
  // accepting this form.
  return localization::compose("Anfrage vom Server abgelehnt (HTTP {})", http->status);
}

std::string shown_link_state(std::string_view state) {
  // Must precede link_reason_of, which would turn "Cloud-Freigabe: " plus the cloud's reason into
  // kRefused and so lose that reason to the plain "abgelehnt".
  if (state.empty() || listed(session_states(), state) || state.starts_with(release_prefix())) {
    return std::string(state);
  }
  if (const LinkReason reason = link_reason_of(state); reason != LinkReason::kUnknown) return link_reason_text(reason);
  // "Anmeldung: Konto gesperrt oder nicht freigegeben" is rebuilt unchanged, while "Anmeldung:
  // xyz" becomes "Anmeldung: Unbekannter Fehler der Cloud-Verbindung". The prefix survives either
  // way, so the user still sees which step failed.
  for (const bool signing_in : {true, false}) {
    const std::string& prefix = signing_in ? sign_in_prefix() : signed_out_prefix();
    if (!state.starts_with(prefix)) continue;
    const std::string_view reason = state.substr(prefix.size());
    const std::string shown = sign_in_reason(reason) ? std::string(reason) : link_reason_text(LinkReason::kUnknown);
    return signing_in ? localization::compose("Anmeldung: {}", shown)
                      : localization::compose("Von der Cloud abgemeldet: {}", shown);
  }
  // A sign-in reason without its prefix ends here too: "Server nicht erreichbar" alone is neither
  // a session state nor a link reason and is shown as the generic sentence.
  return link_reason_text(LinkReason::kUnknown);
}

}  // namespace orv::cloud
