/*
 * Exchanges correction evidence with the cloud: it fetches the list of pending jobs, and for one
 * job uploads the files of a staging folder and then posts a receipt. Both operations start with
 * check_session, which ties the stored token to the expected owner, and ask again later because
 * the account can change during network calls. An upload checks sizes first, writes complete.json
 * as the manifest, sends it after the files it lists, and posts the receipt only when all were
 * accepted.
 */
#include "correction_samples/cloud_calls.h"

#include "board_status/record_builders.h"
#include "cloud/requests.h"
#include "cloud/session_store.h"
#include "core/files.h"
#include "core/ids.h"
#include "correction_samples/files.h"
#include "correction_samples/queue.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

namespace orv::correction_samples {

using core::Error;
namespace fs = std::filesystem;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(15);

// The answer holds only for the moment of the call, so callers ask again around slow steps.
bool same_session(delivery::SharedCloudState& state, std::string_view owner_id) {
  return state.with([&](const delivery::CloudState& s) { return s.authenticated && s.owner == owner_id; });
}

cloud::HttpClient client_for(const cloud::CloudSetup& setup, std::size_t max_body) {
  cloud::HttpOptions options;
  options.timeout = kRequestTimeout;
  options.max_body = max_body;
  return cloud::HttpClient(setup.endpoint, options);
}

// Sends the request and wipes its Authorization header afterwards.
core::Result<cloud::HttpReply> send_wiping(const cloud::HttpClient& client, cloud::HttpRequest& request) {
  auto reply = client.send(request);
  // Every header value is overwritten, whether or not the send succeeded, so the request cannot be
  // sent a second time. The body stays intact; send_file still needs its size.
  for (auto& header : request.headers) OPENSSL_cleanse(header.second.data(), header.second.size());
  return reply;
}

bool success(const cloud::HttpReply& reply) { return reply.status >= 200 && reply.status <= 299; }

// Wipes the token when the scope ends, which covers the early error returns too. OPENSSL_cleanse
// is used because a compiler may drop a plain memset on memory about to be freed.
struct WipedToken {
  std::string text;
  ~WipedToken() { OPENSSL_cleanse(text.data(), text.size()); }
};

// One package file as it is sent.
core::Status send_file(const cloud::HttpClient& client, const std::string& token, const std::string& path_text,
                       const fs::path& file) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec) return Error("cannot read " + file.string() + ": " + ec.message());
  if (fs::is_regular_file(status)) {
    // An oversized regular file gets its own error code before anything is read into memory. A
    // failure to get the size is left for read_file to report.
    const auto size = fs::file_size(file, ec);
    if (!ec && size > kMaxUploadFileBytes) return Error("CORRECTION_FILE_TOO_LARGE");
  }
  core::Result<std::string> bytes = core::read_file(file, kMaxUploadFileBytes);
  if (!bytes.ok()) return bytes.error();
  if (bytes->empty()) return Error("CORRECTION_FILE_TOO_LARGE");

  cloud::HttpRequest request;
  request.method = "POST";
  request.url = client.endpoint().https_url("/api/board-reports/file");
  request.headers = {{"Authorization", "Bearer " + token},
                     {"X-Report-Path", core::base64_encode(path_text)},
                     {"Content-Type", "application/octet-stream"}};
  request.body = std::move(*bytes);
  auto reply = send_wiping(client, request);
  if (!reply.ok()) return reply.error();
  if (!success(*reply)) return Error("CORRECTION_UPLOAD_REJECTED " + std::to_string(reply->status));
  auto body = cloud::parse_reply_body(*reply);
  if (!body.ok()) return body.error();
  // The server must confirm the exact byte count: after sending 1200 bytes, "ok": true with
  // "bytes": 1200 passes, while 1199, 1200.0 or no count is a mismatch. The size comes from
  // request.body because the bytes were moved there.
  const auto taken = core::json::unsigned_value(core::json::member(*body, "bytes"));
  if (!body->is_object() || !core::json::is_true(*body, "ok") || !taken || *taken != request.body.size()) {
    return Error("CORRECTION_UPLOAD_RECEIPT_MISMATCH");
  }
  return {};
}

}  // namespace

// Compares the live state first, so the stored token is not even loaded for another owner. The
// caller gets its own copy of the token and should hold it in a WipedToken.
core::Result<std::string> check_session(const cloud::CloudSetup& setup, delivery::SharedCloudState& state,
                                        std::string_view owner_id) {
  if (!same_session(state, owner_id)) return Error("CORRECTION_SESSION_CHANGED");
  auto stored = cloud::session_store::load(setup.data_dir, setup.key_file);
  if (!stored.ok()) return stored.error();
  if (!stored->has_value()) return Error("Session missing");
  return std::move(**stored);
}

core::Result<Json> fetch_pending(const cloud::CloudSetup& setup, delivery::SharedCloudState& state,
                                 std::string_view owner_id) {
  auto token = check_session(setup, state, owner_id);
  if (!token.ok()) return token.error();
  WipedToken bearer{std::move(*token)};
  const cloud::HttpClient client = client_for(setup, kPendingReplyBytes);
  cloud::HttpRequest request;
  request.url = setup.endpoint.https_url("/api/correction-evidence/pending");
  request.headers = {{"Authorization", "Bearer " + bearer.text}};
  auto reply = send_wiping(client, request);
  if (!reply.ok()) return reply.error();
  if (!success(*reply)) return Error("CORRECTION_PENDING_REQUEST_FAILED");
  auto body = cloud::parse_reply_body(*reply);
  if (!body.ok()) return body.error();
  if (!core::json::is_true(*body, "ok")) return Error("CORRECTION_PENDING_RESPONSE_INVALID");
  const Json& requests = core::json::member(*body, "requests");
  if (!requests.is_array()) return Error("Pending jobs missing");
  // A list that is too long is refused whole, not cut to the limit.
  if (requests.size() > kQueueLimit) return Error("CORRECTION_PENDING_LIMIT");
  // The account may have changed while the request was under way; the list is then dropped, not
  // returned for the wrong owner.
  if (!same_session(state, owner_id)) return Error("CORRECTION_SESSION_CHANGED");
  return requests;
}

// Without a text "created_day", key "k1" and file "a.png" give
// "correction-samples/unknown/k1/a.png".
std::string upload_path(const Json& job, std::string_view key, std::string_view file_name) {
  const std::string day_text = core::json::string_or(job, "created_day", "unknown");
  return "correction-samples/" + day_text + "/" + std::string(key) + "/" + std::string(file_name);
}

// No progress is kept between calls: after a failure, the next call starts again from the first
// file.
core::Status upload_evidence(const cloud::CloudSetup& setup, delivery::SharedCloudState& state, std::string_view owner_id,
                             const fs::path& staging, const Json& job) {
  auto token = check_session(setup, state, owner_id);
  if (!token.ok()) return token.error();
  WipedToken bearer{std::move(*token)};

  auto listed = list_folder(staging);
  if (!listed.ok()) return listed.error();
  std::vector<std::string> names;
  for (const FolderEntry& entry : *listed) {
    // A complete.json left by an earlier attempt is skipped, since it is written anew below and
    // must not be listed in its own manifest.
    if (entry.type == fs::file_type::regular && entry.name != "complete.json") names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());

  const Json& id = core::json::member(job, "correctionId");
  // An id that is not text is passed on as its JSON form, so the number 42 and the text "42" lead
  // to the same key.
  const std::string key = correction_key(id.is_string() ? id.get<std::string>() : id.dump());

  std::uint64_t total = 0;
  std::vector<fs::path> paths;
  std::error_code ec;
  bool sendable = true;
  for (const std::string& name : names) {
    const auto size = fs::file_size(staging / name, ec);
    if (ec) return Error("cannot read " + (staging / name).string() + ": " + ec.message());
    total += size;
    // Only noted here, so that exceeding the count or total limit is reported ahead of a single
    // bad file. An empty file counts as unsendable too.
    sendable = sendable && size > 0 && size <= kMaxUploadFileBytes;
    paths.push_back(staging / name);
  }
  if (names.size() > kMaxUploadFiles || total > kMaxUploadBytes) return Error("CORRECTION_UPLOAD_LIMIT");
  // A file that cannot be sent fails the upload before the others go out for nothing.
  if (!sendable) return Error("CORRECTION_FILE_TOO_LARGE");

  core::Result<Json> files = board_status::file_manifest_entries(paths);
  if (!files.ok()) return files.error();
  const Json complete{{"schema", "orvane-correction-upload-v1"}, {"files", std::move(*files)}};
  if (core::Status written = write_json_file(staging / "complete.json", complete); !written.ok()) return written;
  // Appended after the sort and the limit checks, so it goes out last and does not count towards
  // the limits. An upload that stops early never sends it.
  names.push_back("complete.json");

  const cloud::HttpClient client = client_for(setup, kUploadReplyBytes);
  for (const std::string& name : names) {
    if (!same_session(state, owner_id)) return Error("CORRECTION_SESSION_CHANGED");
    if (core::Status sent = send_file(client, bearer.text, upload_path(job, key, name), staging / name); !sent.ok()) {
      return sent;
    }
  }
  // The token is loaded afresh for the receipt, because the stored one may have been replaced
  // during a long upload.
  auto again = check_session(setup, state, owner_id);
  if (!again.ok()) return again.error();
  WipedToken receipt_token{std::move(*again)};
  return post_receipt(client, receipt_token.text, key);
}

core::Status post_receipt(const cloud::HttpClient& client, const std::string& token, const std::string& key) {
  cloud::HttpRequest request;
  request.method = "POST";
  request.url = client.endpoint().https_url("/api/correction-evidence/receipt");
  request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  request.body = core::json::write_compact(Json{{"id", key}});
  auto reply = send_wiping(client, request);
  if (!reply.ok()) return reply.error();
  if (!success(*reply)) return Error("CORRECTION_RECEIPT_REJECTED");
  auto body = cloud::parse_reply_body(*reply);
  if (!body.ok()) return body.error();
  // Both statuses count as success, and the caller is not told which one came back. The reply must
  // also echo the key that was sent, so an answer about another correction is refused.
  const Json& status = core::json::member(*body, "status");
  if (!core::json::is_true(*body, "ok") || !core::json::is_text(core::json::member(*body, "id"), key) ||
      !(core::json::is_text(status, "COMPLETE") || core::json::is_text(status, "MISSING_ORIGINAL_IMAGES"))) {
    return Error("CORRECTION_RECEIPT_INVALID");
  }
  return {};
}

}  // namespace orv::correction_samples
