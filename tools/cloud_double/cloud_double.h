// CloudDouble: a stand-in for the cloud service, written from the protocol the board PC speaks.
// It serves the HTTP API and the WebSockets over TLS on one loopback port, with a certificate
// of a test CA made when it starts. Tests script it: accounts, token rotation, replies queued
// for a path (any status, HTML bodies, redirects, slow or silent answers, oversized bodies),
// and they read back what it received. The server runs on its own thread ("orv-cloud-double");
// every public member may be called from any thread.
//
// Layout: server.cpp holds the TLS, HTTP and WebSocket plumbing (the only Boost.Beast unit);
// api_account.cpp the sign-in and heartbeat, api_services.cpp data protection, board reports and
// legal information, api_games.cpp the web game's state; websockets.cpp the socket endpoints.
// New endpoints register in routes() (exact paths) or prefix_routes() (a path with an id).
#pragma once

#include "http_types.h"
#include "test_ca.h"

#include "core/error.h"
#include "core/json.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::cloud_double {

struct Options {
  std::filesystem::path folder;                            // for the test CA's files
  std::vector<std::string> server_names{"localhost", "127.0.0.1"};  // in the certificate
  std::uint16_t port = 0;                                  // 0: any free loopback port
};

struct Account {
  std::string username;
  std::string password;
  core::json::Json id = 1;  // sent as "user"."id" (a number or a text)
  std::string display_name;  // "user"."username"; the user name when empty
};

// A received WebSocket message.
struct SocketMessage {
  std::string path;
  bool text = true;
  std::string data;
};

class Server;

class CloudDouble {
 public:
  static core::Result<std::unique_ptr<CloudDouble>> start(Options options);
  ~CloudDouble();  // stops the server and drops every connection
  CloudDouble(const CloudDouble&) = delete;
  CloudDouble& operator=(const CloudDouble&) = delete;

  std::uint16_t port() const;
  const TestCa& ca() const { return ca_; }
  // "localhost:<port>", the value for ORVANE_CLOUD_HOST.
  std::string host_and_port() const;

  // Accounts and sessions.
  void add_account(Account account);
  // Every heartbeat answers with a new "session_token" and retires the old one.
  void set_token_rotation(bool on);
  // Ends the account's sessions: their next heartbeat is refused with 401.
  void revoke_sessions(const std::string& username);
  // The tokens that are valid now.
  std::vector<std::string> live_tokens() const;

  // Scripted replies: the next requests to `path` are answered with these, in order.
  void script(const std::string& path, Reply reply, int times = 1);
  // Convenience bodies.
  static Reply json_reply(int status, const core::json::Json& body);
  static Reply html_reply(int status);

  // Everything received so far, in order.
  std::vector<Request> requests() const;
  std::vector<Request> requests_to(const std::string& path) const;
  // Waits until `count` requests to `path` arrived.
  bool wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

  // Files received by "/api/board-reports/file", by their decoded report path.
  std::map<std::string, std::string> reports() const;
  // The reply of "/api/legal/info".
  void set_legal_info(core::json::Json reply);
  // The document "GET /api/games/<id>" answers (to a live session) for that id text.
  void set_game(const std::string& id, core::json::Json document);

  // WebSockets: the connections open on a path, what they sent, and scripted sends.
  std::size_t socket_count(const std::string& path) const;
  bool wait_for_sockets(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<SocketMessage> socket_messages(const std::string& path) const;
  bool wait_for_socket_messages(const std::string& path, std::size_t count,
                                std::chrono::milliseconds timeout) const;
  // Sends to every connection on the path.
  void socket_send(const std::string& path, std::string data, bool text = true);
  void socket_ping(const std::string& path);
  // Sends a close frame on every connection on the path.
  void socket_close(const std::string& path);

  // Called by the server thread.
  Reply handle(const Request& request);
  bool has_socket_path(const std::string& path) const;
  void socket_opened(const std::string& path);
  void socket_closed(const std::string& path);
  void socket_received(SocketMessage message);

 private:
  explicit CloudDouble(TestCa ca);

  struct Session {
    std::string username;
    std::string hardware_id;
  };
  struct AccountState {
    Account account;
    bool export_pending = false;
    std::optional<std::string> deletion_scheduled_for;
  };
  using Handler = Reply (CloudDouble::*)(const Request&);

  static const std::map<std::string, Handler>& routes();
  static const std::map<std::string, Handler>& prefix_routes();
  // Endpoints; the state lock is held while they run.
  Reply login(const Request& request);
  Reply heartbeat(const Request& request);
  Reply request_export(const Request& request);
  Reply request_deletion(const Request& request);
  Reply board_report_file(const Request& request);
  Reply legal_info(const Request& request);
  Reply game_state(const Request& request);

  // The session of the request's bearer token, or null.
  const Session* session_of(const Request& request) const;
  core::json::Json user_json(const Account& account) const;
  std::string new_token();

  TestCa ca_;
  std::unique_ptr<Server> server_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, AccountState> accounts_;          // by user name; guarded by mutex_
  std::map<std::string, Session> sessions_;               // by token; guarded by mutex_
  bool rotate_tokens_ = false;                            // guarded by mutex_
  std::map<std::string, std::deque<Reply>> scripted_;     // by path; guarded by mutex_
  std::vector<Request> requests_;                         // guarded by mutex_
  std::map<std::string, std::string> reports_;            // guarded by mutex_
  core::json::Json legal_info_;                           // guarded by mutex_
  std::map<std::string, core::json::Json> games_;         // by id text; guarded by mutex_
  std::map<std::string, std::size_t> open_sockets_;       // by path; guarded by mutex_
  std::vector<SocketMessage> socket_messages_;            // guarded by mutex_
};

}  // namespace orv::cloud_double
