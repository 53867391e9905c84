// The correction machinery's cloud calls: the session check that each of them makes first, the
// list of pending correction requests, and the upload of an evidence package (one request per
// file, "complete.json" last) with the receipt that finishes it. Each call uses an HTTP client of
// its own (15 s per request, no redirect followed) and the token of the stored session. The
// CloudState lock is held only to compare the account; no lock is held while a file is read or
// a request runs. Runs on the correction thread.
#pragma once

#include "cloud/http_client.h"
#include "cloud/setup.h"
#include "delivery/cloud_state.h"
#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::correction_samples {

using Json = core::json::Json;

inline constexpr std::size_t kPendingReplyBytes = 262'144;
inline constexpr std::size_t kUploadReplyBytes = 32'768;
inline constexpr std::size_t kMaxUploadFiles = 48;
inline constexpr std::uint64_t kMaxUploadBytes = 67'108'864;
inline constexpr std::uint64_t kMaxUploadFileBytes = 12'582'912;

// The bearer token of the stored session, when the session is still signed in with `owner_id`.
// Errors: CORRECTION_SESSION_CHANGED, "Session missing", the session store's errors.
core::Result<std::string> check_session(const cloud::CloudSetup& setup, delivery::SharedCloudState& state,
                                        std::string_view owner_id);

// GET "/api/correction-evidence/pending": the entries of its "requests", unvalidated. Errors:
// the session check's, the transport's, CORRECTION_PENDING_REQUEST_FAILED (a status outside
// 200..299, redirects included), the JSON reader's (256 KiB), CORRECTION_PENDING_RESPONSE_INVALID,
// "Pending jobs missing", CORRECTION_PENDING_LIMIT (more than 32), CORRECTION_SESSION_CHANGED.
core::Result<Json> fetch_pending(const cloud::CloudSetup& setup, delivery::SharedCloudState& state,
                                 std::string_view owner_id);

// "correction-samples/<created day or "unknown">/<key>/<file name>".
std::string upload_path(const Json& job, std::string_view key, std::string_view file_name);

// Sends every regular file of the staging folder in name order, then a fresh "complete.json"
// listing them, then asks for the receipt. Errors: the session check's, CORRECTION_UPLOAD_LIMIT,
// CORRECTION_FILE_TOO_LARGE (an empty file or one over 12 MiB; found before anything is sent),
// "CORRECTION_UPLOAD_REJECTED <status>",
// CORRECTION_UPLOAD_RECEIPT_MISMATCH, the receipt's, the file system's, the transport's and the
// JSON reader's.
core::Status upload_evidence(const cloud::CloudSetup& setup, delivery::SharedCloudState& state, std::string_view owner_id,
                             const std::filesystem::path& staging, const Json& job);

// POST "/api/correction-evidence/receipt" {"id": key}. Errors: the transport's,
// CORRECTION_RECEIPT_REJECTED, the JSON reader's, CORRECTION_RECEIPT_INVALID.
core::Status post_receipt(const cloud::HttpClient& client, const std::string& token, const std::string& key);

}  // namespace orv::correction_samples
