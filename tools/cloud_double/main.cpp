// cloud_double: the cloud test double as a program, for trying the station against it by hand.
//   cloud_double --dir DIR [--port N] [--account USER:PASSWORD[:ID]]... [--rotate-tokens] [--game]
//                [--webrtc] [--relay-only] [--ice-servers JSON]
// Makes a test CA in DIR, listens on 127.0.0.1, prints the settings that point the station at
// it, and runs until SIGINT or SIGTERM. With --game the board socket plays a web game: game
// 1001 in turn [1,1,1,0] lets the board throw, a finished takeout moves the turn on, and every
// event the game receives is printed with its acknowledgement. With --webrtc the board socket
// enables the board video ("webRTCVersion" 1, with --relay-only also "webRTCRelayOnly") and the
// viewer page at /viewer shows it; --ice-servers gives the RTCIceServer array (STUN/TURN) that
// the viewer and the board use, e.g. '[{"urls":["stun:10.0.0.1:3478"],"username":"","credential":""}]'.
// --keep-ca takes the test CA a double before it left in DIR, so that a station that trusts it
// reaches this one. --keep-sessions keeps the sessions in DIR/sessions.json, so that a station's
// stored session holds at a double started after this one. With --game --record FILE every event
// the game answers is appended to FILE as a JSON line (the envelope, its acknowledgement and
// problems, the game's turn after it, and "late": true for an event answered late by
// {"stall":"answer"}, which the game applied in the turn the event names, or refused late by
// {"stall":"refuse"}); a double started on an
// existing FILE takes its game from it (the turn, the darts the turn holds). With --game the
// game's state is served at /api/games/1001: the turn and the darts
// applied in it (with the corrections the game applied to them), as the game-state proof reads it. Each line on standard input is sent to the
// boards as a board-socket message (a remote command such as
// {"type":"engine_start","requestId":"s-1","expiresAt":<unix ms>}), and each "board_command_result"
// a board answers is printed as "board_command_result " and its JSON. With --game the lines
// {"game":"other_player"} and {"game":"own_turn"} play the game's turn instead: another player
// takes the turn (the board may not throw), or the account's player has the next turn; each is
// recorded as a line whose envelope kind is "game.turn". Other lines script the double itself,
// each answered with a "script: …" line (scripting.h): {"acks":["applied","stalled",...]} for how
// the game acknowledges the next new events, {"stall":"end"} to end the game's stall on the
// events it did not answer (each is taken with its next copy), {"stall":"answer"} to answer them
// now, late: "applied" on the board's current connection, each applied in the turn it names,
// whatever the board did with them meanwhile (answered "script: stall answer N", N events
// answered), {"stall":"refuse"} to refuse them so, late ("rejected", reason "turn_over"),
// {"context":"hold"} leaves the board's context requests unanswered until
// {"context":"answer"}, which also sends the context at once, and {"game_state":{"status":
// 503}}, {"game_state":{"delay_ms":3000}} (with "times": N for the next N requests only) and
// {"game_state":"plain"} make the game's state fail, answer late, or answer at once again.
#include "cloud_double.h"
#include "played_game.h"
#include "scripting.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using orv::cloud_double::Account;
using orv::cloud_double::BoardEvent;
using orv::cloud_double::CloudDouble;
using orv::cloud_double::describe_board_event;
using orv::cloud_double::Options;
using orv::core::json::Json;

namespace {

std::mutex output_mutex;  // one line at a time on standard output

int usage() {
  std::cerr << "usage: cloud_double --dir DIR [--port N] [--account USER:PASSWORD[:ID]]... [--rotate-tokens] [--game]\n"
               "                    [--record FILE] [--keep-ca] [--keep-sessions] [--webrtc] [--relay-only]\n"
               "                    [--ice-servers JSON]\n";
  return 2;
}

// The game of --game (played_game.h), served as the game's state and kept in the record file, from
// which a restarted double takes it up again.
class Game {
 public:
  Game(Json player, std::string record) : played_(std::move(player)), record_(std::move(record)) {}

  // Takes the game up from the record of a double before. Errors: a line that is not JSON.
  bool resume() {
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      auto parsed = orv::core::json::parse(line);
      if (!parsed.ok() || !parsed->is_object()) return false;
      played_.follow((*parsed)["turn"], (*parsed)["envelope"], orv::core::json::string_or(*parsed, "ack"),
                     orv::core::json::is_true(*parsed, "late"));
    }
    return true;
  }
  Json turn() {
    std::lock_guard lock(mutex_);
    return played_.turn();
  }
  Json document() {
    std::lock_guard lock(mutex_);
    return played_.document();
  }

  // After the game answered `event`; the double's context is the turn after it.
  void answered(CloudDouble& cloud, const BoardEvent& event) {
    const Json turn = cloud.game_context().turn_id;
    std::lock_guard lock(mutex_);
    played_.follow(turn, event.envelope, event.ack_status, event.late_answer);
    if (!record_.empty()) {
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      Json line = {{"at_ms", now.count()},     {"turn", turn},          {"envelope", event.envelope},
                   {"ack", event.ack_status},   {"problems", event.problems}, {"copies", event.copies},
                   {"owner", event.owner},      {"board", event.board}};
      if (event.late_answer) line["late"] = true;
      std::ofstream out(record_, std::ios::app);
      out << orv::core::json::write_compact(line) << "\n" << std::flush;
    }
    cloud.set_game("1001", played_.document());
  }

  // Another player's turn, or the account's player's next one, as the web game moves on by itself.
  void change_turn(CloudDouble& cloud, bool other_player) {
    orv::cloud_double::GameContext context = cloud.game_context();
    Json turn = context.turn_id;
    if (turn.is_array() && turn.size() == 4 && turn[2].is_number_integer()) {
      if (!other_player) turn[2] = turn[2].get<std::int64_t>() + 1;
      turn[3] = other_player ? 1 : 0;
    }
    context.turn_id = turn;
    context.board_may_throw = !other_player;
    cloud.set_game_context(context);
    std::lock_guard lock(mutex_);
    played_.new_turn(turn);
    if (!record_.empty()) {
      const Json line = {{"turn", turn},
                         {"envelope", {{"kind", "game.turn"}, {"boardMayThrow", !other_player}}},
                         {"ack", "applied"},
                         {"problems", Json::array()}};
      std::ofstream(record_, std::ios::app) << orv::core::json::write_compact(line) << "\n" << std::flush;
    }
    cloud.set_game("1001", played_.document());
  }

 private:
  orv::cloud_double::PlayedGame played_;
  std::string record_;
  std::mutex mutex_;
};

// The sessions of --keep-sessions: {token: [user name, hardware id]}.
Json sessions_document(const CloudDouble& cloud) {
  Json document = Json::object();
  for (const auto& [token, session] : cloud.sessions()) document[token] = Json::array({session.first, session.second});
  return document;
}

bool take_sessions(CloudDouble& cloud, const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return true;  // none kept yet
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = orv::core::json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return false;
  for (const auto& [token, session] : parsed->items()) {
    if (!session.is_array() || session.size() != 2 || !session[0].is_string() || !session[1].is_string()) return false;
    cloud.keep_session(token, session[0].get<std::string>(), session[1].get<std::string>());
  }
  return true;
}

void write_sessions(const Json& document, const std::filesystem::path& file) {
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << orv::core::json::write_compact(document);
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, file, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<Account> accounts;
  bool rotate = false;
  bool game = false;
  std::string record;
  bool webrtc = false;
  bool relay_only = false;
  bool keep_sessions = false;
  Json ice_servers = Json::array();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--dir") {
      const char* v = next();
      if (v == nullptr) return usage();
      options.folder = v;
    } else if (arg == "--port") {
      const char* v = next();
      if (v == nullptr) return usage();
      const long port = std::strtol(v, nullptr, 10);
      if (port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--account") {
      const char* v = next();
      if (v == nullptr) return usage();
      const std::string spec = v;
      const auto colon = spec.find(':');
      if (colon == std::string::npos) return usage();
      Account account;
      account.username = spec.substr(0, colon);
      account.password = spec.substr(colon + 1);
      if (const auto id_at = account.password.find(':'); id_at != std::string::npos) {
        account.id = account.password.substr(id_at + 1);
        account.password.resize(id_at);
      }
      accounts.push_back(std::move(account));
    } else if (arg == "--rotate-tokens") {
      rotate = true;
    } else if (arg == "--game") {
      game = true;
    } else if (arg == "--record") {
      const char* v = next();
      if (v == nullptr) return usage();
      record = v;
    } else if (arg == "--keep-ca") {
      options.keep_ca = true;
    } else if (arg == "--keep-sessions") {
      keep_sessions = true;
    } else if (arg == "--webrtc") {
      webrtc = true;
    } else if (arg == "--relay-only") {
      relay_only = true;
    } else if (arg == "--ice-servers") {
      const char* v = next();
      if (v == nullptr) return usage();
      auto parsed = orv::core::json::parse(v);
      if (!parsed.ok() || !parsed->is_array()) return usage();
      ice_servers = std::move(*parsed);
    } else {
      return usage();
    }
  }
  if (options.folder.empty() || (!record.empty() && !game)) return usage();

  // Signals are taken by sigwait below, never by another thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Before the double, which calls it until it ends.
  Game played(accounts.empty() ? Json(1) : accounts.front().id, record);
  auto cloud = CloudDouble::start(options);
  if (!cloud.ok()) {
    std::cerr << "cloud_double: " << cloud.error().full() << "\n";
    return 1;
  }
  for (auto& account : accounts) (*cloud)->add_account(std::move(account));
  (*cloud)->set_token_rotation(rotate);
  const std::filesystem::path sessions_file = options.folder / "sessions.json";
  if (keep_sessions && !take_sessions(**cloud, sessions_file)) {
    std::cerr << "cloud_double: " << sessions_file.string() << " holds no sessions of a double\n";
    return 1;
  }
  if (game) {
    if (!played.resume()) {
      std::cerr << "cloud_double: " << record << " is not a record of the game\n";
      return 1;
    }
    CloudDouble& double_server = **cloud;
    double_server.set_game_context({1001, played.turn(), true});
    double_server.set_game("1001", played.document());
    double_server.set_advance_turn_on_takeout(true);
    double_server.on_board_event([&played, &double_server](const BoardEvent& event) {
      played.answered(double_server, event);
      std::lock_guard lock(output_mutex);
      std::cout << describe_board_event(event) << std::endl;
    });
  }
  if (webrtc || relay_only) {
    orv::cloud_double::BoardAuthPolicy auth;
    auth.webrtc_version = webrtc ? Json(1) : Json();
    auth.relay_only = relay_only;
    (*cloud)->set_board_auth(auth);
  }
  (*cloud)->set_viewer_ice_servers(ice_servers);
  std::cout << "cloud_double listening on https://" << (*cloud)->host_and_port() << "\n"
            << "ORVANE_CLOUD_HOST=" << (*cloud)->host_and_port() << "\n"
            << "ORVANE_CLOUD_CA_FILE=" << (*cloud)->ca().ca_file.string() << "\n";
  if (webrtc) std::cout << "board video: https://" << (*cloud)->host_and_port() << "/viewer\n";
  std::cout << std::flush;
  // Lines on standard input go to the boards; their command results come back on standard output.
  std::atomic<bool> stop{false};
  std::thread commands([&double_server = **cloud, &stop, &played, game] {
    std::string pending;
    char buffer[4096];
    while (!stop.load()) {
      pollfd in{0, POLLIN, 0};
      if (::poll(&in, 1, 200) <= 0) continue;
      const ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got <= 0) break;  // the end of the input: nothing more to send
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        if (end == 0) continue;
        const std::string line = pending.substr(0, end);
        auto parsed = orv::core::json::parse(line);
        if (parsed.ok()) {
          if (const auto answer = orv::cloud_double::run_script_line(double_server, *parsed, "1001")) {
            std::lock_guard lock(output_mutex);
            std::cout << *answer << std::endl;
            continue;
          }
        }
        const Json move = parsed.ok() ? orv::core::json::member(*parsed, "game") : Json();
        if (game && (move == "other_player" || move == "own_turn")) {
          played.change_turn(double_server, move == "other_player");
          double_server.push_game_context();
          std::lock_guard lock(output_mutex);
          std::cout << "game: " << move.get<std::string>() << std::endl;
          continue;
        }
        double_server.socket_send("/ws/board", line);
      }
    }
  });
  std::thread results([&double_server = **cloud, &stop] {
    std::size_t printed = 0;
    while (!stop.load()) {
      if (!double_server.wait_for_board_messages("board_command_result", printed + 1, std::chrono::milliseconds(200))) {
        continue;
      }
      const std::vector<Json> all = double_server.board_messages("board_command_result");
      std::lock_guard lock(output_mutex);
      for (; printed < all.size(); ++printed) {
        std::cout << "board_command_result " << orv::core::json::write_compact(all[printed]) << std::endl;
      }
    }
  });
  std::thread kept([&double_server = **cloud, &stop, keep_sessions, &sessions_file] {
    Json written;
    while (keep_sessions) {
      const Json now = sessions_document(double_server);
      if (now != written) write_sessions(now, sessions_file);
      written = now;
      if (stop.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  int received = 0;
  sigwait(&signals, &received);
  stop = true;
  commands.join();
  results.join();
  kept.join();
  return 0;
}
