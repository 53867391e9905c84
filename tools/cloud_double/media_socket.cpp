// The media socket "/ws/board-media" of the cloud double: the cloud's side of the board pictures.
//
// The first text message must be the uplink's "auth": a live session token, a grant that the board
// socket gave, "transportOwner" "board" and "transportOnly" true; anything else gets
// "auth_error". A good auth is answered as the media policy says. Binary messages are pictures:
// the first byte names the source, the JPEG follows; they are kept with whether their connection
// had been accepted.
#include "cloud_double.h"

#include "server.h"

#include "core/ids.h"

namespace orv::cloud_double {

using core::json::Json;

void CloudDouble::set_media_auth(MediaAuth mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  media_auth_ = mode;
}

std::vector<Json> CloudDouble::media_auths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return media_auths_;
}

bool CloudDouble::wait_for_media_auths(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return media_auths_.size() >= count; });
}

std::vector<MediaPicture> CloudDouble::media_pictures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return media_pictures_;
}

bool CloudDouble::wait_for_media_pictures(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return media_pictures_.size() >= count; });
}

void CloudDouble::media_message(const SocketMessage& message, std::vector<Outgoing>& out) {
  if (!message.text) {
    if (message.data.empty()) return;
    MediaPicture picture;
    picture.connection = message.connection;
    picture.authenticated = media_peers_.count(message.connection) > 0;
    picture.first_byte = static_cast<std::uint8_t>(message.data.front());
    picture.jpeg = message.data.substr(1);
    media_pictures_.push_back(std::move(picture));
    return;
  }
  auto parsed = core::json::parse(message.data);
  if (!parsed.ok() || core::json::string_or(*parsed, "type") != "auth") return;
  media_auths_.push_back(*parsed);
  media_auth(message.connection, *parsed, out);
}

void CloudDouble::media_auth(int connection, const Json& message, std::vector<Outgoing>& out) {
  const auto refuse = [&](const char* reason) {
    out.push_back({connection, core::json::write_compact(Json{{"type", "auth_error"}, {"reason", reason}})});
  };
  if (sessions_.find(core::json::string_or(message, "token")) == sessions_.end()) return refuse("Sitzung ungültig");
  if (granted_.count(core::json::string_or(message, "transportGrant")) == 0) return refuse("Freigabe unbekannt");
  if (core::json::string_or(message, "transportOwner") != "board" || !core::json::is_true(message, "transportOnly")) {
    return refuse("Nur für das Board");
  }
  Json answer{{"type", "auth_ok"}, {"boardTransportVersion", 1}, {"boardTransportGrant", "media-" + core::random_hex(8)}};
  switch (media_auth_) {
    case MediaAuth::Silence:
      return;
    case MediaAuth::WrongVersion:
      answer["boardTransportVersion"] = 2;
      break;
    case MediaAuth::NullGrant:
      answer["boardTransportGrant"] = nullptr;
      break;
    case MediaAuth::Ok:
      media_peers_.insert(connection);
      break;
  }
  out.push_back({connection, core::json::write_compact(answer)});
}

}  // namespace orv::cloud_double
