// Data protection, board reports and legal information of the cloud double.
//
// The data-protection requests need a live session (401 otherwise); a second export while one
// is pending, or a second deletion request, is refused with 409. A deletion is scheduled 30 days
// ahead. "/api/board-reports/file" stores the body under the Base64-decoded X-Report-Path and
// answers the number of bytes it took (correction evidence: see api_corrections.cpp).
// "/api/legal/info" answers the imprint set by the test.
#include "cloud_double.h"

#include "core/ids.h"

#include <ctime>

namespace orv::cloud_double {

using core::json::Json;

namespace {

std::string utc_text_in_days(int days) {
  const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 86'400;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

Reply CloudDouble::request_export(const Request& request) {
  const Session* session = session_of(request);
  if (session == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  AccountState& account = accounts_.at(session->username);
  if (account.export_pending) return json_reply(409, Json{{"error", "Export läuft bereits"}});
  account.export_pending = true;
  return json_reply(200, Json{{"status", "queued"}});
}

Reply CloudDouble::request_deletion(const Request& request) {
  const Session* session = session_of(request);
  if (session == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  AccountState& account = accounts_.at(session->username);
  if (account.deletion_scheduled_for) return json_reply(409, Json{{"error", "Löschung bereits beantragt"}});
  account.deletion_scheduled_for = utc_text_in_days(30);
  return json_reply(200, Json{{"scheduled_for", *account.deletion_scheduled_for}});
}

Reply CloudDouble::board_report_file(const Request& request) {
  if (session_of(request) == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  const auto path = core::base64_decode(request.header("x-report-path"));
  if (!path || path->empty()) return json_reply(400, Json{{"error", "X-Report-Path fehlt"}});
  if (auto answered = correction_file(*path, request)) return *answered;
  reports_[*path] = request.body;
  return json_reply(200, Json{{"ok", true}, {"bytes", request.body.size()}});
}

Reply CloudDouble::legal_info(const Request&) { return json_reply(200, legal_info_); }

}  // namespace orv::cloud_double
