// What the loopback API and the recognition service share: the service's request queue the API
// forwards its requests into, the id prefix that marks them, and the routing by which the
// service hands the replies to those requests back (service::emit).
#pragma once

#include "core/channel.h"
#include "core/json.h"

#include <string_view>

namespace orv::classic_local_api {

// Requests of the recognition service as JSON documents.
using RequestQueue = core::Channel<core::json::Json>;

// Ids of the loopback API's requests start with this text.
inline constexpr std::string_view kLoopbackIdPrefix = "classic-http:";

// The loopback API's routing of replies to the requests it forwarded.
class ReplyRouter {
 public:
  virtual ~ReplyRouter() = default;
  // Takes the document when a loopback request waits under its id.
  virtual bool deliver_reply(core::json::Json& document) = 0;
};

}  // namespace orv::classic_local_api
