// The visit the station records: the one place that decides which game and turn a dart goes to
// and when a visit ends. Its state is one of open, parked, bound, interrupted, decided and
// ended; every change of it goes through the transition table below (kTransitions), and a move
// the table lacks is refused: reported on standard error, the visit kept as it was.
//
// The state follows from the visit's values (state_of): an interrupted visit of an earlier start
// waits for its decision; else a binding makes it bound; else a dart that could not be bound
// makes it decided (its rest stays off the game); else a parked round makes it parked; else it
// is ended after its turn ended and open before its first darts or while its darts stay local.
//
// Service thread only. The darts' caches live with the visit and are not part of its state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/queries.h"
#include "journal/records.h"
#include "visit/deferred_rounds.h"
#include "visit/throw_recording.h"

namespace orv::visit {

using Json = core::json::Json;

// A visit the board stopped looking at (see service/interrupted_visit.h).
struct InterruptedVisit {
  journal::OpenVisit visit;
  // A round parked before the board stopped, never bound to a turn: read like an open visit, it
  // is closed when its darts were pulled and goes on otherwise; it is released later either way.
  std::optional<journal::DeferredRound> parked;
  core::SteadyTime since{};      // when the board started
  bool proof_in = false;         // the game said which darts of the turn it holds
  bool ask_user = false;         // the board could not be read: the user decides
  std::string reason;            // why the user is asked
  core::json::Json reading;      // the runtime's last answer
};

enum class State : std::uint8_t { open, parked, bound, interrupted, decided, ended };

enum class Cause : std::uint8_t {
  darts,              // darts of the visit's round recorded
  late_darts,         // darts of a packet stored late, recorded under its own scope
  takeout_start,      // the hand at the board, or darts being pulled
  board_empty,        // the runtime saw the board empty after the takeout
  board_reset,        // the user reset the reference with the board empty
  late_round_end,     // a packet stored late ended the round
  command_takeout,    // a calibration's snapshot took the board empty
  released,           // the visit's parked round was released under a fresh game context
  rebound,            // the user's review sent the visit to the current game
  new_run,            // the board started
  found_interrupted,  // the start found a visit (or a parked round) no takeout ended
  goes_on,            // its darts are still in the board
  ended_unseen,       // its darts were pulled while nobody looked
  left,               // signed out, or the game left the turn meanwhile
};

// What a move records for the game (the journal rows it writes).
enum class Sends : std::uint8_t {
  nothing,          // no row
  local_darts,      // local dart events only
  throws,           // local dart events and their cloud throws ("orv.throw")
  parked_round,     // local dart events and the round parked in deferred_rounds
  takeout_start,    // "orv.takeout" revision 1 of a bound visit (nothing unbound)
  takeout_finish,   // "orv.takeout" revision 2 in the visit's turn, with "board.empty"
  local_empty,      // "board.empty" only (a parked round of it is closed)
  reset_finish,     // "orv.takeout" revision 2 in the turn of the round's bound darts
  local_reset,      // nothing to the game (a parked round of the visit is closed)
  command_finish,   // "orv.takeout" revision 2 of the command's takeout when bound
  released_round,   // the parked round's cloud throws (and its finished takeout when closed)
  unseen_finish,    // "orv.takeout" revisions 1 and 2 in the interrupted visit's turn
  closed_parked,    // the parked round of the earlier start closed
};

struct Transition {
  State from;
  Cause cause;
  State to;
  Sends sends;
};

// Every move a visit may make. A cause reaches different states with what it finds (the darts
// of a signed-in board are bound, parked or left unbound); each is a row of its own.
inline constexpr std::array kTransitions{
    // darts of the visit's round
    Transition{State::open, Cause::darts, State::open, Sends::local_darts},
    Transition{State::open, Cause::darts, State::bound, Sends::throws},
    Transition{State::open, Cause::darts, State::parked, Sends::parked_round},
    Transition{State::open, Cause::darts, State::decided, Sends::local_darts},
    Transition{State::ended, Cause::darts, State::open, Sends::local_darts},
    Transition{State::ended, Cause::darts, State::bound, Sends::throws},
    Transition{State::ended, Cause::darts, State::parked, Sends::parked_round},
    Transition{State::ended, Cause::darts, State::decided, Sends::local_darts},
    Transition{State::parked, Cause::darts, State::parked, Sends::parked_round},
    Transition{State::parked, Cause::darts, State::open, Sends::local_darts},
    Transition{State::parked, Cause::darts, State::bound, Sends::throws},
    Transition{State::parked, Cause::darts, State::decided, Sends::local_darts},
    Transition{State::bound, Cause::darts, State::bound, Sends::throws},
    Transition{State::decided, Cause::darts, State::decided, Sends::local_darts},
    Transition{State::decided, Cause::darts, State::bound, Sends::local_darts},
    Transition{State::interrupted, Cause::darts, State::interrupted, Sends::parked_round},
    // darts stored late: the visit takes their round, and the turn their throws went to
    Transition{State::open, Cause::late_darts, State::open, Sends::nothing},
    Transition{State::open, Cause::late_darts, State::bound, Sends::nothing},
    Transition{State::ended, Cause::late_darts, State::open, Sends::nothing},
    Transition{State::ended, Cause::late_darts, State::bound, Sends::nothing},
    Transition{State::parked, Cause::late_darts, State::parked, Sends::nothing},
    Transition{State::parked, Cause::late_darts, State::bound, Sends::nothing},
    Transition{State::bound, Cause::late_darts, State::bound, Sends::nothing},
    Transition{State::decided, Cause::late_darts, State::decided, Sends::nothing},
    Transition{State::interrupted, Cause::late_darts, State::interrupted, Sends::nothing},
    // the takeout starts
    Transition{State::open, Cause::takeout_start, State::open, Sends::nothing},
    Transition{State::ended, Cause::takeout_start, State::ended, Sends::nothing},
    Transition{State::parked, Cause::takeout_start, State::parked, Sends::nothing},
    Transition{State::bound, Cause::takeout_start, State::bound, Sends::takeout_start},
    Transition{State::decided, Cause::takeout_start, State::decided, Sends::nothing},
    Transition{State::interrupted, Cause::takeout_start, State::interrupted, Sends::nothing},
    // the board empty: the turn ends
    Transition{State::open, Cause::board_empty, State::ended, Sends::local_empty},
    Transition{State::ended, Cause::board_empty, State::ended, Sends::local_empty},
    Transition{State::parked, Cause::board_empty, State::ended, Sends::local_empty},
    Transition{State::bound, Cause::board_empty, State::ended, Sends::takeout_finish},
    Transition{State::decided, Cause::board_empty, State::ended, Sends::local_empty},
    Transition{State::interrupted, Cause::board_empty, State::interrupted, Sends::local_empty},
    // the user's reset with the board empty: the turn ends in the turn of its bound darts
    Transition{State::open, Cause::board_reset, State::ended, Sends::local_reset},
    Transition{State::ended, Cause::board_reset, State::ended, Sends::local_reset},
    Transition{State::parked, Cause::board_reset, State::ended, Sends::local_reset},
    Transition{State::bound, Cause::board_reset, State::ended, Sends::reset_finish},
    Transition{State::decided, Cause::board_reset, State::ended, Sends::local_reset},
    Transition{State::interrupted, Cause::board_reset, State::interrupted, Sends::local_reset},
    // a round end stored late (its replay recorded the ending)
    Transition{State::open, Cause::late_round_end, State::ended, Sends::nothing},
    Transition{State::ended, Cause::late_round_end, State::ended, Sends::nothing},
    Transition{State::parked, Cause::late_round_end, State::ended, Sends::nothing},
    Transition{State::bound, Cause::late_round_end, State::ended, Sends::nothing},
    Transition{State::decided, Cause::late_round_end, State::ended, Sends::nothing},
    Transition{State::interrupted, Cause::late_round_end, State::interrupted, Sends::nothing},
    // the calibration's snapshot: the board command's takeout ends the turn
    Transition{State::open, Cause::command_takeout, State::ended, Sends::local_reset},
    Transition{State::ended, Cause::command_takeout, State::ended, Sends::local_reset},
    Transition{State::parked, Cause::command_takeout, State::ended, Sends::local_reset},
    Transition{State::bound, Cause::command_takeout, State::ended, Sends::command_finish},
    Transition{State::decided, Cause::command_takeout, State::ended, Sends::local_reset},
    Transition{State::interrupted, Cause::command_takeout, State::interrupted, Sends::local_reset},
    // the parked round released into the game's turn
    Transition{State::parked, Cause::released, State::bound, Sends::released_round},
    Transition{State::open, Cause::released, State::bound, Sends::released_round},
    Transition{State::bound, Cause::released, State::bound, Sends::released_round},
    Transition{State::decided, Cause::released, State::bound, Sends::released_round},
    // the review's send of the visit to the current game
    Transition{State::open, Cause::rebound, State::bound, Sends::nothing},
    Transition{State::parked, Cause::rebound, State::bound, Sends::nothing},
    Transition{State::decided, Cause::rebound, State::bound, Sends::nothing},
    Transition{State::bound, Cause::rebound, State::bound, Sends::nothing},
    Transition{State::interrupted, Cause::rebound, State::interrupted, Sends::nothing},
    // the board starts: what was open of the runs before is in the journal
    Transition{State::open, Cause::new_run, State::open, Sends::nothing},
    Transition{State::ended, Cause::new_run, State::open, Sends::nothing},
    Transition{State::parked, Cause::new_run, State::open, Sends::nothing},
    Transition{State::bound, Cause::new_run, State::open, Sends::nothing},
    Transition{State::decided, Cause::new_run, State::open, Sends::nothing},
    Transition{State::interrupted, Cause::new_run, State::open, Sends::nothing},
    // a visit of an earlier start waits for its decision: new rounds are parked meanwhile
    Transition{State::open, Cause::found_interrupted, State::interrupted, Sends::nothing},
    Transition{State::ended, Cause::found_interrupted, State::interrupted, Sends::nothing},
    Transition{State::parked, Cause::found_interrupted, State::interrupted, Sends::nothing},
    Transition{State::bound, Cause::found_interrupted, State::interrupted, Sends::nothing},
    Transition{State::decided, Cause::found_interrupted, State::interrupted, Sends::nothing},
    // its darts are still in: it goes on in its turn (a parked round of it stays parked)
    Transition{State::interrupted, Cause::goes_on, State::bound, Sends::nothing},
    Transition{State::interrupted, Cause::goes_on, State::parked, Sends::nothing},
    Transition{State::interrupted, Cause::goes_on, State::open, Sends::nothing},
    Transition{State::interrupted, Cause::goes_on, State::decided, Sends::nothing},
    Transition{State::interrupted, Cause::goes_on, State::ended, Sends::nothing},
    // its darts were pulled: its takeout ends its turn; the darts thrown meanwhile stay as they are
    Transition{State::interrupted, Cause::ended_unseen, State::ended, Sends::unseen_finish},
    Transition{State::interrupted, Cause::ended_unseen, State::parked, Sends::unseen_finish},
    Transition{State::interrupted, Cause::ended_unseen, State::open, Sends::unseen_finish},
    Transition{State::interrupted, Cause::ended_unseen, State::bound, Sends::unseen_finish},
    Transition{State::interrupted, Cause::ended_unseen, State::decided, Sends::unseen_finish},
    Transition{State::interrupted, Cause::ended_unseen, State::ended, Sends::closed_parked},
    Transition{State::interrupted, Cause::ended_unseen, State::parked, Sends::closed_parked},
    Transition{State::interrupted, Cause::ended_unseen, State::open, Sends::closed_parked},
    Transition{State::interrupted, Cause::ended_unseen, State::bound, Sends::closed_parked},
    Transition{State::interrupted, Cause::ended_unseen, State::decided, Sends::closed_parked},
    // signed out, or the game left the turn: nothing is decided for it
    Transition{State::interrupted, Cause::left, State::open, Sends::nothing},
    Transition{State::interrupted, Cause::left, State::parked, Sends::nothing},
    Transition{State::interrupted, Cause::left, State::bound, Sends::nothing},
    Transition{State::interrupted, Cause::left, State::decided, Sends::nothing},
    Transition{State::interrupted, Cause::left, State::ended, Sends::nothing},
};

std::string_view state_name(State state);
std::string_view cause_name(Cause cause);
std::string_view sends_name(Sends sends);

// The table's row of the move, none when it has none. With `sends`, only a row that sends that.
const Transition* find_transition(State from, Cause cause, State to, std::optional<Sends> sends = std::nullopt);

// The values of the visit that make its state.
struct VisitFields {
  Binding binding;
  std::optional<std::string> open_takeout;
  std::optional<Json> physical_round;  // round of the first entry of the latest throws
  std::string physical_run;
  // A visit of an earlier start whose turn is still open, until it is known whether it goes on
  // or ended while the board was not looking: new rounds are parked meanwhile.
  std::optional<InterruptedVisit> interrupted;
  // Parked rounds of earlier board runs read since the board started whose darts are still in.
  std::set<std::string> parked_goes_on;
  // The rounds of the visit this one went on with after the board stopped looking (their turn is
  // its turn), until the visit ends.
  std::set<std::string> continues;
  bool ended = false;  // the turn ended and no dart came since
};

State state_of(const VisitFields& fields);

// The visit: its values, the darts' caches and its moves. A move looks up its row in the table
// before it writes anything: a move the table lacks writes nothing, is reported, and a move that
// writes returns VISIT_MOVE_REFUSED. A move that fails in the journal keeps what the journal
// committed before, as the recording does.
struct Visit : VisitFields {
  ThrowTables darts;

  State state() const { return state_of(*this); }

  // The binding of the visit's round as a transport context, none while unbound.
  std::optional<delivery::TransportContext> round_context() const;

  // Records the darts of `input` (the visit's run and round) under the visit's binding; the
  // local dart events written, in entry order.
  core::Result<std::vector<journal::Event>> record_darts(journal::Connection& journal, const ThrowInput& input);

  // After a packet stored late was replayed under its scope: the visit takes the open takeout
  // the replay left and the round of its darts and, while it has no binding, the game and turn
  // its throws went to. `round_end`: the packet ended the round, which ends the visit.
  core::Status follow_late_packet(journal::Connection& journal, const std::string& run, const Json& packet,
                                  std::optional<std::string> open_takeout, bool round_end);

  // The takeout start `takeout_id` (into the visit's turn when bound).
  core::Status start_takeout(journal::Connection& journal, const std::string& takeout_id);

  // The board empty: the visit's takeout finishes in its turn and its round closes; returns the
  // local "board.empty" event, recorded. `round_takeout` is the takeout id of the result's round.
  core::Result<journal::Event> board_empty(journal::Connection& journal, const std::string& run, const Json& result,
                                           const std::string& round_takeout);

  // The user's reset with the board empty: a parked round of the visit is closed, so that it is
  // released with its takeout; a bound one's takeout finishes in the turn of its darts.
  core::Status board_reset(journal::Connection& journal);

  // A calibration's snapshot: the board command's takeout finishes the visit's turn.
  core::Status command_takeout(journal::Connection& journal);

  // Looks at the oldest parked round of the context's board (deferred_rounds.h); a round of the
  // visit's own round that was released binds the visit and its darts.
  core::Result<std::optional<ReleasedRound>> release_parked(journal::Connection& journal,
                                                            const delivery::CloudState& context);

  // The review sends the visit `key` (run ":" round) to `binding`: `record` writes the send to the
  // journal; then its darts follow, and when it is the open visit, the visit is bound to it. The
  // open visit's row is looked up before `record` runs. `record`'s error is returned.
  core::Status rebind(const std::string& key, const delivery::CloudState& binding,
                      const std::function<core::Status()>& record);

  // The board starts: the runs before are over, what was open of their visit is in the journal.
  void start_run();

  // A visit of an earlier start waits for its decision.
  void found_interrupted(InterruptedVisit interrupted);

  // Its darts are still in the board: it goes on in its turn under `snapshot`'s account, unless
  // the visit is bound already or `parked_since` names the round of this start that was parked
  // while the board was read: that round is marked as continuing the visit and follows it into
  // its turn when released (with its takeout, when it was pulled meanwhile). A parked round of an
  // earlier start becomes the visit's round, and the round parked since follows it.
  core::Status goes_on(journal::Connection& journal, const delivery::CloudState& snapshot,
                       const std::optional<std::string>& parked_since);

  // Its darts were pulled while nobody looked: its takeout ends its turn (a parked round of it is
  // closed, to be released with its takeout).
  core::Status ended_unseen(journal::Connection& journal, const delivery::CloudState& snapshot);

  // Nothing is decided for the interrupted visit (signed out, the game left the turn).
  void left();

 private:
  // The table's row of the move to `next`; none, reported, when the table lacks it.
  const Transition* row_for(Cause cause, const VisitFields& next, std::optional<Sends> sends = std::nullopt) const;
  // Makes a move that writes nothing when the table has it; else reports it and keeps the visit.
  bool move(Cause cause, VisitFields next, std::optional<Sends> sends = std::nullopt);
};

// True when the visit key names the open visit: physical run ":" JSON text of the physical round.
bool is_open_visit(const std::string& key, const std::string& physical_run, const Json& physical_round);

}  // namespace orv::visit
