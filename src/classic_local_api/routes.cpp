/*
 * Carries an API request to the recognition service and brings the matching reply back to the
 * thread that waits for it. route() checks method, target and query and builds the request object;
 * forward_to_service() then gives it a fresh id, files a one-shot sender under that id and blocks
 * on the receiver. deliver_reply() finds the sender by the reply's id, removes it from the table
 * and sends, which wakes the waiting thread. The mutex-guarded table is the state the two sides
 * share.
 */
#include "classic_local_api/routes.h"

#include "classic_local_api/local_api.h"
#include "core/channel.h"
#include "core/ids.h"

#include <map>
#include <mutex>

namespace orv::classic_local_api {
namespace {

using core::Error;
using core::Result;

struct Route {
  std::string_view method;
  std::string_view path;
  const char* command;
};

// Each method and path pair appears once. Many paths share "classic_inspect"; the request's "path"
// tells the service which one was asked for.
constexpr Route kRoutes[] = {
    {"GET", "/api/events", kEventsCommand},
    {"GET", "/api/state", "classic_inspect"},
    {"GET", "/api/state/stats", "classic_inspect"},
    {"GET", "/api/state/motion", "classic_inspect"},
    {"GET", "/api/state/motion/history", "classic_inspect"},
    {"GET", "/api/state/detections", "classic_inspect"},
    {"GET", "/api/config/dynamic", "classic_inspect"},
    {"GET", "/api/img/motion/board-mask", "classic_inspect"},
    {"GET", "/api/img/motion/takeout", "classic_inspect"},
    {"GET", "/api/img/detection/before", "classic_inspect"},
    {"GET", "/api/img/detection/after", "classic_inspect"},
    {"GET", "/api/img/detection/diff", "classic_inspect"},
    {"GET", "/api/img/detection/skeleton", "classic_inspect"},
    {"PUT", "/api/start", "start"},
    {"PUT", "/api/stop", "stop"},
    {"POST", "/api/reset", "reset_reference"},
    {"POST", "/api/restart", "restart"},
};

// A camera or slot number: digits (one leading "+" allowed) up to 255, read digit by digit, so
// the first fault found names the error.
Result<unsigned> small_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) {
    // A lone "+" has a sign but no digit.
    return Error("cannot parse integer from empty string");
  }
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps value at 255 or less before the next multiplication, so long
    // input cannot overflow. It also decides the error: "25x" reports an invalid digit, "256x" a
    // number too large.
    if (value > 255) return Error("number too large to fit in target type");
  }
  return value;
}

// The process's waiting requests: id -> the reply slot of the forwarder.
struct WaitingReplies {
  std::mutex mutex;
  std::map<std::string, core::OneshotSender<Json>> entries;  // guarded by mutex
};

// Never destroyed: detached connection threads may still use it while the process ends.
WaitingReplies& waiting() {
  static WaitingReplies* table = new WaitingReplies;
  return *table;
}

class TableRouter final : public ReplyRouter {
 public:
  // The qualified name reaches the free function; unqualified, the call would find this member and
  // recurse without end.
  bool deliver_reply(Json& document) override { return classic_local_api::deliver_reply(document); }
};

}  // namespace

Result<Json> route(std::string_view method, std::string_view target, const Json& body) {
  // The limit covers the whole target, query included.
  if (target.size() > kMaxTargetBytes) return Error("URI_TOO_LONG");
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const Route* found = nullptr;
  for (const Route& r : kRoutes) {
    if (r.method == method && r.path == path) found = &r;
  }
  if (found == nullptr) return Error("UNKNOWN_CLASSIC_METHOD_OR_ROUTE");

  // A body that is an array, number or other non-object is replaced by an empty object.
  Json request = body.is_object() ? body : Json::object();
  // Set after the body's members are copied, so a "command" in the body cannot choose another
  // command than the route's.
  request["command"] = found->command;
  const std::string_view command = found->command;
  if (command == "classic_inspect") request["path"] = std::string(path);
  if (command == "reset_reference") request["user_requested"] = true;

  if (question != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t amp = query.find('&', start);
      // For "camera=1&slot=2" amp is 8: the first part is "camera=1", the next starts at 9 and
      // runs to the end.
      const std::string_view part = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
      // Empty parts, as in "?" alone or after a trailing "&", are skipped rather than refused.
      if (!part.empty()) {
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) return Error("INVALID_QUERY");
        const std::string name(part.substr(0, equals));
        // The value is used as it stands, without percent-decoding: "camera=%31" fails at its "%".
        const std::string_view value = part.substr(equals + 1);
        if (name == "camera" || name == "slot") {
          Result<unsigned> number = small_number(value);
          if (!number.ok()) return number.error();
          // Indexes count from 0, so 0, 1 and 2 pass; 3 to 255 end here, larger numbers already in
          // small_number().
          if (*number > 2) return Error("INVALID_CAMERA_OR_SLOT");
          // Replaces a member of the same name from the body, and an earlier one in the query.
          request[name] = *number;
        } else if (name == "support") {
          if (value != "known" && value != "remaining") return Error("INVALID_SUPPORT_VIEW");
          request[name] = std::string(value);
        } else {
          return Error("UNKNOWN_QUERY");
        }
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return request;
}

Result<Json> forward_to_service(RequestQueue& requests, const std::string& owner, Json request,
                                std::chrono::milliseconds timeout) {
  const std::string id = std::string(kLoopbackIdPrefix) + core::uuid_v4();
  // Overwrites an "id" from the body, as the next line does for the owner, so a client cannot set
  // either.
  request["id"] = id;
  request["_api_owner"] = owner;
  auto [sender, receiver] = core::make_oneshot<Json>();
  WaitingReplies& table = waiting();
  {
    // The sender must be in the table before the request is queued, or a quick reply would find no
    // entry. Size check and insert share one lock, so parallel connections cannot exceed the
    // limit.
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.entries.size() >= kMaxWaitingReplies) return Error("LOCAL_API_BUSY");
    table.entries.emplace(id, std::move(sender));
  }
  // Erasing an id that deliver_reply() already took does nothing, so this may run after success
  // and failure alike.
  const auto forget = [&] {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.entries.erase(id);
  };
  if (requests.try_send(std::move(request)) != RequestQueue::SendResult::Sent) {
    forget();
    return Error("LOCAL_API_BUSY");
  }
  auto [reply, dropped] = receiver.poll_for(timeout);
  // Frees the place in the table on a time-out too; a reply that comes later finds no entry and is
  // not taken.
  forget();
  // A reply handed over between the time-out and the removal still counts.
  if (!reply && !dropped) reply = receiver.poll_for(std::chrono::milliseconds(0)).item;
  if (!reply) return Error(dropped ? "channel is empty and sending half is closed" : "timed out waiting on channel");
  // Only a true "ok" counts as success; a missing one or another value leads to the error text.
  if (core::json::member(*reply, "ok") == true) return core::json::member(*reply, "result");
  return Error(core::json::string_or(*reply, "error", "LOCAL_API_FAILED"));
}

bool deliver_reply(Json& message) {
  if (!core::json::is_text(core::json::member(message, "type"), "reply")) return false;
  const Json& id = core::json::member(message, "id");
  if (!id.is_string()) return false;
  // Declared outside the locked block so the sender outlives it and send() runs without the mutex.
  std::optional<core::OneshotSender<Json>> sender;
  {
    WaitingReplies& table = waiting();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.entries.find(id.get<std::string>());
    if (entry == table.entries.end()) return false;
    sender.emplace(std::move(entry->second));
    // Removing the entry on delivery means a second reply with the same id returns false.
    table.entries.erase(entry);
  }
  sender->send(message);
  return true;
}

std::size_t waiting_replies() {
  WaitingReplies& table = waiting();
  std::lock_guard<std::mutex> lock(table.mutex);
  // An entry counts until its reply is taken or its forwarder gives up, so this can be lower than
  // the number of threads still inside forward_to_service().
  return table.entries.size();
}

// The router holds no state of its own; each call goes to the process-wide table, so one instance
// serves successive servers.
ReplyRouter& reply_router() {
  static TableRouter* router = new TableRouter;
  return *router;
}

}  // namespace orv::classic_local_api
