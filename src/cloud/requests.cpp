/*
 * Sends JSON to the cloud service and sorts the outcome into a parsed reply, a transport or parse
 * error, or an HTTP refusal. post_json builds the request, wipes its secrets once it has been
 * sent, and reads the body through parse_reply_body before it looks at the status.
 */
#include "cloud/requests.h"

#include <openssl/crypto.h>

namespace orv::cloud {

using core::json::Json;

core::Result<Json> parse_reply_body(const HttpReply& reply) {
  // A body cut at the cap is refused before parsing, since a syntax error would hide the real
  // cause.
  if (reply.body_too_large) return core::Error("Antwort des Servers zu groß");
  return core::json::parse(reply.body);
}

CloudResult<Json> post_json(const HttpClient& client, std::string_view path, const Json& body,
                            const std::optional<std::string>& token) {
  HttpRequest request;
  request.method = "POST";
  request.url = client.endpoint().https_url(path);
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  request.body = core::json::write_indented(body);
  auto reply = client.send(request);
  // The request may carry a password or a token.
  OPENSSL_cleanse(request.body.data(), request.body.size());
  for (auto& header : request.headers) OPENSSL_cleanse(header.second.data(), header.second.size());
  // Tested only after the wipe, so the wipe also runs when the send failed.
  if (!reply.ok()) return CloudError(core::Error("Server nicht erreichbar", reply.error()));
  auto parsed = parse_reply_body(*reply);
  // The reader's finding stays behind the program's own text.
  if (!parsed.ok() && reply->body_too_large) return CloudError(parsed.error());
  if (!parsed.ok()) return CloudError(core::Error("Antwort des Servers unverständlich", parsed.error()));
  // The body is parsed by now, so a 502 with an HTML page ends above as unreadable, not as an
  // HttpFailure.
  if (reply->status >= 200 && reply->status <= 299) return std::move(*parsed);
  HttpFailure failure;
  failure.status = static_cast<std::uint16_t>(reply->status);
  failure.message = core::json::string_or(*parsed, "error", "Anmeldung oder Freigabe abgelehnt");
  return CloudError(std::move(failure));
}

std::optional<std::string> user_id_text(const Json& user) {
  if (!user.is_object()) return std::nullopt;
  const auto id = user.find("id");
  if (id == user.end()) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  // The JSON reader stores non-negative integers as unsigned; the signed branch takes values built
  // from a signed integer. 7 gives "7", while -1 and 7.5 give none.
  if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0) {
    return std::to_string(id->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace orv::cloud
