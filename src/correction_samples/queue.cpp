/*
 * Turns raw correction messages into normalised requests and holds them in memory until a worker
 * takes them. queue_request runs parse_correction under the state's mutex, drops repeats and
 * overflow, then appends and wakes a waiter; take removes from the front, so requests leave in the
 * order they came. A taken request is gone from the queue, so its caller has to keep it. The
 * counters and the last error change under the same mutex, which gives status_json one consistent
 * picture.
 */
#include "correction_samples/queue.h"

#include "core/ids.h"

#include <algorithm>
#include <limits>

namespace orv::correction_samples {

using core::Error;
using core::json::member;
using core::json::unsigned_value;

namespace {

// Engine ids pass `letters` as false: "12:34-5" is accepted there and "a1" is not, while a
// correction id may be either. The limit of 160 counts bytes, and the explicit ranges refuse every
// non-ASCII byte.
bool text_of_chars(const Json& value, bool letters) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 160) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return digit || c == ':' || c == '-' || (letters && letter);
  });
}

// Empty text passes too, so callers have to check the length themselves.
bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// YYYY-MM-DD by its shape alone.
bool is_day_text(const Json& value) {
  if (!value.is_string()) return false;
  const std::string_view text = value.get_ref<const std::string&>();
  return text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(text.substr(0, 4)) &&
         digits(text.substr(5, 2)) && digits(text.substr(8, 2));
}

// The JSON library reports unsigned numbers as integers as well, so they are told apart first. An
// unsigned value above the signed maximum gives none instead of wrapping to a negative number.
std::optional<std::int64_t> signed_64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_segment(std::string_view text) {
  if (text == "MISS" || text == "BULL" || text == "DBULL") return true;
  if (text.size() < 2 || text.size() > 3) return false;
  if (text.front() != 'S' && text.front() != 'D' && text.front() != 'T') return false;
  std::string_view number = text.substr(1);
  // "T+5" goes on as "5"; "S+" leaves nothing and is refused below. "D07" reads as 7, "S00" as 0
  // and fails the range.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty() || !digits(number)) return false;
  int value = 0;
  for (char c : number) value = value * 10 + (c - '0');
  return value >= 1 && value <= 20;
}

// Required fields return at the first failure, so the order of the checks decides which error a
// message with several faults gets. Unusable optional fields never refuse the request.
core::Result<Json> parse_correction(std::string_view owner_id, const Json& message) {
  const Json& owner = member(message, "ownerId");
  if (!core::json::is_text(member(message, "type"), kRequestType) || !core::json::is_text(owner, owner_id)) {
    return Error("CORRECTION_OWNER_MISMATCH");
  }
  const Json& engine = member(message, "engineId");
  if (!engine.is_string()) return Error("Engine identity missing");
  if (!text_of_chars(engine, false)) return Error("INVALID_ENGINE_IDENTITY");
  const Json& correction = member(message, "correctionId");
  if (!correction.is_string()) return Error("Correction identity missing");
  if (!text_of_chars(correction, true)) return Error("INVALID_CORRECTION_IDENTITY");
  const Json& old_segment = member(message, "oldSegment");
  if (!old_segment.is_string()) return Error("Original field missing");
  const Json& new_segment = member(message, "newSegment");
  if (!new_segment.is_string()) return Error("Corrected field missing");
  if (!is_valid_segment(old_segment.get<std::string>()) || !is_valid_segment(new_segment.get<std::string>()) ||
      old_segment == new_segment) {
    return Error("INVALID_CORRECTION_FIELDS");
  }
  const auto game = unsigned_value(member(message, "gameId"));
  if (!game || *game == 0) return Error("Game identity missing");

  Json request{{"type", kRequestType},      {"ownerId", owner},
               {"engineId", engine},        {"correctionId", correction},
               {"gameId", *game},           {"oldSegment", old_segment},
               {"newSegment", new_segment}, {"labelStatus", "APPLIED_MANUAL_CORRECTION"}};
  const auto corrected_at = unsigned_value(member(message, "correctedAtUnixMs"));
  // This key is always present, null when the time is unusable; the optional fields below are left
  // out instead.
  request["corrected_at_unix_ms"] = corrected_at ? Json(*corrected_at) : Json();
  if (const auto dart = unsigned_value(member(message, "dartNumber")); dart && *dart >= 1 && *dart <= 3) {
    request["dartNumber"] = *dart;
  }
  for (const char* key : {"webRound", "set", "leg", "correctorId"}) {
    if (const auto value = unsigned_value(member(message, key))) request[key] = *value;
  }
  if (const auto player = signed_64(member(message, "playerId"))) request["playerId"] = *player;
  if (const Json& name = member(message, "playerName"); name.is_string()) {
    request["playerName"] = core::json::utf8_first_chars(name.get<std::string>(), 100);
  }
  // Without a usable day the outbox puts in its own UTC date when it handles the request.
  if (const Json& day = member(message, "createdDay"); is_day_text(day)) request["createdDay"] = day;
  return request;
}

std::string correction_key(std::string_view correction_id) { return core::sha256_hex(correction_id); }

void CorrectionState::queue_request(std::string_view owner_id, const Json& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  core::Result<Json> request = parse_correction(owner_id, message);
  if (!request.ok()) {
    ++ignored_;
    return;
  }
  const Json& id = (*request)["correctionId"];
  // Only waiting requests are compared: an id already taken can queue again, and the outbox then
  // recognises it by its key. Testing this before the limit keeps a repeat on a full queue from
  // setting an error.
  if (std::any_of(queue_.begin(), queue_.end(), [&](const Json& queued) { return queued["correctionId"] == id; })) {
    return;
  }
  if (queue_.size() >= kQueueLimit) {
    last_error_ = "CORRECTION_QUEUE_FULL";
    return;
  }
  queue_.push_back(std::move(*request));
  ++received_;
  wake_.notify_one();
}

std::optional<Json> CorrectionState::take(const core::Clock& clock, core::SteadyTime until,
                                          const std::atomic<bool>& stop) {
  constexpr auto kStep = std::chrono::milliseconds(100);
  std::unique_lock<std::mutex> lock(mutex_);
  while (queue_.empty() && !stop.load()) {
    const auto left = until - clock.now();
    if (left <= core::SteadyTime::duration::zero()) break;
    // The wait releases the mutex, so queue_request can get in. Setting `stop` does not signal
    // wake_, hence the short steps; with 30 ms left it waits 30, not 100.
    wake_.wait_for(lock, std::min<core::SteadyTime::duration>(kStep, left));
  }
  // The queue decides here, not the flag: a request already waiting is handed out even when `stop`
  // is set.
  if (queue_.empty()) return std::nullopt;
  Json request = std::move(queue_.front());
  queue_.pop_front();
  return request;
}

void CorrectionState::set_last_error(std::string code) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_error_ = std::move(code);
}

void CorrectionState::job_finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++uploaded_;
  last_error_.clear();
}

Json CorrectionState::status_json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Json{{"ignored", ignored_},
              {"last_error", last_error_},
              {"queued", static_cast<std::uint64_t>(queue_.size())},
              {"received", received_},
              {"uploaded", uploaded_}};
}

}  // namespace orv::correction_samples
