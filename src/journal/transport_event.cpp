#include "journal/transport_event.h"

#include <algorithm>

#include "journal/transport/cloud_state.h"

namespace orv::cloud {

journal::Event build_transport_envelope(const TransportContext& context,
                                        const journal::Event& identity, const Json& data,
                                        std::string_view kind, const core::Clock& clock) {
  TransportEnvelope envelope;
  envelope.kind = std::string(kind);
  envelope.ts = std::max<std::int64_t>(0, clock.wall_ms());
  envelope.data = data;
  envelope.turn_id = context.turn_id;
  envelope.transport_id =
      transport_id(context.owner, context.board_id, identity.dart_id, identity.revision, kind);
  envelope.game_session_id = context.game_session_id;
  return journal::Event{context.owner,
                        context.board_id,
                        journal::json_text(context.game_session_id),
                        identity.dart_id,
                        identity.revision,
                        std::string(kind),
                        envelope.to_json()};
}

journal::Event build_transport_envelope(const CloudState& context, const journal::Event& identity,
                                        const Json& data, std::string_view kind,
                                        const core::Clock& clock) {
  return build_transport_envelope(transport_context(context), identity, data, kind, clock);
}

}  // namespace orv::cloud
