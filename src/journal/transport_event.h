// The journal event that carries a transport envelope as its payload: a dart revision bound to a
// cloud game. Pure builders (the envelope reads the wall clock it is given); any thread.
#pragma once

#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "journal/records.h"
#include "journal/transport/envelope.h"

namespace orv::cloud {

// The journal event of `identity`'s dart id and revision bound to `context`: owner and board of
// the context, session the JSON text of its game, `kind`, and the envelope around a copy of
// `data` (ts from `clock`'s wall time, 0 before 1970) as payload. Cannot fail.
journal::Event build_transport_envelope(const TransportContext& context,
                                        const journal::Event& identity, const Json& data,
                                        std::string_view kind,
                                        const core::Clock& clock = core::system_clock());

// The same, bound to the game of a cloud-state snapshot.
journal::Event build_transport_envelope(const CloudState& context, const journal::Event& identity,
                                        const Json& data, std::string_view kind,
                                        const core::Clock& clock = core::system_clock());

}  // namespace orv::cloud
