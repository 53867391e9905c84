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
#include "cloud_double.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using orv::cloud_double::Account;
using orv::cloud_double::BoardEvent;
using orv::cloud_double::CloudDouble;
using orv::cloud_double::describe_board_event;
using orv::cloud_double::Options;
using orv::core::json::Json;

namespace {

int usage() {
  std::cerr << "usage: cloud_double --dir DIR [--port N] [--account USER:PASSWORD[:ID]]... [--rotate-tokens] [--game]\n"
               "                    [--webrtc] [--relay-only] [--ice-servers JSON]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<Account> accounts;
  bool rotate = false;
  bool game = false;
  bool webrtc = false;
  bool relay_only = false;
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
  if (options.folder.empty()) return usage();

  // Signals are taken by sigwait below, never by another thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto cloud = CloudDouble::start(options);
  if (!cloud.ok()) {
    std::cerr << "cloud_double: " << cloud.error().full() << "\n";
    return 1;
  }
  for (auto& account : accounts) (*cloud)->add_account(std::move(account));
  (*cloud)->set_token_rotation(rotate);
  if (game) {
    (*cloud)->set_game_context({1001, Json::array({1, 1, 1, 0}), true});
    (*cloud)->set_advance_turn_on_takeout(true);
    (*cloud)->on_board_event([](const BoardEvent& event) { std::cout << describe_board_event(event) << std::endl; });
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
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
