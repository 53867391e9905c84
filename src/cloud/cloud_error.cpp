#include "cloud/cloud_error.h"

#include "localization/text.h"

namespace orv::cloud {

std::string HttpFailure::text() const {
  return localization::compose("{} (HTTP {})", message, status);
}

std::string refusal_text(const CloudError& error, RefusalAt at) {
  const auto& http = error.http();
  if (!http) return error.text();
  // The cloud names a take-over in its message; the status alone is the same as for an expiry.
  const bool elsewhere = http->message.find("anderen Board-PC") != std::string::npos;
  switch (http->status) {
    case 401:
      if (elsewhere) return localization::fixed_text("Die Sitzung wurde auf einem anderen Board-PC übernommen");
      return at == RefusalAt::kSignIn ? localization::fixed_text("Benutzername oder Passwort falsch")
                                      : localization::fixed_text("Sitzung abgelaufen · bitte neu anmelden");
    case 403:
    case 423:
      return localization::fixed_text("Konto gesperrt oder nicht freigegeben");
    case 409:
      return localization::fixed_text("Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet.");
    case 429:
      return localization::fixed_text("Zu viele Versuche · bitte später erneut versuchen");
    default:
      break;
  }
  if (http->status >= 500) return localization::fixed_text("Server nicht verfügbar · bitte später erneut versuchen");
  return localization::compose("Anfrage vom Server abgelehnt (HTTP {})", http->status);
}

}  // namespace orv::cloud
