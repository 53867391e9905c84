// The web game's viewer in the cloud double: "GET /viewer" serves its page (viewer.html), and its
// socket "/ws/viewer" relays the board video's signalling as the cloud does between the web game
// and the board socket. A new viewer first gets {"type":"viewer_config","iceServers":…,
// "publisherReady":…}. Its rtc_start goes to the board with the ICE servers set by the test (the
// STUN/TURN settings the web game hands to both peers) and the relay-only flag of the board
// policy; its rtc_offer, rtc_ice and rtc_stop go on unchanged. The board's rtc_answer, rtc_ice
// and rtc_stop go to the viewer that started the session; rtc_publisher_ready to every viewer.
// A viewer that goes away stops its sessions at the board.
#include "cloud_double.h"

#include "server.h"

#include <set>

namespace orv::cloud_double {

extern const char kViewerPage[];
extern const std::size_t kViewerPageSize;

using core::json::Json;
using core::json::member;

namespace {

bool from_viewer(const Json& type) {
  return type == "rtc_start" || type == "rtc_offer" || type == "rtc_ice" || type == "rtc_stop";
}

}  // namespace

void CloudDouble::set_viewer_ice_servers(Json servers) {
  std::lock_guard<std::mutex> lock(mutex_);
  viewer_ice_servers_ = std::move(servers);
}

Reply CloudDouble::viewer_page(const Request&) {
  Reply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body.assign(kViewerPage, kViewerPageSize);
  return reply;
}

void CloudDouble::viewer_opened(int connection, std::vector<Outgoing>& out) {
  viewers_.insert(connection);
  out.push_back({connection, core::json::write_compact(Json{{"type", "viewer_config"},
                                                             {"iceServers", viewer_ice_servers_},
                                                             {"publisherReady", publisher_ready_}})});
}

void CloudDouble::viewer_closed(int connection, std::vector<Outgoing>& out) {
  if (viewers_.erase(connection) == 0) return;
  for (auto it = viewer_sessions_.begin(); it != viewer_sessions_.end();) {
    if (it->second != connection) {
      ++it;
      continue;
    }
    to_boards(Json{{"type", "rtc_stop"}, {"sessionId", it->first}}, out);
    it = viewer_sessions_.erase(it);
  }
}

void CloudDouble::to_boards(const Json& message, std::vector<Outgoing>& out) const {
  const std::string text = core::json::write_compact(message);
  for (const auto& [connection, peer] : board_peers_) {
    if (peer.authenticated) out.push_back({connection, text});
  }
}

void CloudDouble::viewer_message(const SocketMessage& message, std::vector<Outgoing>& out) {
  auto parsed = core::json::parse(message.data);
  if (!parsed.ok() || !parsed->is_object() || !from_viewer(member(*parsed, "type"))) return;
  Json relayed = *parsed;
  const Json& id = member(relayed, "sessionId");
  if (relayed["type"] == "rtc_start") {
    relayed["iceServers"] = viewer_ice_servers_;
    relayed["relayOnly"] = board_auth_.relay_only;
    if (id.is_string()) viewer_sessions_[id.get<std::string>()] = message.connection;
  } else if (relayed["type"] == "rtc_stop" && id.is_string()) {
    viewer_sessions_.erase(id.get<std::string>());
  }
  to_boards(relayed, out);
}

void CloudDouble::relay_to_viewers(const Json& message, std::vector<Outgoing>& out) {
  const Json& type = member(message, "type");
  const std::string text = core::json::write_compact(message);
  if (type == "rtc_publisher_ready") {
    publisher_ready_ = true;
    for (int connection : viewers_) out.push_back({connection, text});
    return;
  }
  if (type != "rtc_answer" && type != "rtc_ice" && type != "rtc_stop") return;
  const Json& id = member(message, "sessionId");
  if (!id.is_string()) return;
  const auto owner = viewer_sessions_.find(id.get<std::string>());
  if (owner == viewer_sessions_.end()) return;
  out.push_back({owner->second, text});
  if (type == "rtc_stop") viewer_sessions_.erase(owner);
}

}  // namespace orv::cloud_double
