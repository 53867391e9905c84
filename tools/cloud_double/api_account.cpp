// Sign-in and heartbeat of the cloud double.
//
// "/api/login" checks user name and password (401 otherwise) and refuses with 409 when the
// account holds a session on another board PC, unless "force_desktop_transfer" is true, which
// ends that session. "/api/heartbeat" accepts a live bearer token (401 otherwise, saying so when a
// take-over ended it) from the board PC it was issued to (409 otherwise) and, with rotation on,
// answers a new "session_token" and retires the old one. Both answer the account as "user".
#include "cloud_double.h"

namespace orv::cloud_double {

using core::json::Json;

namespace {

constexpr const char* kOtherBoard =
    "Dein Orvane-Konto ist noch auf einem anderen Board-PC angemeldet.";
constexpr const char* kTakenOver = "Die Sitzung wurde auf einem anderen Board-PC übernommen";

}  // namespace

Reply CloudDouble::login(const Request& request) {
  auto body = core::json::parse(request.body);
  if (!body.ok() || !body->is_object()) return json_reply(400, Json{{"error", "Ungültige Anfrage"}});
  const std::string username = core::json::string_or(*body, "username");
  const std::string password = core::json::string_or(*body, "password");
  const std::string hardware_id = core::json::string_or(*body, "hardware_id");
  const bool takeover = core::json::bool_or(*body, "force_desktop_transfer", false);
  const auto account = accounts_.find(username);
  if (account == accounts_.end() || account->second.account.password != password) {
    return json_reply(401, Json{{"error", "Benutzername oder Passwort falsch"}});
  }
  if (hardware_id.empty()) return json_reply(400, Json{{"error", "hardware_id fehlt"}});
  const bool elsewhere = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    return entry.second.username == username && entry.second.hardware_id != hardware_id;
  });
  if (elsewhere && !takeover) return json_reply(409, Json{{"error", kOtherBoard}});
  std::erase_if(sessions_, [&](const auto& entry) {
    if (entry.second.username != username) return false;
    if (entry.second.hardware_id != hardware_id) taken_over_.insert(entry.first);
    return true;
  });
  const std::string token = new_token();
  sessions_[token] = Session{username, hardware_id};
  return json_reply(200, Json{{"token", token}, {"user", user_json(account->second.account)}});
}

Reply CloudDouble::heartbeat(const Request& request) {
  const auto found = sessions_.find(request.bearer());
  if (found == sessions_.end()) {
    return json_reply(401, Json{{"error", taken_over_.count(request.bearer()) != 0 ? kTakenOver : "Sitzung abgelaufen"}});
  }
  auto body = core::json::parse(request.body);
  if (!body.ok() || !body->is_object()) return json_reply(400, Json{{"error", "Ungültige Anfrage"}});
  if (core::json::string_or(*body, "hardware_id") != found->second.hardware_id) {
    return json_reply(409, Json{{"error", kOtherBoard}});
  }
  const Session session = found->second;
  Json reply{{"ok", true}, {"user", user_json(accounts_.at(session.username).account)}};
  if (rotate_tokens_) {
    sessions_.erase(found);
    const std::string token = new_token();
    sessions_[token] = session;
    reply["session_token"] = token;
  }
  return json_reply(200, reply);
}

}  // namespace orv::cloud_double
