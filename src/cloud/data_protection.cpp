/*
 * Loads the stored session's token first, so a call without one ends before any network use. A
 * data-protection request then posts an empty JSON object to the path its table row names and
 * turns the answer into a sentence for the user. A sample upload reads its files into memory and
 * posts them one after another under a shared upload id. Both hold the token in a wrapper that
 * wipes it on every return, and each call has its own HTTP client.
 */
#include "cloud/data_protection.h"

#include "localization/text.h"
#include "cloud/http_client.h"
#include "cloud/requests.h"
#include "cloud/session_store.h"
#include "core/files.h"
#include "core/ids.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdio>

namespace orv::cloud {

using core::json::Json;

namespace {

// One byte below 12 MiB (12 × 1,048,576 = 12,582,912). It bounds each image twice: against the
// size on disk and again as the limit handed to the read.
constexpr std::size_t kMaxSampleImageBytes = 12'582'911;

struct Kind {
  std::string_view name;
  std::string_view path;
  std::string_view done;
  std::string_view already;
};

// A "{}" in `done` is replaced by the deletion date, and just the first one. The export row has
// none, so its sentence goes out unchanged.
constexpr std::array<Kind, 2> kKinds{{
    {"export", "/api/dsgvo/request-export",
     "Datenexport angefordert. Sobald er fertig ist, bekommst du eine Nachricht in deinem "
     "Orvane-Postfach (Web-Portal).",
     "Es läuft bereits eine Export-Anfrage. Das Ergebnis kommt in dein Orvane-Postfach."},
    {"delete", "/api/dsgvo/request-deletion",
     "Kontolöschung beantragt für den {}. Bis dahin kannst du sie im Web-Portal jederzeit "
     "zurücknehmen.",
     "Die Kontolöschung ist bereits beantragt. Zurücknehmen kannst du sie im Web-Portal."},
}};

// The stored token, or the given error when there is none.
core::Result<std::string> stored_token(const CloudSetup& setup, const char* missing) {
  // A failed load passes its own error on; a load that works but finds no session gives the
  // caller's wording instead.
  auto stored = session_store::load(setup.data_dir, setup.key_file);
  if (!stored.ok()) return stored.error();
  if (!stored->has_value()) return core::Error(missing);
  return std::move(**stored);
}

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away. It covers this buffer alone: a copy made from `text` has to be wiped by whoever makes it.
struct WipedString {
  std::string text;
  ~WipedString() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

std::string deletion_date_text(const Json& reply) {
  const std::string when = core::json::string_or(reply, "scheduled_for");
  // The bytes are not parsed as a date: "2031-05-04T08:00:00Z" gives "2031-05-04", and a shorter
  // text gives the fallback.
  if (when.size() >= 10 && core::json::utf8_prefix(when, 10).size() == 10) return when.substr(0, 10);
  return "in 30 Tagen";
}

core::Result<std::string> request_data_protection(const CloudSetup& setup, std::string_view kind) {
  // Checked before the kind, so an unknown kind without a session reports the missing sign-in.
  auto token = stored_token(setup, "Bitte anmelden");
  if (!token.ok()) return token.error();
  WipedString bearer{std::move(*token)};
  const Kind* chosen = nullptr;
  for (const Kind& k : kKinds) {
    if (k.name == kind) chosen = &k;
  }
  if (chosen == nullptr) return core::Error("Unbekannte Anfrage");

  HttpOptions options;
  options.timeout = std::chrono::seconds(20);
  HttpClient client(setup.endpoint, options);
  auto reply = post_json(client, chosen->path, Json::object(), bearer.text);
  if (reply.ok()) {
    std::string text(chosen->done);
    if (const auto at = text.find("{}"); at != std::string::npos) {
      text.replace(at, 2, deletion_date_text(*reply));
    }
    return text;
  }
  const CloudError& error = reply.error();
  // A request that already exists counts as success, so the caller shows this sentence like a
  // confirmation.
  if (error.is_http(409)) return std::string(chosen->already);
  // The bare message is taken because the error's own text would append " (HTTP 403)". http() has
  // a value here, since is_http matched.
  if (error.is_http(403)) return core::Error(error.http()->message);
  // The program's own text; the server's words and the transport's or parser's findings go to
  // the log.
  std::fprintf(stderr, "cloud: data request failed: %s\n", error.error().full().c_str());
  return core::Error(refusal_text(error, RefusalAt::kSession));
}

std::string report_path(const Json& metadata, std::string_view upload_id, std::string_view file_name) {
  const std::string day_text = core::json::string_or(metadata, "created_day", "unknown");
  return "calibration-samples/" + day_text + "/" + std::string(upload_id) + "/" + std::string(file_name);
}

core::Status upload_calibration_samples(const CloudSetup& setup, const std::filesystem::path& folder,
                                        const Json& metadata) {
  auto token = stored_token(setup, "Keine Sitzung");
  if (!token.ok()) return token.error();
  WipedString bearer{std::move(*token)};
  HttpOptions options;
  options.timeout = std::chrono::seconds(60);
  options.max_body = 65'536;  // the reply is not read
  HttpClient client(setup.endpoint, options);
  // Drawn once per call, so all four files share one folder; a repeated call writes to a new one.
  const std::string upload_id = core::uuid_v4();

  // Everything is read before the first request, so a missing or oversized image ends the call
  // with nothing sent. The price is up to about 36 MiB of images in memory.
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name : {"CAM_1.png", "CAM_2.png", "CAM_3.png"}) {
    const auto path = folder / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest possible value, so without the `ec` test a missing
    // file would be reported as too large. With it, read_file names the real cause.
    if (!ec && size > kMaxSampleImageBytes) return core::Error("Bild zu groß");
    auto bytes = core::read_file(path, kMaxSampleImageBytes);
    if (!bytes.ok()) return bytes.error();
    files.emplace_back(name, std::move(*bytes));
  }
  files.emplace_back("meta.json", core::json::write_indented(metadata));

  // The first failure ends the upload, and files already accepted are not taken back. The metadata
  // goes last, so it is sent only after all three images were accepted.
  for (const auto& [name, bytes] : files) {
    HttpRequest request;
    request.method = "POST";
    request.url = setup.endpoint.https_url("/api/board-reports/file");
    // Authorization has to stay the first header, because the wipe after the send finds it by
    // index. The report path is Base64 so that whatever text "created_day" holds fits into a
    // header value.
    request.headers = {{"Authorization", "Bearer " + bearer.text},
                       {"X-Report-Path", core::base64_encode(report_path(metadata, upload_id, name))},
                       {"Content-Type", "application/octet-stream"}};
    request.body = bytes;
    auto reply = client.send(request);
    // Wiped before the reply is looked at, so both error returns below come after it.
    OPENSSL_cleanse(request.headers[0].second.data(), request.headers[0].second.size());
    if (!reply.ok()) return reply.error();
    if (reply->status < 200 || reply->status > 299) {
      const std::string_view reason = http_reason_phrase(reply->status);
      return core::Error(localization::compose("Upload abgelehnt: {} {}", reply->status,
                                                reason.empty() ? std::string("<unknown status code>") : std::string(reason)));
    }
  }
  return {};
}

}  // namespace orv::cloud
