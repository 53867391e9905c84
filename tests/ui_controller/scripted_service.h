// ScriptedService: a recognition service the test writes, run by the real service client on its
// own thread over the real channels: it says hello, answers every request with what the test's
// function gives (a result, an error or a picture), records the requests, and ends on a
// shutdown, when the client closes, or when the test lets it die.
#pragma once

#include "service/protocol.h"
#include "service_client/service_client.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::testing {

class ScriptedService {
 public:
  using Json = core::json::Json;
  // The answer to one request: its result, an error text, or picture bytes.
  struct Answer {
    Json result = Json::object();
    std::optional<std::string> error{};
    std::optional<service::Bytes> picture{};
  };
  using Script = std::function<Answer(const Json& request)>;

  explicit ScriptedService(Script script) : shared_(std::make_shared<Shared>()) { shared_->script = std::move(script); }

  service_client::ServiceBody body() const {
    return [shared = shared_](service_client::ServiceEnds ends) {
      (void)ends.replies->try_send(service::ReplyItem(
          service::Message{service::hello(service::Hosting::ApplicationThread, "1-2", ::getpid()), {}}));
      while (!ends.closing->load() && !shared->dead.load()) {
        std::optional<Json> request = ends.requests->receive_for(std::chrono::milliseconds(5));
        if (!request) continue;
        const std::string command = service::request_command(*request);
        if (command == "shutdown") break;
        Answer answer;
        {
          std::lock_guard lock(shared->mutex);
          shared->requests.push_back(*request);
          answer = shared->script(*request);
        }
        const Json id = service::request_id(*request);
        service::Message message;
        if (answer.error) {
          message.document = service::failure_reply(id, *answer.error);
        } else if (answer.picture) {
          message.document = service::preview_reply(id, answer.picture->size());
          message.attachment = std::move(*answer.picture);
        } else {
          message.document = service::success_reply(id, std::move(answer.result));
        }
        (void)ends.replies->try_send(service::ReplyItem(std::move(message)));
      }
      ends.requests->close();
      ends.replies->close();
    };
  }

  core::Result<service_client::ServiceClient> start(const std::filesystem::path& data_dir,
                                                    const core::Clock& clock = core::system_clock()) const {
    return service_client::ServiceClient::start_with(data_dir, body(), clock);
  }

  // The service thread ends as a crashed service would, without answering.
  void die() { shared_->dead.store(true); }

  std::vector<Json> requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Json& request : requests()) out.push_back(service::request_command(request));
    return out;
  }
  void set_script(Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->script = std::move(script);
  }

 private:
  struct Shared {
    std::mutex mutex;
    Script script;               // guarded by mutex
    std::vector<Json> requests;  // guarded by mutex
    std::atomic<bool> dead{false};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace orv::testing
