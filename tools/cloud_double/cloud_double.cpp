/*
 * Holds the state that tests and the server thread share, and chooses the answer to what the
 * server passes in. An HTTP request goes through handle(), which records it and then takes a
 * queued reply, a standing one or the endpoint found in the route tables. Socket callbacks update
 * the peers and logs under mutex_, collect the messages to send in a local list, and pass that
 * list to the server once the lock is released. Changes that a test can wait for notify changed_,
 * and the wait_for functions recheck their condition under the same mutex.
 */
#include "cloud_double.h"

#include "api_updates.h"
#include "server.h"

#include "core/ids.h"

#include <algorithm>

namespace orv::cloud_double {

using core::json::Json;

namespace {

template <typename T>
std::vector<T> on_path(const std::vector<T>& items, const std::string& path) {
  std::vector<T> out;
  for (const auto& item : items) {
    if (item.path == path) out.push_back(item);
  }
  return out;
}

// Counts without copying the matches, because the wait predicates below run it again at every
// wake-up.
template <typename T>
std::size_t count_on_path(const std::vector<T>& items, const std::string& path) {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [&](const T& item) { return item.path == path; }));
}

}  // namespace

// Keys are compared exactly, so the name must be given in lower case. A missing header and one
// with an empty value both give an empty string.
std::string Request::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::bearer() const {
  const std::string value = header("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // rfind with position 0 tests only the start of the value. "Bearer abc" gives "abc"; "bearer
  // abc" or another scheme gives an empty string.
  return value.rfind(kPrefix, 0) == 0 ? value.substr(kPrefix.size()) : std::string();
}

CloudDouble::CloudDouble(TestCa ca) : ca_(std::move(ca)) {
  legal_info_ = Json{{"legal_company_name", "Orvane Testbetrieb GmbH"},
                     {"legal_managing_director", "Erika Muster"},
                     {"legal_company_address", "Teststraße 1\nD-10115 Berlin"},
                     {"legal_email", "kontakt@example.org"}};
}

core::Result<std::unique_ptr<CloudDouble>> CloudDouble::start(Options options) {
  // A kept CA is used as it is, so server_names matters only when a new one is made.
  std::optional<TestCa> kept = options.keep_ca ? kept_test_ca(options.folder) : std::nullopt;
  auto ca = kept ? core::Result<TestCa>(*kept) : make_test_ca(options.folder, options.server_names);
  if (!ca.ok()) return ca.error();
  // The constructor is private, which rules out std::make_unique. The object must exist at its
  // final address before the server starts, since the server is given a reference to it.
  std::unique_ptr<CloudDouble> cloud(new CloudDouble(std::move(*ca)));
  auto server = Server::start(*cloud, cloud->ca_, options.port);
  if (!server.ok()) return server.error();
  cloud->server_ = std::move(*server);
  return cloud;
}

// server_ is still null when start() gives up because the server failed, hence the check.
CloudDouble::~CloudDouble() {
  // The server thread reads server_ until it is joined.
  if (server_) server_->stop();
  server_.reset();
}

// Asks the server for the port, because Options::port may be 0 and then says nothing about the one
// in use.
std::uint16_t CloudDouble::port() const { return server_->port(); }

std::string CloudDouble::host_and_port() const { return "localhost:" + std::to_string(port()); }

void CloudDouble::add_account(Account account) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (account.display_name.empty()) account.display_name = account.username;
  // The key is copied first because the account is moved from two lines below.
  const std::string name = account.username;
  AccountState state;
  state.account = std::move(account);
  // Adding a user name again replaces its whole state, including a pending export or scheduled
  // deletion. Sessions already open under that name stay.
  accounts_[name] = std::move(state);
}

void CloudDouble::set_token_rotation(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  rotate_tokens_ = on;
}

void CloudDouble::revoke_sessions(const std::string& username) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.username == username; });
}

std::string CloudDouble::open_session(const std::string& username, const std::string& hardware_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string token = new_token();
  sessions_[token] = Session{username, hardware_id};
  return token;
}

void CloudDouble::keep_session(const std::string& token, const std::string& username,
                               const std::string& hardware_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_[token] = Session{username, hardware_id};
}

std::map<std::string, std::pair<std::string, std::string>> CloudDouble::sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::pair<std::string, std::string>> out;
  // Session is a private type, so callers get its two fields as a plain pair.
  for (const auto& [token, session] : sessions_) out.emplace(token, std::pair(session.username, session.hardware_id));
  return out;
}

std::vector<std::string> CloudDouble::live_tokens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [token, session] : sessions_) out.push_back(token);
  return out;
}

void CloudDouble::script(const std::string& path, Reply reply, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies go behind those already queued for the path: times = 3 after one earlier reply leaves
  // four. Zero or a negative number queues nothing.
  for (int i = 0; i < times; ++i) scripted_[path].push_back(reply);
}

void CloudDouble::script_every(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_every_[path] = std::move(reply);
}

void CloudDouble::clear_script(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripted_.erase(path);
  scripted_every_.erase(path);
}

Reply CloudDouble::json_reply(int status, const Json& body) {
  Reply reply;
  reply.status = status;
  reply.body = core::json::write_compact(body);
  return reply;
}

Reply CloudDouble::html_reply(int status) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = "<!DOCTYPE html><html><head><title>" + std::to_string(status) +
               "</title></head><body><h1>Bad Gateway</h1><p>upstream unavailable</p></body></html>";
  return reply;
}

std::vector<Request> CloudDouble::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<Request> CloudDouble::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_path(requests_, path);
}

bool CloudDouble::wait_for_requests(const std::string& path, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts everything received since the start, including requests from before this call, so a
  // test waiting for a second request passes 2, not 1. Returns false if the timeout ends first.
  return changed_.wait_for(lock, timeout, [&] { return count_on_path(requests_, path) >= count; });
}

std::map<std::string, std::string> CloudDouble::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

void CloudDouble::set_legal_info(Json reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  legal_info_ = std::move(reply);
}

// Keys are method, one space and path, so a known path with another method finds no entry here.
const std::map<std::string, CloudDouble::Handler>& CloudDouble::routes() {
  static const std::map<std::string, Handler> table{
      {"POST /api/login", &CloudDouble::login},
      {"POST /api/heartbeat", &CloudDouble::heartbeat},
      {"POST /api/dsgvo/request-export", &CloudDouble::request_export},
      {"POST /api/dsgvo/request-deletion", &CloudDouble::request_deletion},
      {"POST /api/board-reports/file", &CloudDouble::board_report_file},
      {"GET /api/legal/info", &CloudDouble::legal_info},
      {"GET /api/updates/check", &CloudDouble::update_check},
      {"GET /viewer", &CloudDouble::viewer_page},
      {"GET /api/correction-evidence/pending", &CloudDouble::correction_pending},
      {"POST /api/correction-evidence/receipt", &CloudDouble::correction_receipt},
  };
  return table;
}

const std::map<std::string, CloudDouble::Handler>& CloudDouble::prefix_routes() {
  static const std::map<std::string, Handler> table{
      {"GET /api/games/", &CloudDouble::game_state},
      {"GET /api/updates/download/", &CloudDouble::update_download},
      {"HEAD /api/updates/download/", &CloudDouble::update_download},
  };
  return table;
}

Reply CloudDouble::handle(const Request& request) {
  std::function<void(const Request&)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hook is copied under the lock and called without it, so that it can use public members
    // that lock mutex_ themselves. It runs before the request is recorded, so requests() does not
    // list it yet.
    hook = on_request_;
  }
  if (hook) hook(request);
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  // Waiters need the mutex to go on, and it is held until this function returns. By the time they
  // see the request, the endpoint has already made its state changes.
  changed_.notify_all();
  std::optional<Reply> scripted;
  // A used-up queue stays in the map as an empty deque. The empty check lets such a path fall
  // through to its standing reply.
  if (auto queued = scripted_.find(request.path); queued != scripted_.end() && !queued->second.empty()) {
    scripted = std::move(queued->second.front());
    queued->second.pop_front();
  } else if (auto every = scripted_every_.find(request.path); every != scripted_every_.end()) {
    scripted = every->second;
  }
  if (!scripted) return endpoint_reply(request);
  // A complete scripted reply skips the endpoint, so a scripted login opens no session. With
  // `endpoint` set, the endpoint does run and the script contributes only its delay.
  if (!scripted->endpoint) return std::move(*scripted);
  Reply own = endpoint_reply(request);
  own.delay = scripted->delay;
  return own;
}

Reply CloudDouble::endpoint_reply(const Request& request) {
  const std::string line = request.method + " " + request.path;
  if (const auto route = routes().find(line); route != routes().end()) {
    return (this->*(route->second))(request);
  }
  for (const auto& [prefix, handler] : prefix_routes()) {
    // The size check demands something after the prefix: "GET /api/games/42" (17 characters)
    // matches the 15-character "GET /api/games/", while the bare prefix ends in the 404.
    if (line.size() > prefix.size() && line.rfind(prefix, 0) == 0) return (this->*handler)(request);
  }
  return json_reply(404, Json{{"error", "Nicht gefunden"}});
}

// Takes no lock, so the caller must hold mutex_. The pointer refers into sessions_ and dangles
// once that entry is erased, so copy what is needed before retiring the token.
const CloudDouble::Session* CloudDouble::session_of(const Request& request) const {
  const auto it = sessions_.find(request.bearer());
  return it == sessions_.end() ? nullptr : &it->second;
}

Json CloudDouble::user_json(const Account& account) const {
  return Json{{"id", account.id}, {"username", account.display_name}};
}

std::string CloudDouble::new_token() { return "tok-" + core::random_hex(24); }

// WebSockets.

bool CloudDouble::has_socket_path(const std::string& path) const {
  return path == "/ws/board" || path == "/ws/board-media" || path == "/ws/viewer";
}

void CloudDouble::socket_opened(const std::string& path, int connection) {
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_sockets_[path];
    // The peer starts unauthenticated, with no owner or board.
    if (path == "/ws/board") board_peers_[connection] = BoardPeer{};
    if (path == "/ws/viewer") viewer_opened(connection, out);
    changed_.notify_all();
  }
  for (Outgoing& message : out) server_->send_to(message.connection, std::move(message.data));
}

void CloudDouble::socket_closed(const std::string& path, int connection) {
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is unsigned, so decrementing it at 0 would wrap to a huge number.
    if (open_sockets_[path] > 0) --open_sockets_[path];
    // Connection numbers are not per path, so erasing from both peer maps leaves other connections
    // alone. The board peer must go before the check below: with two boards open, closing one
    // keeps publisher_ready_, closing the second clears it.
    board_peers_.erase(connection);
    media_peers_.erase(connection);
    if (path == "/ws/board" && board_peers_.empty()) publisher_ready_ = false;
    // Called for closed connections of every path, not just the viewer's.
    viewer_closed(connection, out);
    changed_.notify_all();
  }
  for (Outgoing& message : out) server_->send_to(message.connection, std::move(message.data));
}

void CloudDouble::socket_received(SocketMessage message) {
  std::vector<Outgoing> out;
  std::optional<BoardEvent> answered;
  std::function<void(const BoardEvent&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Binary frames on the board and viewer sockets are only logged; the media socket's handler
    // gets both kinds.
    if (message.path == "/ws/board" && message.text) board_message(message, out, answered);
    if (message.path == "/ws/board-media") media_message(message, out);
    if (message.path == "/ws/viewer" && message.text) viewer_message(message, out);
    // Must follow the handlers, which read the message that is moved away here.
    socket_messages_.push_back(std::move(message));
    if (answered) callback = on_board_event_;
    changed_.notify_all();
  }
  for (Outgoing& reply : out) server_->send_to(reply.connection, std::move(reply.data));
  // Runs after the replies were passed to the server and without the lock, so the callback can
  // call locking members.
  if (callback) callback(*answered);
}

std::size_t CloudDouble::socket_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_sockets_.find(path);
  return it == open_sockets_.end() ? 0 : it->second;
}

bool CloudDouble::wait_for_sockets(const std::string& path, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto it = open_sockets_.find(path);
    // Compares for equality, unlike the other waits, so a count of 0 waits until the path's
    // connections have closed. A path not opened yet counts as 0.
    return (it == open_sockets_.end() ? 0 : it->second) == count;
  });
}

std::vector<SocketMessage> CloudDouble::socket_messages(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_path(socket_messages_, path);
}

bool CloudDouble::wait_for_socket_messages(const std::string& path, std::size_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The log keeps messages of closed connections, so the count runs across reconnects.
  return changed_.wait_for(lock, timeout, [&] { return count_on_path(socket_messages_, path) >= count; });
}

// Goes straight to the server without taking mutex_, and what is sent this way does not appear in
// socket_messages().
void CloudDouble::socket_send(const std::string& path, std::string data, bool text) {
  server_->send(path, std::move(data), text);
}

void CloudDouble::socket_ping(const std::string& path) { server_->ping(path); }

void CloudDouble::socket_close(const std::string& path) { server_->close(path); }

void CloudDouble::socket_drop(const std::string& path) { server_->drop(path); }

}  // namespace orv::cloud_double
