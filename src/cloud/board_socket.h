// The board socket: the board PC's one WebSocket connection to the cloud game ("/ws/board").
// run_board_socket runs one connection on the cloud thread "orv-cloud", from the connect to its
// end: it authenticates, follows the game context, delivers the journal's pending events as their
// stored transport envelopes (at most three in flight, several only when they are throws of one
// run, game and turn; each resent every 1.5 s until acknowledged; the connection is renewed when
// one stays unacknowledged for 15 s), applies the cloud's acknowledgements as receipts, pushes the
// board state, answers state requests and remote commands, relays WebRTC signalling and asks for
// game-state proofs. It returns success when the stop flag ends it (after a close frame), or the
// error that ended it; the session loop reconnects after its back-off.
//
// A throw or correction the game leaves unanswered for a minute across the session's connections
// cannot be delivered: it goes to the review, so that the window names it and the user can send
// it, and the events behind it go on.
//
// Every wait is bounded: a read waits at most 20 ms, so the timers (driven by the session's
// clock) are looked at about 50 times a second; a send may take up to 5 s. Shared records are
// locked briefly and one at a time, never while the network is used or the journal is written.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_status/board_state.h"
#include "cloud/sign_in.h"
#include "core/channel.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "remote_control/remote_commands.h"
#include "cloud/webrtc_worker.h"

namespace orv::cloud {

using Json = core::json::Json;

// A game-state proof, or the text of why there is none.
using ProofResult = core::Result<delivery::GameProof>;
// The body of a proof thread: asks the cloud for the state of the snapshot's game with the session
// token and sends exactly one result.
using ProofFetcher =
    std::function<void(delivery::CloudState snapshot, std::string token, core::OneshotSender<ProofResult> result)>;

// A running media uplink as the board socket holds it; destroying it stops the uplink.
class MediaUplinkHandle {
 public:
  virtual ~MediaUplinkHandle() = default;
  virtual void update_token(std::string_view token) = 0;
};

// The board socket's neighbours on other threads. An empty member means that neighbour is not
// part of the session: no uplink is started, stream requests and correction requests are answered
// by nobody, WebRTC messages are ignored as without a worker, no proof is asked for.
struct BoardSocketPorts {
  // Starts the media uplink with its authentication object.
  std::function<std::unique_ptr<MediaUplinkHandle>(const Json& auth)> start_media_uplink;
  // The reply to a stream request, or nothing for any other message.
  std::function<std::optional<Json>(const Json& message)> handle_stream_request;
  WorkerStarter start_webrtc_worker;
  ProofFetcher fetch_game_proof;
  // Queues a "board_correction_evidence" request of the signed-in account; no reply.
  std::function<void(const Json& message, const std::string& user_id)> queue_correction_request;
};

// Lets the thread that records events cut the board socket's 20 ms read short, so that an event
// recorded now is delivered in the socket's next round instead of after the wait. Any thread
// rings; the cloud thread attaches its connection and detaches it before the connection goes.
class DeliveryBell {
 public:
  void ring();
  void attach(std::function<void()> wake);
  void detach();

 private:
  std::mutex mutex_;
  std::function<void()> wake_;  // guarded by mutex_
};

// Since when each event sent in this session has waited for the game's answer, across the
// session's connections. Cloud thread only.
class UnansweredEvents {
 public:
  // The event went out; the first time is kept.
  void sent(const std::string& transport_id, core::SteadyTime now);
  // The event left the delivery (answered, held or taken out of the queue).
  void done(const std::string& transport_id);
  std::optional<core::SteadyTime> since(const std::string& transport_id) const;

 private:
  std::map<std::string, core::SteadyTime> since_;
};

// What one connection borrows from the session loop.
struct BoardSocketContext {
  SessionCheck& check;                  // the heartbeat tracker with the current token
  const std::string& transport_session;  // one random UUID per session
  const SessionContext& session;        // endpoint, clock, hardware id, delivery::CloudState, stop flag
  remote_control::SharedRemoteCommandState& commands;
  board_status::SharedBoardState& board_state;
  journal::Connection& journal;  // the cloud thread's own connection
  const std::string& user_id;    // the signed-in account id
  const BoardSocketPorts& ports;
  DeliveryBell& bell;
  UnansweredEvents& unanswered;
};

CloudStatus run_board_socket(BoardSocketContext& context);

// An event taken in flight: when it was taken and when it was last sent.
struct InFlightEvent {
  journal::Event event;
  core::SteadyTime first_sent_at{};
  std::optional<core::SteadyTime> last_sent_at;
};

struct AppliedAck {
  journal::Event event;
  std::string receipt;
};

// Applies an "orv_ack" to the first in-flight event it acknowledges and takes that event out of
// flight: the event and its receipt, or nothing when the ack matches no in-flight event. A
// rejected takeout is audited with `context` in the receipt's transaction. Errors:
// the journal's, or "Cloud-Bestätigung konnte lokal nicht zugeordnet werden" when the journal does
// not take the receipt of a matched event.
core::Result<std::optional<AppliedAck>> apply_ack(std::vector<InFlightEvent>& in_flight,
                                                  journal::Connection& journal, const Json& ack,
                                                  const delivery::TransportContext& context);

}  // namespace orv::cloud
