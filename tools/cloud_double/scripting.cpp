/*
 * Turns one JSON line into calls on the cloud double and returns the text to print. The keys
 * "acks", "stall", "context" and "game_state" are tried in that order, and the first that is not
 * null decides, so a line carrying two of them runs just the first. Values are checked before the
 * double is touched.
 */
#include "scripting.h"

#include <chrono>
#include <map>
#include <vector>

namespace orv::cloud_double {
namespace {

using core::json::Json;
using core::json::member;

// The acknowledgement modes of an "acks" line, by name; none when a name is unknown.
std::optional<std::vector<AckMode>> ack_modes(const Json& names) {
  static const std::map<std::string, AckMode> kModes{
      {"applied", AckMode::Applied},   {"rejected", AckMode::Rejected}, {"duplicate", AckMode::Duplicate},
      {"board_only", AckMode::BoardOnly}, {"late", AckMode::Late},     {"never", AckMode::Never},
      {"queued", AckMode::UnknownStatus}, {"lost", AckMode::Lost},     {"stalled", AckMode::Stalled}};
  // The whole list is resolved before the caller schedules it, so in ["applied", "foo"] the valid
  // first entry has no effect either. An entry that is not a string counts as unknown.
  if (!names.is_array()) return std::nullopt;
  std::vector<AckMode> modes;
  for (const Json& name : names) {
    const auto mode = name.is_string() ? kModes.find(name.get<std::string>()) : kModes.end();
    if (mode == kModes.end()) return std::nullopt;
    modes.push_back(mode->second);
  }
  return modes;
}

// A "game_state" line; false when it is not one the double knows.
bool script_game_state(CloudDouble& cloud, const Json& how, const std::string& path) {
  if (how == "plain") {
    cloud.clear_script(path);
    return true;
  }
  if (!how.is_object() || how.empty()) return false;
  // An unexpected key refuses the whole line, so a misspelt "delay" is reported instead of being
  // ignored.
  for (const auto& [key, value] : how.items()) {
    if (key != "status" && key != "delay_ms" && key != "times") return false;
  }
  const Json& status = member(how, "status");
  const Json& delay = member(how, "delay_ms");
  const Json& times = member(how, "times");
  const auto status_code = core::json::unsigned_value(status);
  const auto delay_ms = core::json::unsigned_value(delay);
  const auto count = core::json::unsigned_value(times);
  // Each value may be absent, but one that is present must be an unsigned number in its range:
  // status 100 to 599, delay up to ten minutes, times 1 to 10,000. At least a status or a delay is
  // needed, so {"times": 3} alone is refused.
  if ((!status.is_null() && (!status_code || *status_code < 100 || *status_code > 599)) ||
      (!delay.is_null() && (!delay_ms || *delay_ms > 600'000)) ||
      (!times.is_null() && (!count || *count < 1 || *count > 10'000)) || (status.is_null() && delay.is_null())) {
    return false;
  }
  Reply reply;
  if (status_code) {
    // The errors the game's own endpoint and a server out of service give.
    const char* error =
        *status_code == 404 ? "Spiel nicht gefunden" : "Server nicht verfügbar · bitte später erneut versuchen";
    reply = CloudDouble::json_reply(static_cast<int>(*status_code), Json{{"error", error}});
  } else {
    // Without a status the game's real state is still the answer, just later.
    reply.endpoint = true;
  }
  reply.delay = std::chrono::milliseconds(delay_ms.value_or(0));
  // Clearing first makes the new line replace earlier scripting of this path. For example, status
  // 503, delay_ms 3000 and times 3 give three requests a 503 after three seconds each.
  cloud.clear_script(path);
  if (count) {
    cloud.script(path, reply, static_cast<int>(*count));
  } else {
    cloud.script_every(path, reply);
  }
  return true;
}

}  // namespace

std::optional<std::string> run_script_line(CloudDouble& cloud, const Json& line, const std::string& game) {
  if (!line.is_object()) return std::nullopt;
  const std::string text = core::json::write_compact(line);
  if (const Json& acks = member(line, "acks"); !acks.is_null()) {
    const auto modes = ack_modes(acks);
    if (!modes) return "script: unknown acknowledgement in " + core::json::write_compact(acks);
    cloud.script_acks(*modes);
    return "script: acks " + core::json::write_compact(acks);
  }
  if (const Json& stall = member(line, "stall"); !stall.is_null()) {
    if (stall == "end") {
      cloud.end_stall();
      return std::string("script: stall end");
    }
    if (stall == "answer") return "script: stall answer " + std::to_string(cloud.answer_stall());
    if (stall == "refuse") return "script: stall refuse " + std::to_string(cloud.answer_stall(true));
    return "script: unknown stall in " + text;
  }
  if (const Json& context = member(line, "context"); !context.is_null()) {
    if (context != "hold" && context != "answer") return "script: unknown context in " + text;
    // The current context is passed back unchanged; just the switch for answering requests
    // changes.
    cloud.set_game_context(cloud.game_context(), context == "answer");
    if (context == "answer") cloud.push_game_context();
    // The check above let through two strings only, so this conversion cannot fail.
    return "script: context " + context.get<std::string>();
  }
  if (const Json& state = member(line, "game_state"); !state.is_null()) {
    if (!script_game_state(cloud, state, "/api/games/" + game)) return "script: unknown game_state in " + text;
    return "script: game_state " + core::json::write_compact(state);
  }
  return std::nullopt;
}

}  // namespace orv::cloud_double
