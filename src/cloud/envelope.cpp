#include "cloud/envelope.h"

namespace orv::cloud {
namespace {

const Json& null_value() {
  static const Json null;
  return null;
}

}  // namespace

Json TransportEnvelope::to_json() const {
  return Json{{"kind", kind},
              {"v", v},
              {"ts", ts},
              {kDataKey, data},
              {kTurnIdKey, turn_id},
              {kTransportIdKey, transport_id},
              {kGameSessionIdKey, game_session_id}};
}

const Json& envelope_member(const Json& payload, const char* key) {
  if (!payload.is_object()) return null_value();
  auto it = payload.find(key);
  return it != payload.end() ? *it : null_value();
}

const Json& data_member(const Json& payload, const char* key) {
  return envelope_member(envelope_member(payload, kDataKey), key);
}

}  // namespace orv::cloud
