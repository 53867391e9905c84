// The update state, its status document and the update check.
#include "cloud/requests.h"
#include "localization/text.h"
#include "core/files.h"
#include "platform/process.h"
#include "updates/offer.h"
#include "updates/requests.h"
#include "updates/signature.h"
#include "updates/updater.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cmath>

namespace orv::updates {

using core::Error;
using core::Result;
using namespace std::chrono_literals;

namespace {

// Each request gets its own client with this timeout, and one check sends up to three requests in
// a row. The two periods are the wait after a successful check and the shorter wait after a failed
// one.
constexpr auto kCheckTimeout = 15s;
constexpr auto kCheckPeriod = 60s;
constexpr auto kRetryPeriod = 10s;

cloud::HttpClient check_client(const UpdaterSetup& setup, std::size_t max_body) {
  cloud::HttpOptions options;
  options.timeout = kCheckTimeout;
  options.max_body = max_body;
  return cloud::HttpClient(setup.cloud.endpoint, options);
}

// Wipes the text when the scope ends, so each return path of check() is covered without its own
// cleanup.
struct Token {
  std::string text;
  ~Token() { OPENSSL_cleanse(text.data(), text.size()); }
};

// One request of the check: a transport failure or a status of 400 or above is an error.
Result<cloud::HttpReply> fetch(const UpdaterSetup& setup, const char* method, const std::string& path,
                               const std::string& token, std::size_t max_body) {
  cloud::HttpRequest request = detail::authorized(setup, method, path, token);
  Result<cloud::HttpReply> reply = check_client(setup, max_body).send(request);
  // Wiped before the reply is looked at, because the request holds the token and both the error
  // and the success path leave the function below.
  detail::wipe(request);
  if (!reply.ok()) return reply.error();
  if (reply->status >= 400) return detail::refused(reply->status);
  return reply;
}

// The compact package the installed version allows for the offer, or none.
std::optional<Json> compact_package(const Updater& updater, const Json& offer, const std::string& token) {
  const std::string version = offer["version"].get<std::string>();
  // prepare_install writes this marker when it hands over a compact package. For version 1.4.0 the
  // file "compact-attempt-1.4.0" makes later checks offer just the full package.
  if (core::exists_without_following(updater.updates_folder() / ("compact-attempt-" + version))) return std::nullopt;
  const std::optional<std::filesystem::path> folder = installed_version_dir(updater.setup.executable);
  if (!folder) return std::nullopt;
  Result<cloud::HttpReply> reply = fetch(updater.setup, "GET", offer["download_url"].get<std::string>() + "?manifest=1",
                                         token, kMaxManifestBytes);
  // Problems from here on give none instead of an error: the offer stays valid without its compact
  // package, and the check still succeeds.
  if (!reply.ok()) return std::nullopt;
  Result<Json> manifest = read_manifest_reply(*reply);
  if (!manifest.ok()) return std::nullopt;
  Result<Json> compact = compact_from_manifest(*manifest, version, *folder);
  if (!compact.ok()) return std::nullopt;
  return std::move(compact).value();
}

// Steps 1 to 7 of the check; an error is the check's failure text.
core::Status check(const Updater& updater) {
  Result<std::string> stored = detail::stored_token(updater.setup);
  if (!stored.ok()) return stored.error();
  Token token{std::move(stored).value()};
  Result<cloud::HttpReply> reply = fetch(updater.setup, "GET", "/api/updates/check?version=" + updater.setup.app_version,
                                         token.text, 1'048'576);
  if (!reply.ok()) return reply.error();
  Result<Json> body = cloud::parse_reply_body(*reply);
  if (!body.ok()) return body.error();

  // Anything but a JSON true, such as false or the string "true", counts as no update. Percent and
  // download record are left alone: without a downloaded path prepare_install refuses, and the
  // next offer resets both because no offer is stored.
  if (core::json::member(*body, "update_available") != true) {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    UpdateState& s = updater.shared->state;
    s.status = "Keine neuere freigegebene Version verfügbar";
    s.offer.reset();
    s.downloaded_path.reset();
    return {};
  }
  // Has to come before the fields are used: the get<std::string>() calls here and in
  // compact_package throw on a value that is not a string.
  Result<Json> validated = validate_offer(*body, updater.setup.app_version);
  if (!validated.ok()) return validated.error();
  Json offer = std::move(validated).value();
  const std::string version = offer["version"].get<std::string>();

  Result<cloud::HttpReply> probe = fetch(updater.setup, "HEAD", offer["download_url"].get<std::string>(), token.text, 1'048'576);
  if (!probe.ok()) return probe.error();
  // The file name in the reply's headers decides, before the offer reaches the shared state, so a
  // refused offer leaves the previous one in place.
  if (!names_native_installer(content_disposition(*probe), version)) {
    return Error("Das angebotene Update gehört zur bisherigen App; kein natives Update freigegeben");
  }
  if (std::optional<Json> compact = compact_package(updater, offer, token.text)) offer["compact"] = std::move(*compact);

  // Taken after the last request, so status_json does not wait for the network.
  std::lock_guard<std::mutex> lock(updater.shared->mutex);
  UpdateState& s = updater.shared->state;
  // A repeated check usually finds the same offer again. Resetting then would throw away a
  // finished download and hand out new automatic attempts each period.
  if (!s.offer || !same_offer(*s.offer, offer)) {
    s.downloaded_path.reset();
    s.percent = 0;
    s.download_record.reset();
    s.compact_failed = false;
    s.auto_attempts = 0;
    s.last_auto_attempt.reset();
  }
  const std::optional<std::uint64_t> compact_size =
      core::json::unsigned_value(core::json::member(core::json::member(offer, "compact"), "file_size"));
  if (compact_size) {
    // Rounds to whole units of 1,048,576 bytes, halves upwards: 5,767,168 bytes are 5.5 and show
    // as 6, while fewer than 524,288 bytes show as 0.
    const double megabytes = static_cast<double>(*compact_size) / 1'048'576.0;
    s.status = localization::compose("Version {} verfügbar · kompaktes Update {} MB", version,
                           static_cast<std::uint64_t>(std::llround(megabytes)));
  } else {
    s.status = localization::compose("Version {} verfügbar", version);
  }
  // Moved last, since the size above is read from the offer; version is a copy of its own.
  s.offer = std::move(offer);
  return {};
}

// Without an earlier time the answer is yes at once. Fractions are cut off: 9.9 s count as 9 and
// do not reach a period of 10 s.
bool passed(std::optional<core::SteadyTime> since, core::SteadyTime now, std::chrono::seconds period) {
  return !since || std::chrono::duration_cast<std::chrono::seconds>(now - *since) >= period;
}

}  // namespace

UpdaterSetup UpdaterSetup::for_cloud(cloud::CloudSetup cloud) {
  UpdaterSetup setup;
  setup.cloud = std::move(cloud);
  setup.app_version = std::string(cloud::kAppVersion);
  setup.public_key = built_in_public_key();
  if (Result<std::filesystem::path> exe = platform::executable_path(); exe.ok()) setup.executable = *exe;
  return setup;
}

Updater new_state(UpdaterSetup setup) {
  // State and busy flag sit behind shared pointers, so the copies of Updater captured by the
  // detached threads work on the same state and flag as the caller's.
  return Updater{std::move(setup), std::make_shared<SharedUpdateState>(), std::make_shared<std::atomic<bool>>(false)};
}

Json status_json(const Updater& updater) {
  std::lock_guard<std::mutex> lock(updater.shared->mutex);
  const UpdateState& s = updater.shared->state;
  Json document = Json::object();
  document["available"] = s.offer.has_value();
  // The flag is atomic and can be raised without the lock. The run functions lower it after
  // storing their result, so a false seen here after a run comes with that run's result.
  document["busy"] = updater.busy->load();
  document["downloaded"] = s.downloaded_path.has_value();
  document["notes"] = s.offer ? cleaned_notes(*s.offer) : Json(nullptr);
  document["percent"] = s.percent;
  document["status"] = s.status;
  // The conditional yields a temporary Json, which the reference keeps alive to the end of the
  // function.
  const Json& version = s.offer ? core::json::member(*s.offer, "version") : Json(nullptr);
  document["version"] = version.is_string() ? version : Json(nullptr);
  return document;
}

void start_check_if_due(const Updater& updater) {
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    const UpdateState& s = updater.shared->state;
    // last_check is set when a check ends, so the wait counts from there: after a check ending at
    // second 100 the next is due at 160, or at 110 if it failed.
    due = passed(s.last_check, updater.setup.cloud.clock->now(), s.last_check_failed ? kRetryPeriod : kCheckPeriod);
  }
  if (due) spawn_check(updater);
}

void spawn_check(const Updater& updater) {
  // The exchange lets one caller through when several find a check due. spawn_download uses the
  // same flag, so a check and a download do not overlap.
  if (updater.busy->exchange(true)) return;
  if (!detail::start_detached([updater] { run_check(updater); })) updater.busy->store(false);
}

void run_check(const Updater& updater) {
  // Runs without the lock, because check() takes this mutex itself.
  const core::Status done = check(updater);
  {
    std::lock_guard<std::mutex> lock(updater.shared->mutex);
    UpdateState& s = updater.shared->state;
    s.last_check = updater.setup.cloud.clock->now();
    s.last_check_failed = !done.ok();
    // On success the status that check() wrote stays. On failure a known offer is kept and can
    // still be downloaded.
    if (!done.ok()) {
      s.status = s.offer ? localization::compose("Update weiterhin verfügbar · Prüfung wird wiederholt: {}", done.error().text())
                         : localization::compose("Update-Prüfung wird wiederholt: {}", done.error().text());
    }
  }
  updater.busy->store(false);
}

}  // namespace orv::updates
