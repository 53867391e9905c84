/*
 * Asks the cloud service for the operator's details and turns the JSON reply into one text with a
 * line break between entries. A transport error, a status outside 200 to 299, a body that does not
 * parse and a reply without a company name all end in the same built-in text, so the caller cannot
 * tell them apart. Formatting needs no network and works on the parsed reply alone.
 */
#include "shell/legal_info.h"

#include "localization/text.h"
#include "cloud/http_client.h"
#include "cloud/requests.h"

namespace orv::shell {

using core::json::Json;

namespace {

// A view of a string literal, valid for the life of the program; fetch_legal_info copies it
// because it returns a string of its own.
constexpr std::string_view kFallback =
    "Orvane GmbH\n"
    "Vertreten durch: die Geschäftsführung der Orvane GmbH\n"
    "Postanschrift: siehe Web-Portal, Bereich Impressum\n"
    "E-Mail: impressum@orvane.app\n"
    "Telefon: siehe Web-Portal\n"
    "\n"
    "Dies ist der beim Erstellen dieser Version hinterlegte Stand. Die aktuelle Fassung des "
    "Impressums steht im Orvane-Web-Portal unter „Impressum“.";

// A value of nothing but white space comes back empty, so an optional line below drops out
// together with its label.
std::string trimmed(const Json& reply, const char* key) {
  std::string value = core::json::string_or(reply, key);
  const auto first = value.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = value.find_last_not_of(" \t\r\n\f\v");
  return value.substr(first, last - first + 1);
}

}  // namespace

std::string_view fallback_legal_info() { return kFallback; }

std::optional<std::string> format_legal_info(const Json& reply) {
  if (core::json::string_or(reply, "legal_company_name").empty()) return std::nullopt;
  std::vector<std::string> lines;
  lines.push_back(trimmed(reply, "legal_company_name"));
  if (auto director = trimmed(reply, "legal_managing_director"); !director.empty()) {
    lines.push_back(localization::compose("Vertreten durch: {}", director));
  }
  if (auto address = trimmed(reply, "legal_company_address"); !address.empty()) {
    std::size_t start = 0;
    // "A\r\nB" (4 characters) gives "A" from positions 0 to 2 without its \r, then "B" from 3;
    // start becomes 5 and the loop ends. Blank lines inside the address are kept.
    while (start <= address.size()) {
      auto end = address.find('\n', start);
      if (end == std::string::npos) end = address.size();
      std::string line = address.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      start = end + 1;
    }
  }
  if (auto mail = trimmed(reply, "legal_email"); !mail.empty()) lines.push_back(localization::compose("E-Mail: {}", mail));
  if (auto phone = trimmed(reply, "legal_phone"); !phone.empty()) lines.push_back(localization::compose("Telefon: {}", phone));
  if (auto vat = trimmed(reply, "legal_vat_id"); !vat.empty()) lines.push_back(localization::compose("USt-IdNr.: {}", vat));
  if (auto court = trimmed(reply, "legal_register_court"); !court.empty()) {
    lines.push_back(localization::compose("Registergericht: {} {}", court, trimmed(reply, "legal_register_number")));
  }
  // Compared exactly, without trimming; another value adds no line.
  if (core::json::string_or(reply, "tax_mode") == "kleinunternehmer") {
    lines.push_back("Kleinunternehmer gemäß § 19 UStG");
  }
  if (auto dispute = trimmed(reply, "legal_dispute_resolution"); !dispute.empty()) {
    // The empty entry becomes a blank line in the joined text and sets the dispute notice apart.
    lines.emplace_back();
    lines.push_back(std::move(dispute));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string fetch_legal_info(const cloud::CloudEndpoint& endpoint, std::chrono::milliseconds timeout) {
  cloud::HttpOptions options;
  options.timeout = timeout;
  cloud::HttpClient client(endpoint, options);
  cloud::HttpRequest request;
  request.url = endpoint.https_url("/api/legal/info");
  auto reply = client.send(request);
  if (!reply.ok() || reply->status < 200 || reply->status > 299) return std::string(kFallback);
  auto parsed = cloud::parse_reply_body(*reply);
  if (!parsed.ok()) return std::string(kFallback);
  return format_legal_info(*parsed).value_or(std::string(kFallback));
}

}  // namespace orv::shell
