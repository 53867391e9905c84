// The event stream's publisher: recognition packets of the service become motion-state,
// recognition-state and takeout events, each sent once (consecutive equal events are not
// repeated). Service thread.
#include "classic_local_api/local_api.h"
#include "classic_local_api/shared.h"

namespace orv::classic_local_api {
namespace {

using core::json::member;

// The packet's member, or when the packet has none, the same member of its "result".
const Json* packet_member(const Json& packet, const char* key) {
  if (packet.is_object()) {
    if (const auto found = packet.find(key); found != packet.end()) return &*found;
  }
  const Json& result = member(packet, "result");
  if (result.is_object()) {
    if (const auto found = result.find(key); found != result.end()) return &*found;
  }
  return nullptr;
}

Json empty_state() { return {{"data", {{"numThrows", 0}, {"throws", Json::array()}}}, {"type", "state"}}; }

}  // namespace

void LocalApiServer::broadcast(const Json& event) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  auto& subscribers = shared_->subscribers;
  for (auto it = subscribers.begin(); it != subscribers.end();) {
    // A full queue (the client stopped reading) or an ended stream loses its subscription; the
    // stream sees its channel closed and ends.
    if (it->try_send(event) != EventChannel::SendResult::Sent) {
      it = subscribers.erase(it);
    } else {
      ++it;
    }
  }
}

void LocalApiServer::publish_events(const Json& packet) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->subscribers.empty()) return;
  }
  if (const Json* motion = packet_member(packet, "motion_state")) {
    Json data = *motion;
    if (data.is_object()) {
      data.erase("references");
      data.erase("t");
    }
    if (data != last_motion_) {
      broadcast({{"data", data}, {"type", "motion_state"}});
      last_motion_ = std::move(data);
    }
  }

  const Json& result = member(packet, "result");
  const Json& source = result.is_object() ? result : packet;
  const Json& status = member(source, "status");
  const Json& state = member(source, "state");
  if (state.is_object()) {
    if (state != last_state_) {
      broadcast(state);
      last_state_ = state;
    }
    if (core::json::is_text(member(member(state, "data"), "event"), "Takeout started")) takeout_ = true;
  }

  const bool hand = member(packet, "hand_confirmed") == true;
  if (hand && !takeout_) {
    Json event = last_state_.is_object() ? last_state_ : empty_state();
    if (!member(event, "data").is_object()) event["data"] = Json::object();
    event["data"]["status"] = "Takeout in progress";
    event["data"]["event"] = "Takeout started";
    broadcast(event);
    last_state_ = std::move(event);
  }
  if (core::json::is_text(status, "EMPTY_RESET")) {
    takeout_ = false;
  } else if (hand) {
    takeout_ = true;
  }
}

}  // namespace orv::classic_local_api
