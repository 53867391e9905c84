// The journal event that carries a transport envelope as its payload: a dart revision bound to a
// cloud game. Pure builders (the envelope reads the wall clock it is given); any thread.
#pragma once

#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "delivery/envelope.h"
#include "journal/records.h"

namespace orv::journal {

// The journal event of `identity`'s dart id and revision bound to `context`: owner and board of
// the context, session the JSON text of its game, `kind`, and the envelope around a copy of
// `data` (ts from `clock`'s wall time, 0 before 1970) as payload. Cannot fail.
Event build_transport_envelope(const delivery::TransportContext& context, const Event& identity,
                               const Json& data, std::string_view kind,
                               const core::Clock& clock = core::system_clock());

// The same, bound to the game of a cloud-state snapshot.
Event build_transport_envelope(const delivery::CloudState& context, const Event& identity,
                               const Json& data, std::string_view kind,
                               const core::Clock& clock = core::system_clock());

}  // namespace orv::journal
