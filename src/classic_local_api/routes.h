// The loopback API's requests as service requests: route() turns method, target and body into a
// request of the recognition service; forward_to_service() puts it into the service's request
// queue and waits for the reply, which the service hands to deliver_reply() by the request's id
// ("classic-http:" and a random UUID). The table of waiting requests is one per process (it
// outlives servers) and holds 8 at most; its mutex is held only for one insert or removal.
//
// route() and forward_to_service() run on connection threads, deliver_reply() on the service
// thread, which it never blocks.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "classic_local_api/service_link.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace orv::classic_local_api {

using Json = core::json::Json;

inline constexpr std::size_t kMaxTargetBytes = 2047;
inline constexpr std::size_t kMaxWaitingReplies = 8;
inline constexpr const char* kEventsCommand = "classic_api_check";

// The request object of an HTTP request ({"command", ...} with the body's members, "path",
// "user_requested" and the query's "camera", "slot", "support" as the route says). Errors:
// URI_TOO_LONG, UNKNOWN_CLASSIC_METHOD_OR_ROUTE, INVALID_QUERY, UNKNOWN_QUERY,
// INVALID_CAMERA_OR_SLOT, INVALID_SUPPORT_VIEW and the texts of a camera or slot that is no
// number from 0 to 255.
core::Result<Json> route(std::string_view method, std::string_view target, const Json& body);

// Sets "id" and "_api_owner" in `request`, offers it to the service without waiting and waits
// at most `timeout` for the reply. The reply's "result" (null when absent) when its "ok" is true;
// else its "error" text, or LOCAL_API_FAILED. Errors also: LOCAL_API_BUSY (8 requests already
// wait, or the queue did not take it), "timed out waiting on channel".
core::Result<Json> forward_to_service(RequestQueue& requests, const std::string& owner, Json request,
                                      std::chrono::milliseconds timeout);

// Takes a reply ("type" "reply") whose "id" a forwarded request waits for; false otherwise (the
// message then stays with the caller).
bool deliver_reply(Json& message);

// Requests that wait for their reply now (all servers of the process).
std::size_t waiting_replies();

}  // namespace orv::classic_local_api
