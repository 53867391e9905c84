// ServiceClient: the application's in-process client of the recognition service. start() runs
// the service on a new thread "orv-dienst-journal" and accepts it only after a valid hello; every
// request then gets the next id (1, 2, ...) and a deadline, is queued without waiting (a full
// queue is an error, never a wait), and the one reply with its id is matched: local events and
// late replies of earlier requests are skipped. Preview images travel as the reply's attachment,
// never copied into JSON. Ending the client sets the closing flag, offers a shutdown request and
// waits at most 2.5 s for the service thread (then leaves it to finish by itself). The thread
// counts among the detached threads (cloud/threads.h) while it runs, so that the program waits
// for it before it ends.
//
// A client belongs to one thread at a time; each call blocks its caller until it has a result.
#pragma once

#include "cloud/setup.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "service/protocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace orv::service_client {

using Json = core::json::Json;
using service::Bytes;

// The service's ends of the two channels and the closing flag.
struct ServiceEnds {
  std::shared_ptr<service::RequestQueue> requests;
  std::shared_ptr<service::ReplyChannel> replies;
  std::shared_ptr<std::atomic<bool>> closing;
};
// What runs on the service thread; the application's is service::thread_main.
using ServiceBody = std::function<void(ServiceEnds)>;

struct ExchangeResult {
  Json result;
  Bytes attachment;
};

class ServiceClient {
 public:
  // The service on the data folder (created when missing) with the library at `library`.
  static core::Result<ServiceClient> start(const std::filesystem::path& library);
  static core::Result<ServiceClient> start_in(const std::filesystem::path& data_dir, const std::filesystem::path& library,
                                              const core::Clock& clock = core::system_clock(),
                                              std::optional<cloud::CloudSetup> cloud_setup = std::nullopt);
  // Runs `body` as the service (the data folder is still created).
  static core::Result<ServiceClient> start_with(const std::filesystem::path& data_dir, ServiceBody body,
                                                const core::Clock& clock = core::system_clock());

  ServiceClient(ServiceClient&& other) noexcept = default;
  ServiceClient& operator=(ServiceClient&&) = delete;
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;
  ~ServiceClient();

  // The request object with "id" and "_client_deadline_ms" set. Errors: "Erkennungssteuerung ist
  // ausgelastet" (queue full), "Erkennungsdienst ist beendet" (the service thread has ended,
  // before or while the request was out; the error it ended with as the cause),
  // "Erkennungsdienst antwortet nicht", IPC_REPLY_MISMATCH, the reply's error text
  // (SERVICE_ERROR without one), the clock's error, a start-up error of the service.
  core::Result<ExchangeResult> exchange(Json request);
  // The result alone; "poll" travels as "snapshot".
  core::Result<Json> request(Json request);

  // Previews as RGB bytes (width × height × 3). Errors besides the exchange's:
  // INVALID_PREVIEW_SIZE (before anything is sent), INVALID_PREVIEW_LENGTH.
  core::Result<Bytes> preview_frame(std::uint32_t camera, std::uint32_t width, std::uint32_t height, bool full);
  core::Result<Bytes> preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height);
  core::Result<Bytes> full_preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height);
  core::Result<Bytes> scaled_preview(std::uint32_t camera, std::uint32_t width, std::uint32_t height);
  core::Result<Bytes> board_preview(std::uint32_t camera, std::uint32_t size);

  // The service thread runs (never waits).
  bool is_alive() const;

 private:
  ServiceClient(ServiceEnds ends, std::thread thread, std::shared_ptr<std::atomic<bool>> finished,
                const core::Clock& clock);
  void end();
  core::Result<Bytes> preview_request(Json request, std::uint32_t width, std::uint32_t height);

  ServiceEnds ends_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
  const core::Clock* clock_;
  std::uint64_t counter_ = 0;
};

// The hello a client accepts: "type" "service_ready", "protocol" 1 (an integer), "process_id"
// this process, "hosting" "application_thread".
bool acceptable_hello(const Json& hello);

}  // namespace orv::service_client
