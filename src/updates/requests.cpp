#include "updates/requests.h"

#include "cloud/cloud_error.h"
#include "cloud/session_store.h"
#include "cloud/threads.h"

#include <openssl/crypto.h>

#include <system_error>
#include <thread>

namespace orv::updates::detail {

core::Result<std::string> stored_token(const UpdaterSetup& setup) {
  auto stored = cloud::session_store::load(setup.cloud.data_dir, setup.cloud.key_file);
  if (!stored.ok()) return stored.error();
  if (!stored->has_value()) return core::Error("Bitte anmelden");
  return std::move(**stored);
}

cloud::HttpRequest authorized(const UpdaterSetup& setup, const char* method, std::string_view path,
                              const std::string& token) {
  cloud::HttpRequest request;
  request.method = method;
  request.url = setup.cloud.endpoint.https_url(path);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  return request;
}

void wipe(cloud::HttpRequest& request) {
  for (auto& header : request.headers) OPENSSL_cleanse(header.second.data(), header.second.size());
}

core::Error refused(int status) {
  cloud::HttpFailure failure;
  failure.status = static_cast<std::uint16_t>(status);
  failure.message = "Anfrage abgelehnt";
  return core::Error(failure.text());
}

bool start_detached(std::function<void()> body) {
  cloud::announce_detached_thread();
  try {
    std::thread([body = std::move(body)] {
      cloud::DetachedThreadScope scope;
      body();
    }).detach();
  } catch (const std::system_error&) {
    cloud::cancel_detached_thread();
    return false;
  }
  return true;
}

}  // namespace orv::updates::detail
