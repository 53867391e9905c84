/*
 * Runs the recognition service on a thread of this process and talks to it through a request queue
 * and a reply channel. Starting creates the data folder, launches the thread and waits for an
 * acceptable hello before a client is handed out. Each exchange then numbers its request, queues
 * it and reads the channel until the reply with that number arrives or the deadline passes. Both
 * sides share the queue, the channel and two flags through shared pointers, so a service that
 * outlives its client still holds valid ends.
 */
#include "service_client/service_client.h"

#include "cloud/threads.h"
#include "core/files.h"
#include "platform/data_folder.h"
#include "platform/thread_name.h"
#include "service/service.h"

#include <unistd.h>

#include <limits>
#include <system_error>

namespace orv::service_client {
namespace {

using core::Error;
using core::Result;
using service::Message;
using service::ReplyChannel;
using service::ReplyItem;
using service::RequestQueue;
using namespace std::chrono_literals;

constexpr auto kHelloWait = 120s;
constexpr auto kLongWait = 60s;
constexpr auto kShortWait = 15s;
constexpr auto kReceiveSlice = 20ms;  // how often a wait looks at the clock (it may be a test's)
// With the pause below, 100 checks of 25 ms give the service about 2.5 seconds to finish before
// end() lets go of its thread.
constexpr int kEndChecks = 100;
constexpr auto kEndCheckPause = 25ms;

constexpr const char* kBusy = "Erkennungssteuerung ist ausgelastet";
constexpr const char* kNoAnswer = "Erkennungsdienst antwortet nicht";
// The service thread has ended: no request reaches it and no reply comes.
constexpr const char* kEnded = "Erkennungsdienst ist beendet";

// The next item of the reply channel before `deadline`; an error when none came or the channel
// closed empty.
Result<ReplyItem> receive_until(ReplyChannel& replies, const core::Clock& clock, core::SteadyTime deadline) {
  // The channel is polled before the clock is read, so even an expired deadline gets one slice,
  // and an item that arrives in the last slice is still returned.
  while (true) {
    auto [item, ended] = replies.poll_for(kReceiveSlice);
    if (item) return std::move(*item);
    if (ended) return Error(kNoAnswer);
    if (clock.now() >= deadline) return Error(kNoAnswer, Error("no reply before the deadline"));
  }
}

std::optional<std::uint64_t> reply_id_of(const Json& message) {
  return core::json::unsigned_value(core::json::member(message, "id"));
}

bool is_type(const Json& message, const char* type) { return core::json::member(message, "type") == type; }

}  // namespace

// The hello must come from this very process: its process id has to equal getpid() and its hosting
// must name the application thread.
bool acceptable_hello(const Json& hello) {
  if (!is_type(hello, "service_ready")) return false;
  const Json& protocol = core::json::member(hello, "protocol");
  // JSON may hold the 1 as a signed or an unsigned integer, and both are accepted. A
  // floating-point 1.0 or the string "1" is not.
  const bool protocol_one = protocol.is_number_unsigned()  ? protocol.get<std::uint64_t>() == 1
                            : protocol.is_number_integer() ? protocol.get<std::int64_t>() == 1
                                                           : false;
  const std::optional<std::uint64_t> pid = core::json::unsigned_value(core::json::member(hello, "process_id"));
  return protocol_one && pid && *pid == static_cast<std::uint64_t>(::getpid()) &&
         core::json::member(hello, "hosting") == "application_thread";
}

Result<ServiceClient> ServiceClient::start(const std::filesystem::path& library) {
  Result<std::filesystem::path> data_dir = platform::data_directory();
  if (!data_dir.ok()) return data_dir.error();
  return start_in(*data_dir, library);
}

// The clock is captured by reference and handed to the service as a pointer, so it must outlive
// the service thread, including one that end() detached. The paths and the cloud setup are copied
// into the body.
Result<ServiceClient> ServiceClient::start_in(const std::filesystem::path& data_dir, const std::filesystem::path& library,
                                              const core::Clock& clock, std::optional<cloud::CloudSetup> cloud_setup) {
  const std::filesystem::path journal = data_dir / "events.sqlite";
  ServiceBody body = [library, journal, &clock, cloud_setup = std::move(cloud_setup)](ServiceEnds ends) {
    service::ServiceArgs args;
    args.library = library;
    args.journal = journal;
    args.requests = std::move(ends.requests);
    args.sink = service::MessageSink::channel(std::move(ends.replies));
    args.closing = std::move(ends.closing);
    args.clock = &clock;
    args.cloud_setup = cloud_setup;
    service::thread_main(std::move(args));
  };
  return start_with(data_dir, std::move(body), clock);
}

Result<ServiceClient> ServiceClient::start_with(const std::filesystem::path& data_dir, ServiceBody body,
                                                const core::Clock& clock) {
  // The data folder is private to its user, whoever creates it first.
  if (core::Status made = core::create_folder(data_dir, 0700); !made.ok()) return made.error();

  ServiceEnds ends{std::make_shared<RequestQueue>(service::kRequestCapacity), std::make_shared<ReplyChannel>(),
                   std::make_shared<std::atomic<bool>>(false)};
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  // Counted while it runs: a service that end() leaves behind still holds the library, the
  // journal and their threads, which the process's exit must not tear down under it.
  cloud::announce_detached_thread();
  // The thread is announced before it exists, so it is never running uncounted. If it cannot be
  // created, no DetachedThreadScope will be built inside it, and the announcement is taken back
  // here.
  try {
    thread = std::thread([body = std::move(body), ends, finished]() {
      cloud::DetachedThreadScope counted;
      platform::set_thread_name("orv-dienst-journal");
      body(ends);
      // Set once the body has returned, so a join after seeing this flag waits only for the
      // thread's last clean-up and not for service work.
      finished->store(true);
    });
  } catch (const std::system_error& e) {
    cloud::cancel_detached_thread();
    return Error("Erkennung konnte nicht gestartet werden", Error(e.what()));
  }
  // Built before the hello is awaited, so that each early return below runs the destructor, which
  // asks the service to stop and joins or detaches its thread.
  ServiceClient client(ends, std::move(thread), std::move(finished), clock);

  Result<ReplyItem> first = receive_until(*client.ends_.replies, clock, clock.now() + kHelloWait);
  if (!first.ok()) return first.error();  // the client ends as it goes
  // Two layers of result: the outer one says whether an item came in time, the inner one may carry
  // the error the service ended with.
  if (!first->ok()) return first->error();
  if (!acceptable_hello((*first)->document)) return Error("INCOMPATIBLE_SERVICE");
  return client;
}

ServiceClient::ServiceClient(ServiceEnds ends, std::thread thread, std::shared_ptr<std::atomic<bool>> finished,
                             const core::Clock& clock)
    : ends_(std::move(ends)), thread_(std::move(thread)), finished_(std::move(finished)), clock_(&clock) {}

ServiceClient::~ServiceClient() { end(); }

// Can be called repeatedly: the first call empties ends_, and a later one returns at the null
// queue pointer, as does the destructor of a moved-from client.
void ServiceClient::end() {
  if (!ends_.requests) return;  // moved from
  // The flag is set before the shutdown command because try_send can be refused by a full queue;
  // the flag reaches the service's side regardless.
  ends_.closing->store(true);
  (void)ends_.requests->try_send(Json{{"command", "shutdown"}, {"id", 0}});
  if (thread_.joinable()) {
    bool done = false;
    // Polls in real time with sleep_for and not through clock_, because std::thread has no join
    // with a time limit.
    for (int check = 0; check < kEndChecks && !done; ++check) {
      done = finished_->load();
      if (!done) std::this_thread::sleep_for(kEndCheckPause);
    }
    if (done) {
      thread_.join();
    } else {
      // The thread must be joined or detached by now, as destroying a joinable std::thread
      // terminates the process.
      thread_.detach();  // it holds what it uses and ends by itself
    }
  }
  ends_.replies->close();  // the client's end: the service's sends now fail
  ends_ = ServiceEnds{};
}

bool ServiceClient::is_alive() const { return thread_.joinable() && !finished_->load(); }

// Calls must not overlap: two would read the same channel and skip or refuse each other's replies.
// The whole exchange shares one deadline, 60 seconds for start and preview_start and 15 seconds
// otherwise.
Result<ExchangeResult> ServiceClient::exchange(Json request) {
  const std::uint64_t id = ++counter_;
  if (!request.is_object()) return Error("INVALID_SERVICE_REQUEST");
  request["id"] = id;
  const std::string command = core::json::string_or(request, "command");
  const auto timeout = command == "start" || command == "preview_start" ? kLongWait : kShortWait;
  const core::SteadyTime deadline = clock_->now() + timeout;

  const std::int64_t wall = clock_->wall_ms();
  // A negative time would turn into a huge unsigned number in the cast below and give a
  // meaningless deadline.
  if (wall < 0) return Error("system clock before the Unix epoch");
  const std::uint64_t add = static_cast<std::uint64_t>(std::chrono::milliseconds(timeout).count());
  const std::uint64_t now_ms = static_cast<std::uint64_t>(wall);
  // The service gets its deadline as wall-clock milliseconds, while the wait here uses the steady
  // one. At wall time 1,000,000 a short command carries 1,015,000; a sum that would overflow is
  // held at the maximum.
  request["_client_deadline_ms"] =
      now_ms > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max() : now_ms + add;

  // try_send does not wait for room: a full queue is reported at once as busy, and the request is
  // not tried again.
  switch (ends_.requests->try_send(std::move(request))) {
    case RequestQueue::SendResult::Sent:
      break;
    case RequestQueue::SendResult::Full:
      return Error(kBusy, Error("request queue full"));
    case RequestQueue::SendResult::Closed:
      return Error(kEnded);
  }

  // Skipped messages do not extend the wait, because the deadline was fixed before sending.
  while (true) {
    Result<ReplyItem> item = receive_until(*ends_.replies, *clock_, deadline);
    // The channel closes when the service thread ends; an error item is the error it ended with.
    if (!item.ok()) return ends_.replies->closed() ? Error(kEnded) : item.error();
    if (!item->ok()) return Error(kEnded, item->error());
    Message message = std::move(*item).value();
    if (is_type(message.document, "local_event")) continue;
    const std::optional<std::uint64_t> reply_id = reply_id_of(message.document);
    // If request 7 timed out, its reply may still be in the channel when request 8 waits; 7 is
    // below 8 and is skipped. A reply numbered 9, or one without a number, is a mismatch and ends
    // the exchange.
    if (is_type(message.document, "reply") && reply_id && *reply_id < id) continue;  // late reply
    if (!is_type(message.document, "reply") || !reply_id || *reply_id != id) return Error("IPC_REPLY_MISMATCH");
    // Only a JSON true counts as success; a missing member or another type takes the error path,
    // with SERVICE_ERROR as the fallback text.
    if (core::json::member(message.document, "ok") == true) {
      return ExchangeResult{core::json::member(message.document, "result"), std::move(message.attachment)};
    }
    return Error(core::json::string_or(message.document, "error", "SERVICE_ERROR"));
  }
}

Result<Json> ServiceClient::request(Json request) {
  // poll is sent under the name snapshot; the check for an object comes first because exchange()
  // rejects other values itself.
  if (request.is_object() && core::json::member(request, "command") == "poll") request["command"] = "snapshot";
  Result<ExchangeResult> exchanged = exchange(std::move(request));
  if (!exchanged.ok()) return exchanged.error();
  return std::move(exchanged->result);
}

Result<Bytes> ServiceClient::preview_request(Json request, std::uint32_t width, std::uint32_t height) {
  Result<ExchangeResult> exchanged = exchange(std::move(request));
  if (!exchanged.ok()) return exchanged.error();
  // The attachment must hold exactly three bytes per pixel, so 640 by 480 needs 921,600 bytes.
  // Widening the width first keeps the product from wrapping at 32 bits where size_t is 64 bits
  // wide.
  if (exchanged->attachment.size() != static_cast<std::size_t>(width) * height * 3) {
    return Error("INVALID_PREVIEW_LENGTH");
  }
  return std::move(exchanged->attachment);
}

Result<Bytes> ServiceClient::preview_frame(std::uint32_t camera, std::uint32_t width, std::uint32_t height, bool full) {
  const std::uint32_t max_width = full ? 4096 : 1024;
  const std::uint32_t max_height = full ? 3072 : 768;
  // Sizes are checked before anything is sent, so a bad one costs no exchange. Cameras run from 0
  // to 2, and the limits themselves are allowed: 1024 by 768 passes without `full`, 1025 by 768
  // does not.
  if (camera > 2 || width == 0 || height == 0 || width > max_width || height > max_height) {
    return Error("INVALID_PREVIEW_SIZE");
  }
  return preview_request(
      {{"command", "preview"}, {"camera", camera}, {"width", width}, {"height", height}, {"full", full}}, width, height);
}

Result<Bytes> ServiceClient::preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height) {
  return preview_frame(camera, width, height, false);
}

Result<Bytes> ServiceClient::full_preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height) {
  return preview_frame(camera, width, height, true);
}

Result<Bytes> ServiceClient::scaled_preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height) {
  // Has its own upper limit of 1280 by 960, larger than the plain preview's, and therefore does
  // not go through preview_frame.
  if (camera > 2 || width == 0 || height == 0 || width > 1280 || height > 960) return Error("INVALID_PREVIEW_SIZE");
  return preview_request({{"command", "preview"},
                          {"camera", camera},
                          {"width", width},
                          {"height", height},
                          {"full", false},
                          {"scaled", true}},
                         width, height);
}

Result<Bytes> ServiceClient::board_preview(std::uint32_t camera, std::uint32_t size) {
  // Board previews are square, with one size from 120 to 720 serving as width and height; at 720
  // the reply must hold 1,555,200 bytes.
  if (camera > 2 || size < 120 || size > 720) return Error("INVALID_PREVIEW_SIZE");
  return preview_request(
      {{"command", "preview"}, {"camera", camera}, {"width", size}, {"height", size}, {"full", false}, {"board", true}},
      size, size);
}

}  // namespace orv::service_client
