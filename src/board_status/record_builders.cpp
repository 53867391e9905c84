/*
 * Turns journal events, files and regular-expression matches into the records other modules pass
 * on. For a held visit, review_visit_row groups the throws and corrections by dart id and compares
 * each dart's newest revision with the receipts of all its revisions; it relies on the events
 * being in journal order. held_event_order gives the separate order for replaying them. The file
 * and capture-group builders stand alone and share no state with the rest.
 */
#include "board_status/record_builders.h"

#include "core/ids.h"

#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

namespace orv::board_status {
namespace {

namespace fs = std::filesystem;
using core::json::member;

// Gives the sort group: 0 for anything but a takeout, 1 for a takeout "started", 2 for other
// takeout events, including one without a readable `event`.
int replay_rank(const HeldEvent& held) {
  if (held.event.kind != "orv.takeout") return 0;
  return member(member(held.event.payload, "data"), "event") == Json("started") ? 1 : 2;
}

core::Result<std::string> file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error("cannot open " + path.string());
  core::Sha256Stream digest;
  std::string chunk(1 << 16, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually falls short and sets the fail state, yet its bytes still belong in the
    // digest; gcount gives their number. An empty file yields the digest of no bytes.
    digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end also stops the loop, so only bad() tells a read error from a complete file.
  if (in.bad()) return core::Error("cannot read " + path.string());
  const core::Sha256 sum = digest.finish();
  return core::to_hex(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

bool is_throw_kind(std::string_view kind) { return kind == "orv.throw" || kind == "orv.throw.correction"; }

// The field a throw or correction names ("S13"), "?" when it names none.
Json segment_field(const HeldEvent& held) {
  const Json& segment = member(member(held.event.payload, "data"), "segment");
  return segment.is_string() ? segment : Json("?");
}

}  // namespace

bool received_unanswered(const HeldEvent& held) {
  if (!is_throw_kind(held.event.kind)) return false;
  return held.attempts > 0 && held.receipt &&
         (*held.receipt == journal::receipt::kHeldContextChanged || *held.receipt == journal::receipt::kDiscardedOnRestart);
}

Json review_visit_row(const HeldVisit& visit, const delivery::CloudState& state,
                      const ReviewDecision& decision) {
  static const Json no_payload;
  const Json& first = visit.events.empty() ? no_payload : visit.events.front().event.payload;
  bool can_send = true;
  std::set<std::string> darts;
  // Each dart's newest revision, in the order the darts were first seen.
  std::vector<std::pair<std::string, const HeldEvent*>> newest;
  for (const HeldEvent& held : visit.events) {
    // One event sent without any receipt blocks the whole visit. The test stands before the kind
    // filter, so takeouts count as well.
    if (held.attempts > 0 && !held.receipt) can_send = false;
    const journal::Event& event = held.event;
    if (!is_throw_kind(event.kind)) continue;
    // A dart id is run:round:event and a correction keeps its throw's id, so the distinct ids
    // are the darts (what precedes the first ":" is the run, the same for the whole visit).
    if (event.dart_id.find(':') == std::string::npos) continue;
    darts.insert(event.dart_id);
    auto same = std::find_if(newest.begin(), newest.end(), [&](const auto& d) { return d.first == event.dart_id; });
    if (same == newest.end()) {
      newest.emplace_back(event.dart_id, &held);
    } else {
      // Later events overwrite earlier ones while the dart keeps its first position, which is why
      // the events must come in journal order.
      same->second = &held;
    }
  }
  Json not_in_game = Json::array();
  Json unanswered = Json::array();
  Json refused = Json::array();
  // What the game has confirmed of the visit: each dart by its newest revision it accepted, and
  // whether it took a takeout of the visit.
  Json confirmed = Json::array();
  for (const auto& [id, held] : newest) {
    // Ends on the newest accepted revision, which need not be the newest one: a throw "S13"
    // accepted and its correction "S14" rejected put S13 in `confirmed` but S14 in `not_in_game`
    // and `refused`.
    const HeldEvent* taken = nullptr;
    for (const HeldEvent& e : visit.events) {
      if (e.event.dart_id == id && is_throw_kind(e.event.kind) && e.receipt && journal::receipt::is_accepted(*e.receipt)) {
        taken = &e;
      }
    }
    if (taken != nullptr) confirmed.push_back(segment_field(*taken));
  }
  const bool takeout_confirmed = std::any_of(visit.events.begin(), visit.events.end(), [](const HeldEvent& e) {
    return e.event.kind == "orv.takeout" && e.receipt && journal::receipt::is_accepted(*e.receipt);
  });
  for (const auto& [id, held] : newest) {
    if (held->receipt && journal::receipt::is_accepted(*held->receipt)) continue;
    const Json field = segment_field(*held);
    not_in_game.push_back(field);
    if (held->receipt == journal::receipt::kRejected) {
      refused.push_back({{"field", field}, {"reason", held->ack_reason ? Json(*held->ack_reason) : Json()}});
    }
    const std::string& dart_id = id;
    // Looks at all revisions of the dart: a throw that was received unanswered still counts when
    // its newer correction was never sent. The field listed is the newest revision's.
    if (std::any_of(visit.events.begin(), visit.events.end(),
                    [&](const HeldEvent& e) { return e.event.dart_id == dart_id && received_unanswered(e); })) {
      unanswered.push_back(field);
    }
  }
  return {{"key", visit.key},
          {"bound_game", member(first, "gameSessionId")},
          {"bound_turn", member(first, "turnId")},
          {"current_game", state.game_session_id},
          {"current_turn", state.turn_id},
          {"reason", decision.reason},
          {"reason_text", decision.reason_text},
          {"can_send", can_send},
          {"darts", static_cast<std::uint64_t>(darts.size())},
          {"not_in_game", std::move(not_in_game)},
          {"received_unanswered", std::move(unanswered)},
          {"refused", std::move(refused)},
          {"confirmed", std::move(confirmed)},
          {"takeout_confirmed", takeout_confirmed}};
}

// Rows 4 (takeout started), 5 (another takeout event) and 6 (a throw) are replayed as 6, 4, 5.
// Equal events compare false both ways, as std::sort requires.
bool held_event_order(const HeldEvent& a, const HeldEvent& b) {
  const int ra = replay_rank(a), rb = replay_rank(b);
  if (ra != rb) return ra < rb;
  return a.row_id < b.row_id;
}

core::Result<Json> file_manifest_entries(const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const fs::path& path : paths) {
    auto digest = file_digest(path);
    if (!digest.ok()) return digest.error();
    // The error_code overload turns a failure into a returned Error instead of an exception.
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(path, ec);
    if (ec) return core::Error(path.string() + ": " + ec.message());
    out.push_back({{"file", path.filename().string()},
                   {"sha256", *digest},
                   {"bytes", static_cast<std::uint64_t>(bytes)}});
  }
  return out;
}

std::map<std::string, std::string> named_capture_map(const re2::RE2& pattern,
                                                     const std::vector<std::string_view>& groups) {
  std::map<std::string, std::string> out;
  for (const auto& [name, index] : pattern.NamedCapturingGroups()) {
    const auto i = static_cast<std::size_t>(index);
    // Each name gets an entry, even if `groups` is too short or RE2 left the group's data null, so
    // a lookup by name finds at least the empty text.
    out[name] = i < groups.size() && groups[i].data() != nullptr ? std::string(groups[i]) : "";
  }
  return out;
}

}  // namespace orv::board_status
