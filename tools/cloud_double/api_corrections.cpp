// Correction evidence of the cloud double: the web game's side of the correction protocol.
//
// "GET /api/correction-evidence/pending" answers a live session {"ok": true, "requests": [...]}
// with the account's pending correction requests. Evidence files arrive through
// "/api/board-reports/file" under "correction-samples/<day>/<key>/<file>": each is kept per
// correction key and answered {"ok": true, "bytes": <bytes received>}; an empty body is refused
// with 400 and one over 12 MiB with 413. "complete.json" must list exactly the files received
// for the key, each with its SHA-256 and size; only then is the upload complete.
// "POST /api/correction-evidence/receipt" {"id": key} confirms a complete upload with "COMPLETE",
// or "MISSING_ORIGINAL_IMAGES" when its correction.json says ORIGINAL_IMAGES_UNAVAILABLE, and
// takes the request off the pending list; an unknown key gets 404, an incomplete upload 409.
// CorrectionFaults bend these answers for the board's failure paths.
#include "cloud_double.h"

#include "server.h"

#include "core/clock.h"
#include "core/ids.h"

#include <algorithm>
#include <set>

namespace orv::cloud_double {

using core::json::Json;
using core::json::member;

namespace {

// This is 12 * 1024 * 1024. The size check uses ">", so a file of exactly this many bytes is still
// taken.
constexpr std::size_t kMaxEvidenceFile = 12'582'912;

// "correction-samples/<day>/<key>/<file>"; false for any other path.
bool split_evidence_path(const std::string& path, std::string& day, std::string& key, std::string& file) {
  // "correction-samples/d1/k1/throw.png" gives day "d1", key "k1" and file "throw.png";
  // "correction-samples/d1/k1/a/b" is refused because the file part would hold a slash. The three
  // outputs may already be filled when the result is false, so they count only after true.
  constexpr std::string_view kPrefix = "correction-samples/";
  if (path.rfind(kPrefix, 0) != 0) return false;
  const std::string rest = path.substr(kPrefix.size());
  const std::size_t first = rest.find('/');
  if (first == std::string::npos) return false;
  const std::size_t second = rest.find('/', first + 1);
  if (second == std::string::npos) return false;
  day = rest.substr(0, first);
  key = rest.substr(first + 1, second - first - 1);
  file = rest.substr(second + 1);
  return !day.empty() && !key.empty() && !file.empty() && file.find('/') == std::string::npos;
}

// What complete.json says against what arrived.
std::vector<std::string> completion_problems(const std::string& text, const std::map<std::string, std::string>& files) {
  // Mismatches are collected one by one, and an empty result is what marks an upload complete.
  // Text that is no object, or a "files" member that is no array, ends the check at once with a
  // single entry, since there is nothing to compare.
  std::vector<std::string> problems;
  auto parsed = core::json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return {"complete.json is no JSON object"};
  if (member(*parsed, "schema") != "orvane-correction-upload-v1") problems.push_back("schema");
  const Json& listed = member(*parsed, "files");
  if (!listed.is_array()) return {"files"};
  std::set<std::string> named;
  for (const Json& item : listed) {
    const std::string name = core::json::string_or(item, "file");
    const auto got = files.find(name);
    if (name == "complete.json" || got == files.end()) {
      problems.push_back("listed but not received: " + name);
      continue;
    }
    // A received file counts as named even if its hash or size turns out wrong below, so it is not
    // reported a second time as unlisted.
    named.insert(name);
    if (member(item, "sha256") != core::sha256_hex(got->second)) problems.push_back("sha256 of " + name);
    if (core::json::unsigned_value(member(item, "bytes")) != got->second.size()) problems.push_back("bytes of " + name);
  }
  for (const auto& [name, body] : files) {
    // correction_file stores complete.json among the files before it runs this check, so the list
    // has to be exempted here by name.
    if (name != "complete.json" && !named.count(name)) problems.push_back("received but not listed: " + name);
  }
  return problems;
}

// The correction's spelling of a throw's segment.
std::string correction_segment(const std::string& segment) {
  if (segment == "25") return "BULL";
  if (segment == "D25") return "DBULL";
  if (segment == "Miss") return "MISS";
  // Number segments such as "T20" are spelled the same on both sides.
  return segment;
}

}  // namespace

// Without a value the path is no evidence path, and board_report_file goes on to store the body as
// an ordinary report. With a value the request is fully answered, refusals included, and nothing
// lands in the reports.
std::optional<Reply> CloudDouble::correction_file(const std::string& path, const Request& request) {
  std::string day, key, file;
  if (!split_evidence_path(path, day, key, file)) return std::nullopt;
  const CorrectionFaults& faults = correction_faults_;
  // An empty upload_file makes the fault hit every evidence file, a name only the file called so.
  // The fault is answered before anything is stored, so a refused file leaves no arrival and no
  // change to the upload.
  if (faults.upload_status != 0 && (faults.upload_file.empty() || faults.upload_file == file)) {
    return json_reply(faults.upload_status, Json{{"ok", false}, {"error", "Upload abgelehnt"}});
  }
  if (request.body.empty()) return json_reply(400, Json{{"ok", false}, {"error", "Leere Datei"}});
  if (request.body.size() > kMaxEvidenceFile) return json_reply(413, Json{{"ok", false}, {"error", "Datei zu groß"}});
  // The first file of a key creates its entry. arrivals keeps every accepted file in order,
  // repeats included, while files keeps only the latest body for each name.
  CorrectionUpload& upload = correction_uploads_[key];
  upload.key = key;
  upload.day = day;
  upload.arrivals.push_back(file);
  upload.files[file] = request.body;
  if (file == "complete.json") {
    // The list is judged against what has arrived by now, so complete.json has to be the last file
    // sent. If a file is still missing, sending it later is not enough: complete.json must then be
    // sent again.
    upload.problems = completion_problems(request.body, upload.files);
    upload.complete = upload.problems.empty();
  } else {
    upload.complete = false;  // a file after complete.json starts the set anew
  }
  changed_.notify_all();
  // The fault reports one byte less than was received, for example 99 for 100. Empty bodies were
  // refused above, so the subtraction cannot wrap below zero.
  const std::size_t taken = request.body.size() - (faults.short_byte_count ? 1 : 0);
  return json_reply(200, Json{{"ok", true}, {"bytes", taken}});
}

Reply CloudDouble::correction_pending(const Request& request) {
  const Session* session = session_of(request);
  if (session == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  Json requests = Json::array();
  // A user name without pending requests gets an empty list here, and so an empty "requests" array
  // rather than an error.
  for (const Json& pending : pending_corrections_[session->username]) requests.push_back(pending);
  return json_reply(200, Json{{"ok", true}, {"requests", requests}});
}

Reply CloudDouble::correction_receipt(const Request& request) {
  const Session* session = session_of(request);
  if (session == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  auto body = core::json::parse(request.body);
  if (!body.ok() || !member(*body, "id").is_string())
    return json_reply(400, Json{{"ok", false}, {"error", "id fehlt"}});
  const std::string key = (*body)["id"].get<std::string>();
  const auto found = correction_uploads_.find(key);
  if (found == correction_uploads_.end())
    return json_reply(404, Json{{"ok", false}, {"error", "Unbekannte Korrektur"}});
  CorrectionUpload& upload = found->second;
  if (!upload.complete) return json_reply(409, Json{{"ok", false}, {"error", "Upload unvollständig"}});

  // Only an evidence_status of "MATCHED_ORIGINAL_THROW" leads to "COMPLETE". A correction.json
  // that was not uploaded, cannot be parsed or says something else gives
  // "MISSING_ORIGINAL_IMAGES", because the absent file is turned into a failed result and takes
  // the same path.
  const auto correction = upload.files.find("correction.json");
  auto evidence = correction == upload.files.end() ? core::Result<Json>(core::Error("none"))
                                                   : core::json::parse(correction->second);
  std::string status = evidence.ok() && member(*evidence, "evidence_status") == "MATCHED_ORIGINAL_THROW"
                           ? "COMPLETE"
                           : "MISSING_ORIGINAL_IMAGES";
  // A status set by the test replaces the computed one both in the answer and in the recorded
  // receipt.
  if (!correction_faults_.receipt_status.empty()) status = correction_faults_.receipt_status;
  upload.receipt = status;
  ++correction_receipts_;
  // Pending requests carry the plain correctionId while uploads are keyed by its SHA-256 text, so
  // each id is hashed for the comparison. A repeated receipt finds nothing left to erase, but
  // still raises the receipt count.
  std::erase_if(pending_corrections_[session->username], [&](const Json& pending) {
    const Json& id = member(pending, "correctionId");
    return id.is_string() && core::sha256_hex(id.get<std::string>()) == key;
  });
  changed_.notify_all();
  // Only the answered id is bent here; the receipt has already been recorded under the real key.
  const std::string answered = correction_faults_.receipt_other_id ? core::sha256_hex("other") : key;
  return json_reply(200, Json{{"ok", true}, {"id", answered}, {"status", status}});
}

void CloudDouble::set_correction_faults(CorrectionFaults faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  correction_faults_ = std::move(faults);
}

void CloudDouble::add_pending_correction(const std::string& username, Json request) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_corrections_[username].push_back(std::move(request));
}

std::vector<Json> CloudDouble::pending_corrections(const std::string& username) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pending_corrections_.find(username);
  return found == pending_corrections_.end() ? std::vector<Json>() : found->second;
}

void CloudDouble::push_correction(const Json& request) {
  // The connections are collected under the lock and served after it is released, so no send runs
  // while mutex_ is held.
  std::vector<int> peers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [connection, peer] : board_peers_) {
      if (peer.authenticated) peers.push_back(connection);
    }
  }
  for (int connection : peers) server_->send_to(connection, core::json::write_compact(request));
}

Json CloudDouble::correction_request(const BoardEvent& event, const std::string& new_segment,
                                     const std::string& correction_id, std::uint64_t game_id) {
  const Json& data = member(event.envelope, "data");
  // The board's dart id "<run>:<round>:<event>" names the throw; the correction names it the
  // other way round.
  const std::string engine = core::json::string_or(data, "engineId");
  const std::size_t last = engine.rfind(':');
  // Searching from the right lets the run itself contain colons. The test for 0 is needed because
  // last - 1 would wrap around and make the second search find the same colon again. An id with
  // fewer than two colons is passed on unchanged.
  const std::size_t middle = last == std::string::npos || last == 0 ? std::string::npos : engine.rfind(':', last - 1);
  std::string reordered = engine;
  if (middle != std::string::npos) {
    // With "run7:3:2", last is 6 and middle is 4, which gives "2:3:run7".
    reordered =
        engine.substr(last + 1) + ":" + engine.substr(middle + 1, last - middle - 1) + ":" + engine.substr(0, middle);
  }
  Json request{{"type", "board_correction_evidence"},
               {"ownerId", event.owner},
               {"engineId", reordered},
               {"correctionId", correction_id},
               {"oldSegment", correction_segment(core::json::string_or(data, "segment"))},
               {"newSegment", new_segment},
               {"gameId", game_id},
               {"correctedAtUnixMs", static_cast<std::uint64_t>(core::unix_ms_now())}};
  // The member is left out, not sent as null, when the event has no dart number.
  if (const Json& dart = member(data, "dartNumber"); !dart.is_null()) request["dartNumber"] = dart;
  return request;
}

std::vector<CorrectionUpload> CloudDouble::correction_uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CorrectionUpload> out;
  for (const auto& [key, upload] : correction_uploads_) out.push_back(upload);
  return out;
}

bool CloudDouble::wait_for_correction_receipts(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is the total of receipts so far, not of those since the call, so the wait returns
  // true at once if it was already reached. False means the timeout passed first.
  return changed_.wait_for(lock, timeout, [&] { return correction_receipts_ >= count; });
}

void CloudDouble::on_request(std::function<void(const Request&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_request_ = std::move(callback);
}

}  // namespace orv::cloud_double
