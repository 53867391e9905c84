// Inside the board socket: one accepted or authenticating connection and its connection-local
// state. board_socket.cpp holds the loop, the authentication, the event delivery and the
// acknowledgements; board_duties.cpp the game context, board state, WebRTC, remote commands,
// stream requests and game-state proofs. Lives on the cloud thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/board_socket.h"
#include "cloud/websocket.h"

namespace orv::cloud {

// The board's "auth" message (the media uplink's adds its "transportGrant").
Json board_auth_message(const std::string& token, const std::string& transport_session);

// The text of a connection's end as CloudError.
inline CloudError ending(std::string text) { return CloudError(core::Error(std::move(text))); }

class BoardConnection {
 public:
  BoardConnection(BoardSocketContext& context, CloudWebSocket socket);
  ~BoardConnection();
  BoardConnection(const BoardConnection&) = delete;
  BoardConnection& operator=(const BoardConnection&) = delete;
  CloudStatus send(const Json& message);
  CloudStatus run();

 private:
  struct ProofRequest {
    Json game_session_id;
    Json turn_id;
    std::uint64_t takeout_ack_count = 0;
    core::SteadyTime requested_at{};
  };

  core::SteadyTime now() const { return ctx_.session.setup.clock->now(); }
  CloudStatus send_context_request();

  // The loop and its reading (board_socket.cpp).
  CloudStatus timers_and_sends();
  // True when the connection goes on; an error ends it.
  CloudStatus read_one();
  CloudStatus dispatch(const Json& message);
  CloudStatus on_auth_ok(const Json& message);
  CloudStatus on_ack(const Json& message);
  CloudStatus deliver_events();
  CloudStatus take_new_events(const delivery::CloudState& snapshot);
  CloudStatus send_due_events(const delivery::CloudState& snapshot);
  // Holds the event when its game or turn moved on (with the audit row); true when held.
  core::Result<bool> held(const journal::Event& event, const delivery::CloudState& snapshot);
  // A throw or correction the game left unanswered for a minute goes to the review; true when it did.
  core::Result<bool> undeliverable(const journal::Event& event, const delivery::CloudState& snapshot);
  // A takeout waits while its turn holds a dart held for the review that the window does not name
  // yet: the user reads which dart the game lacks before the game moves past it. True while it waits.
  core::Result<bool> waits_for_naming(const journal::Event& takeout, const delivery::CloudState& snapshot);
  void stop_neighbours();

  // The duties of an accepted connection (board_duties.cpp).
  CloudStatus start_media_and_worker(const Json& auth_ok);
  CloudStatus drain_command_results();
  CloudStatus forward_worker_messages();
  CloudStatus push_board_state();
  CloudStatus on_context(const Json& message);
  CloudStatus on_signal(const Json& message);
  void on_correction_request(const Json& message);
  CloudStatus on_other(const Json& message);
  CloudStatus answer_stream_request(const Json& message);
  CloudStatus collect_proof();
  CloudStatus request_proof();

  BoardSocketContext& ctx_;
  CloudWebSocket socket_;

  bool cloud_accepted_ = false;
  core::SteadyTime connected_at_;
  core::SteadyTime last_context_request_at_;
  core::SteadyTime last_ping_at_;
  core::SteadyTime last_received_at_;
  std::vector<InFlightEvent> in_flight_;
  std::vector<Json> pending_stream_requests_;
  bool relay_only_ = false;
  std::unique_ptr<MediaUplinkHandle> uplink_;
  std::optional<WorkerHandle> worker_;
  std::optional<board_status::BoardStatePair> last_pushed_state_;
  std::uint64_t seen_state_revision_ = 0;  // the shared pair's revision last copied
  core::SteadyTime last_state_push_at_;
  std::optional<core::OneshotReceiver<ProofResult>> proof_channel_;
  std::optional<ProofRequest> last_proof_request_;
  // Whether the journal holds throws of the context's game and turn that a restart gave up
  // (looked up once per game and turn; cleared once a proof recorded what the game holds).
  std::optional<std::pair<core::json::Json, core::json::Json>> given_up_checked_for_;
  bool given_up_darts_ = false;
};

}  // namespace orv::cloud
