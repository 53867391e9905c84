// CloudDouble: a stand-in for the cloud service, written from the protocol the board PC speaks.
// It serves the HTTP API and the WebSockets over TLS on one loopback port, with a certificate
// of a test CA made when it starts. Tests script it: accounts, token rotation, replies queued
// for a path (any status, HTML bodies, redirects, slow or silent answers, oversized bodies),
// and they read back what it received. The server runs on its own thread ("orv-cloud-double");
// every public member may be called from any thread.
//
// The board socket "/ws/board" speaks the board protocol as the web game would: it checks the
// board's authentication against the live sessions and answers it as the test's policy says
// (accepted, refused, silent, a wrong version, no grant), answers context requests with the game's
// current context, checks every event envelope (its shape, its throw or takeout data and, for the
// identities a test announced, its transportId recomputed from owner, board, dart id, revision and
// kind) and acknowledges it as the policy says (applied, rejected, late, never, an unknown status,
// lost, stalled until the stall ends);
// it keeps the board state the board pushes, the command acknowledgements and everything else.
// The media socket "/ws/board-media" checks the uplink's "auth" (a live token, a grant the board
// socket gave, owner "board", transport only) and keeps the pictures it receives.
// The web game's viewer page "GET /viewer" and its socket "/ws/viewer" relay the board video's
// WebRTC signalling between a browser and the board socket (viewer.cpp).
//
// Layout: server.cpp holds the TLS, HTTP and WebSocket plumbing (the only Boost.Beast unit);
// api_account.cpp the sign-in and heartbeat, api_services.cpp data protection, board reports and
// legal information, api_corrections.cpp the correction evidence (pending list, the evidence
// files among the board reports, their completion and the receipt), api_games.cpp the web game's
// state, api_updates.cpp the update offers, board_game.cpp the board socket's protocol,
// media_socket.cpp the media socket's, viewer.cpp the viewer's. New HTTP
// endpoints register in routes() (exact paths) or prefix_routes() (a path with an id).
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
#include <utility>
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
  // Takes the test CA and the server certificate a double before it left in `folder`, so that
  // a station that trusts them reaches a restarted double; makes new ones when any is missing.
  bool keep_ca = false;
};

struct Account {
  std::string username;
  std::string password;
  core::json::Json id = 1;  // sent as "user"."id" (a number or a text)
  std::string display_name;  // "user"."username"; the user name when empty
};

// How the media socket answers the uplink's "auth" (when its token, grant and owner check out;
// otherwise it answers "auth_error").
enum class MediaAuth {
  Ok,            // "auth_ok" {boardTransportVersion 1, a grant}
  Silence,       // no answer at all
  WrongVersion,  // "auth_ok" with boardTransportVersion 2
  NullGrant,     // "auth_ok" with a null boardTransportGrant
};

// A picture the media socket received: the first byte and the JPEG after it.
struct MediaPicture {
  int connection = 0;
  bool authenticated = false;  // the connection's auth had been accepted
  std::uint8_t first_byte = 0;
  std::string jpeg;
};

// A received WebSocket message. `connection` numbers the server's connections from 1.
struct SocketMessage {
  std::string path;
  bool text = true;
  std::string data;
  int connection = 0;
};

// How the board socket answers the board's "auth".
enum class BoardAuth {
  Ok,            // "auth_ok" {boardTransportVersion 1, a grant}, when the token is live
  Error,         // "auth_error" with `error_reason` (without "reason" when none)
  Silence,       // no answer at all
  WrongVersion,  // "auth_ok" with boardTransportVersion 1.0
  EmptyGrant,    // "auth_ok" with an empty boardTransportGrant
};
struct BoardAuthPolicy {
  BoardAuth auth = BoardAuth::Ok;
  std::optional<std::string> error_reason;
  core::json::Json webrtc_version;  // "webRTCVersion" of "auth_ok"; absent when null
  bool relay_only = false;          // "webRTCRelayOnly"
};

// How the game acknowledges an event ("orv_ack").
enum class AckMode {
  Applied,
  Rejected,
  Duplicate,
  BoardOnly,
  Late,           // nothing for the first copy; "applied" with reason "late" for a resent one
  Never,          // no acknowledgement
  // Not taken and not acknowledged: the copies on the connection it came on are lost as well; a
  // copy on a later connection is taken as a new event (the next scripted mode, or the default).
  Lost,
  // The game stalls on it: not taken and not acknowledged, on this connection or any later one,
  // until end_stall(), after which its next copy is taken as a new event (the next scripted mode,
  // or the default), or until answer_stall(), which takes and answers it at once.
  Stalled,
  UnknownStatus,  // status "queued", which acknowledges nothing
};

// The game's current context as sent in "board_transport_context"; a null member is left out.
struct GameContext {
  core::json::Json game_session_id;
  core::json::Json turn_id;
  core::json::Json board_may_throw;
};

// An event envelope the game received, with what it made of it.
struct BoardEvent {
  int connection = 0;
  std::string raw;              // the text frame as received
  core::json::Json envelope;
  std::string owner;            // of the connection's session
  std::string board;
  int copies = 1;               // how often it arrived
  std::optional<std::string> dart_id;  // the announced identity its transportId matched
  std::uint64_t revision = 0;
  std::vector<std::string> problems;   // what the checks found; empty for a good envelope
  std::string ack_status;              // the status answered last; empty while none
  // Answered late by answer_stall(): the game applied it in the turn its envelope names (or
  // refused it).
  bool late_answer = false;
};

// The reason the game gives when it refuses what it stalled on (answer_stall with refuse): the
// turn of the dart is over.
inline constexpr const char* kLateRefusalReason = "turn_over";

// How the correction endpoints fail on purpose; by default they work.
struct CorrectionFaults {
  int upload_status = 0;          // answer evidence uploads with this status (0: accept them)
  std::string upload_file;        // only uploads of this file name fail (empty: every file)
  bool short_byte_count = false;  // an accepted evidence upload answers "bytes" one less
  std::string receipt_status;     // the receipt's "status" instead of the one the upload earned
  bool receipt_other_id = false;  // the receipt names another correction
};

// What the double received of one correction's evidence ("correction-samples/<day>/<key>/<file>").
struct CorrectionUpload {
  std::string key;
  std::string day;
  std::vector<std::string> arrivals;         // file names in arrival order, repeats included
  std::map<std::string, std::string> files;  // the last body of each file name
  bool complete = false;                     // complete.json arrived and lists exactly the files
  std::vector<std::string> problems;         // what the check of the last complete.json found
  std::string receipt;                       // the status of the last receipt given
};

// One line for an event the game received: "game: dart 2 T20 = 60 · applied" (a takeout:
// "game: takeout finished · applied"), with the problems the checks found.
std::string describe_board_event(const BoardEvent& event);

class Server;
struct UpdateRelease;  // api_updates.h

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
  // A session of the account on another board PC (its hardware id), as its own sign-in there
  // would open it; returns its token.
  std::string open_session(const std::string& username, const std::string& hardware_id);
  // The tokens that are valid now.
  std::vector<std::string> live_tokens() const;
  // A session the cloud held before this double started: a cloud that comes back keeps them.
  void keep_session(const std::string& token, const std::string& username, const std::string& hardware_id);
  // The sessions that are valid now, by token: the user name and the hardware id.
  std::map<std::string, std::pair<std::string, std::string>> sessions() const;

  // Scripted replies: the next requests to `path` are answered with these, in order.
  void script(const std::string& path, Reply reply, int times = 1);
  // Every request to `path` after the queued ones is answered with `reply` until clear_script().
  void script_every(const std::string& path, Reply reply);
  // Drops what is scripted for `path`, queued or for every request: its endpoint answers again.
  void clear_script(const std::string& path);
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

  // The release the update endpoints offer (api_updates.cpp); none: no newer release.
  void set_update_release(std::optional<UpdateRelease> release);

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
  // Drops every connection on the path without a close frame.
  void socket_drop(const std::string& path);

  // The board socket's game (board_game.cpp).
  void set_board_auth(BoardAuthPolicy policy);
  // The context that answers "board_transport_context" requests; `answer` false leaves them
  // unanswered.
  void set_game_context(GameContext context, bool answer = true);
  GameContext game_context() const;
  // Sends the current context to every board socket now.
  void push_game_context();
  // After a finished takeout is acknowledged, the turn's round (third element) moves on.
  void set_advance_turn_on_takeout(bool on);
  // Every new event is acknowledged with `mode`, except the next ones scripted.
  void set_ack_mode(AckMode mode);
  void script_acks(std::vector<AckMode> modes);
  // Ends the game's stall: every event it stalled on (AckMode::Stalled) is taken at its next copy.
  void end_stall();
  // The game answers late: every event it stalls on is taken now and answered "applied" on the
  // newest connection of the event's board, without waiting for a copy, whatever the board did
  // with the event meanwhile, and applied in the turn its envelope names (a finished takeout of
  // the game's current turn moves the turn on). With `refuse` each is answered "rejected" with
  // the reason kLateRefusalReason instead, and the game takes nothing of it. An event whose board
  // has no connection now stays stalled. Returns how many events it answered.
  std::size_t answer_stall(bool refuse = false);
  // An event the game took before this double started, as a double started on its record knows
  // the game: received from the board `board` of `owner` and applied then. It is among the board
  // events with no copy and no answer of this double; a copy of it that comes now is answered
  // "duplicate".
  void took_before(const std::string& owner, const std::string& board, core::json::Json envelope);
  // An identity whose transportId the game recomputes and checks.
  void expect_event(const std::string& dart_id, std::uint64_t revision);
  std::vector<BoardEvent> board_events() const;
  bool wait_for_board_events(std::size_t count, std::chrono::milliseconds timeout) const;
  // The board's text messages of one "type", parsed, in arrival order.
  std::vector<core::json::Json> board_messages(const std::string& type) const;
  bool wait_for_board_messages(const std::string& type, std::size_t count,
                               std::chrono::milliseconds timeout) const;
  // Called on the server thread after the game answered a new event (without the double's lock).
  void on_board_event(std::function<void(const BoardEvent&)> callback);
  // The transportId of an identity, computed as the game does.
  static std::string expected_transport_id(const std::string& owner, const std::string& board,
                                           const std::string& dart_id, std::uint64_t revision,
                                           const std::string& kind);

  // Correction evidence (api_corrections.cpp). "/api/correction-evidence/pending" lists the
  // account's pending requests; evidence files are kept per correction key; "complete.json" is
  // checked against the files received; "/api/correction-evidence/receipt" confirms a complete
  // upload ("COMPLETE", or "MISSING_ORIGINAL_IMAGES" when correction.json says so) and takes the
  // request off the pending list.
  void set_correction_faults(CorrectionFaults faults);
  void add_pending_correction(const std::string& username, core::json::Json request);
  std::vector<core::json::Json> pending_corrections(const std::string& username) const;
  // Sends a "board_correction_evidence" request to every board socket.
  void push_correction(const core::json::Json& request);
  // The request the web game makes when a player corrected the received throw `event` to
  // `new_segment`: its engineId reordered to "<event>:<round>:<run>", its segment in the
  // correction's spelling ("BULL", "DBULL", "MISS", "S20", …).
  static core::json::Json correction_request(const BoardEvent& event, const std::string& new_segment,
                                             const std::string& correction_id, std::uint64_t game_id);
  std::vector<CorrectionUpload> correction_uploads() const;
  // Waits until `count` receipts were given.
  bool wait_for_correction_receipts(std::size_t count, std::chrono::milliseconds timeout) const;

  // Called on the server thread with every HTTP request before it is answered (without the lock).
  void on_request(std::function<void(const Request&)> callback);

  // The media socket (media_socket.cpp).
  void set_media_auth(MediaAuth mode);
  // The "auth" messages of the media socket, parsed, in arrival order.
  std::vector<core::json::Json> media_auths() const;
  bool wait_for_media_auths(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<MediaPicture> media_pictures() const;
  bool wait_for_media_pictures(std::size_t count, std::chrono::milliseconds timeout) const;

  // The viewer (viewer.cpp): the RTCIceServer array every rtc_start of a viewer carries to the
  // board and every viewer uses itself (empty at start).
  void set_viewer_ice_servers(core::json::Json servers);

  // Called by the server thread.
  Reply handle(const Request& request);
  bool has_socket_path(const std::string& path) const;
  void socket_opened(const std::string& path, int connection);
  void socket_closed(const std::string& path, int connection);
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
  Reply correction_pending(const Request& request);
  Reply correction_receipt(const Request& request);
  // An evidence file of a correction (the lock is held); none for other report paths.
  std::optional<Reply> correction_file(const std::string& path, const Request& request);
  Reply legal_info(const Request& request);
  Reply game_state(const Request& request);
  Reply update_check(const Request& request);
  Reply update_download(const Request& request);
  Reply viewer_page(const Request& request);
  // What the endpoint of the request's path answers without a script; the lock is held.
  Reply endpoint_reply(const Request& request);

  // What the board socket's game keeps of one connection.
  struct BoardPeer {
    bool authenticated = false;
    std::string owner;
    std::string board;
  };
  struct Outgoing {
    int connection;
    std::string data;
  };
  // The board socket's answer to one text message; the lock is held.
  void board_message(const SocketMessage& message, std::vector<Outgoing>& out,
                     std::optional<BoardEvent>& answered);
  void board_auth(int connection, const core::json::Json& message, std::vector<Outgoing>& out);
  void board_event(const SocketMessage& message, const core::json::Json& envelope,
                   std::vector<Outgoing>& out, std::optional<BoardEvent>& answered);
  std::string context_message() const;
  // The mode of an event the game takes now: the next scripted one, else the default.
  AckMode next_ack_mode();
  // After the game applied a finished takeout in `turn`: the game's turn moves on when it is that
  // turn. The lock is held.
  void end_turn_by(const core::json::Json& envelope, const core::json::Json& turn);
  // The media socket's answer to one message; the lock is held.
  void media_message(const SocketMessage& message, std::vector<Outgoing>& out);
  void media_auth(int connection, const core::json::Json& message, std::vector<Outgoing>& out);
  std::vector<std::string> check_envelope(const std::string& raw, const core::json::Json& envelope) const;
  // The viewer's socket and the board's signalling for it; the lock is held.
  void viewer_opened(int connection, std::vector<Outgoing>& out);
  void viewer_closed(int connection, std::vector<Outgoing>& out);
  void viewer_message(const SocketMessage& message, std::vector<Outgoing>& out);
  void relay_to_viewers(const core::json::Json& message, std::vector<Outgoing>& out);
  void to_boards(const core::json::Json& message, std::vector<Outgoing>& out) const;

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
  std::set<std::string> taken_over_;                      // tokens a take-over ended; guarded by mutex_
  bool rotate_tokens_ = false;                            // guarded by mutex_
  std::map<std::string, std::deque<Reply>> scripted_;     // by path; guarded by mutex_
  std::map<std::string, Reply> scripted_every_;           // by path; guarded by mutex_
  std::vector<Request> requests_;                         // guarded by mutex_
  std::map<std::string, std::string> reports_;            // guarded by mutex_
  // Correction evidence; guarded by mutex_.
  CorrectionFaults correction_faults_;
  std::map<std::string, std::vector<core::json::Json>> pending_corrections_;  // by user name
  std::map<std::string, CorrectionUpload> correction_uploads_;               // by key
  std::size_t correction_receipts_ = 0;
  std::function<void(const Request&)> on_request_;
  core::json::Json legal_info_;                           // guarded by mutex_
  std::map<std::string, core::json::Json> games_;         // by id text; guarded by mutex_
  std::shared_ptr<const UpdateRelease> update_release_;   // guarded by mutex_
  std::map<std::string, std::size_t> open_sockets_;       // by path; guarded by mutex_
  std::vector<SocketMessage> socket_messages_;            // guarded by mutex_
  // How many text messages of each type the board socket received; guarded by mutex_. A waiter
  // checks it at every change without parsing the whole log again.
  std::map<std::string, std::size_t> board_message_counts_;
  // The board socket's game; guarded by mutex_.
  BoardAuthPolicy board_auth_;
  GameContext game_context_;
  bool answer_context_ = true;
  bool advance_turn_ = false;
  AckMode ack_mode_ = AckMode::Applied;
  std::deque<AckMode> scripted_acks_;
  std::vector<std::pair<std::string, std::uint64_t>> expected_events_;
  std::map<int, BoardPeer> board_peers_;
  std::vector<BoardEvent> board_events_;
  std::map<std::string, AckMode> event_modes_;  // by transportId
  std::set<std::string> stall_ended_;           // stalled events to take at their next copy
  std::function<void(const BoardEvent&)> on_board_event_;
  std::set<std::string> granted_;  // every boardTransportGrant the board socket gave
  // The media socket; guarded by mutex_.
  MediaAuth media_auth_ = MediaAuth::Ok;
  std::set<int> media_peers_;  // connections whose auth was accepted
  std::vector<core::json::Json> media_auths_;
  std::vector<MediaPicture> media_pictures_;
  // The viewer; guarded by mutex_.
  core::json::Json viewer_ice_servers_ = core::json::Json::array();
  std::set<int> viewers_;                       // open viewer connections
  std::map<std::string, int> viewer_sessions_;  // session id -> the viewer that started it
  bool publisher_ready_ = false;                // a board announced its video
};

}  // namespace orv::cloud_double
