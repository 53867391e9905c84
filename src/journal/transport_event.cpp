/*
 * Wraps data in a transport envelope and returns it as a journal event. The work is done in the
 * overload for a transport context; the one for a cloud state converts its snapshot and calls it.
 */
#include "journal/transport_event.h"

#include <algorithm>

#include "delivery/cloud_state.h"

namespace orv::journal {

Event build_transport_envelope(const delivery::TransportContext& context, const Event& identity,
                               const Json& data, std::string_view kind, const core::Clock& clock) {
  delivery::TransportEnvelope envelope;
  envelope.kind = std::string(kind);
  envelope.ts = std::max<std::int64_t>(0, clock.wall_ms());
  envelope.data = data;
  envelope.turn_id = context.turn_id;
  // Neither the clock nor the data goes into the id, so building the same revision and kind again
  // for this context passes the same values.
  envelope.transport_id = delivery::transport_id(context.owner, context.board_id, identity.dart_id,
                                                 identity.revision, kind);
  envelope.game_session_id = context.game_session_id;
  // Only the dart id and revision come from the identity; its own session and kind are not used.
  return Event{context.owner,
               context.board_id,
               json_text(context.game_session_id),
               identity.dart_id,
               identity.revision,
               std::string(kind),
               envelope.to_json()};
}

Event build_transport_envelope(const delivery::CloudState& context, const Event& identity,
                               const Json& data, std::string_view kind, const core::Clock& clock) {
  return build_transport_envelope(delivery::transport_context(context), identity, data, kind,
                                  clock);
}

}  // namespace orv::journal
