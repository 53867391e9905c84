// The visit's transition table walked row by row on a real journal file: each row's cause, from
// its state, leads to its state and writes the rows of what it sends; a move the table lacks is
// refused; the table in docs/journal.md is the code's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <tuple>

#include "core/clock.h"
#include "journal/journal.h"
#include "journal/queries.h"
#include "journal/recording.h"
#include "journal/turn_darts.h"
#include "support/regex.h"
#include "support/temp_folder.h"
#include "visit/visit.h"

namespace orv::visit {
namespace {

using namespace std::chrono_literals;

// Game and turn are shared by the cloud record, the interrupted visit and the late packet, so all
// three speak of the same turn. The turn shows up again as the text [1,1,1,0] in the check of
// unseen_finish.
const Json kGame = "g-7";
const Json kTurn = Json::array({1, 1, 1, 0});
constexpr const char* kRun = "r1";

// One recognised dart as the recogniser would report it. The event number serves as its id too, so
// a round thrown with n = 2 holds darts 1 and 2, and a later call with the same numbers names the
// same darts.
Json dart(int round, int event, const std::string& field = "T20") {
  return Json{{"id", event},
              {"event", event},
              {"round", round},
              {"field", {{"selected_field", field}, {"nominal_field", field}}},
              {"board_xy_nominal_mm", Json::array({10.5, -99.0})},
              {"unresolved_score", false},
              {"estimated", false}};
}

// How the darts of a step are thrown: the binding they are seen under.
enum class Seen { fresh, stale, held, local };

// Holds one visit and one journal, and moves them through a table row in three steps: reach() sets
// up the starting state, cause() triggers the move, expect_sends() compares what was written.
class VisitTable : public ::testing::Test {
 protected:
  // Starts a row from nothing: an empty visit and a journal file of its own, for example
  // events-3.sqlite for row 3. The old connection is closed before the new one opens, so rows of
  // one case cannot turn up in the next.
  void open_journal(std::size_t row) {
    visit_ = Visit{};
    journal_.reset();
    auto journal = journal::open((folder_.path() / ("events-" + std::to_string(row) + ".sqlite")).string(), clock_);
    ASSERT_TRUE(journal.ok()) << journal.error().full();
    journal_.emplace(std::move(journal).value());
  }

  // The cloud's record of the board right after a context of the game's turn.
  delivery::CloudState cloud(Seen seen = Seen::fresh) {
    delivery::CloudState state;
    state.owner = "user-42";
    state.board_id = "board-1";
    state.authenticated = true;
    state.connected = true;
    state.game_session_id = kGame;
    state.turn_id = kTurn;
    // A context received 10 s ago is too old to bind a throw to; darts seen under it put the visit
    // in the decided state.
    state.context_received_at = seen == Seen::stale ? clock_.now() - 10s : clock_.now();
    return state;
  }

  // Records darts 1..n of `round` on `into` as the service would.
  void throw_darts(Visit& into, Seen seen, int round = 1, int n = 1) {
    // The kinds of Seen differ in two places. local passes no binding at all and sets the local
    // flag, held passes a fresh binding and sets the last flag so that the round is parked, fresh
    // and stale differ only in the age of the context.
    std::vector<Json> entries;
    for (int e = 1; e <= n; ++e) entries.push_back(dart(round, e));
    const Json result{{"status", "DART_REFINED"}, {"round", round}, {"entries", entries}};
    const std::optional<delivery::CloudState> binding =
        seen == Seen::local ? std::nullopt : std::optional<delivery::CloudState>(cloud(seen));
    const ThrowInput input{result, entries, kRun, binding, seen == Seen::local, seen == Seen::held};
    auto recorded = into.record_darts(*journal_, input);
    ASSERT_TRUE(recorded.ok()) << recorded.error().full();
  }

  // The throw of dart 1 of round 1 bound in the journal, by a visit of its own.
  void bound_throw_in_journal() {
    // Using a separate visit leaves the throw in the journal while visit_ knows nothing of it,
    // which is the situation late darts have to cope with.
    Visit other;
    throw_darts(other, Seen::fresh);
  }

  // Round 1 of the run parked in the journal by a visit of its own; the visit's round is it.
  void parked_round_in_journal() {
    Visit other;
    throw_darts(other, Seen::held);
    // Round and run together name the journal's key r1:1, by which the visit finds its parked
    // round.
    visit_.physical_round = 1;
    visit_.physical_run = kRun;
  }

  // A visit left over from an earlier run, r0, with one dart in the same game and turn. On request
  // it also has a round 9 of that run waiting in the journal.
  InterruptedVisit interrupted(bool with_parked_round) {
    InterruptedVisit found;
    found.visit.game = kGame;
    found.visit.turn = kTurn;
    found.visit.darts.push_back({"r0:1:1", Json::array({1.0, 2.0}), "T20"});
    found.visit.latest_dart_id = "r0:1:1";
    if (with_parked_round) {
      const Json result{{"status", "DART_REFINED"}, {"round", 9}, {"entries", Json::array({dart(9, 1)})}};
      const std::vector<Json> entries{dart(9, 1)};
      // The tables and the binding are throwaway ones, so writing the parked round leaves visit_
      // untouched.
      ThrowTables tables;
      Binding binding;
      const std::optional<delivery::CloudState> held = cloud();
      EXPECT_TRUE(record_throw(*journal_, ThrowInput{result, entries, "r0", held, false, true}, tables, binding).ok());
      // The round as the journal's oldest waiting round of the board would name it.
      journal::DeferredRound parked;
      // The fields have to agree with what record_throw has just written, since the key is run and
      // round: r0 and 9 give r0:9. The query below checks that this row exists and is waiting.
      parked.key = "r0:9";
      parked.owner = "user-42";
      parked.board = "board-1";
      parked.game = kGame;
      parked.run = "r0";
      parked.round = 9;
      EXPECT_EQ(texts("SELECT status FROM deferred_rounds WHERE key='r0:9'"), std::vector<std::string>{"waiting"});
      found.parked = std::move(parked);
    }
    return found;
  }

  // The visit in `state`, as the row needs it: the values that come with the state are the
  // ones the row's cause works on.
  void reach(const Transition& row) {
    // Each state can be reached in several ways, and the row's cause decides which one serves: a
    // release needs a waiting round in the journal, a rebinding needs a round to name, and late
    // darts bind only if their throw is already bound in the journal.
    switch (row.from) {
      case State::open:
        if (row.cause == Cause::released) parked_round_in_journal();
        if (row.cause == Cause::rebound) visit_.physical_round = 1, visit_.physical_run = kRun;
        if (row.cause == Cause::late_darts && row.to == State::bound) bound_throw_in_journal();
        break;
      case State::bound:
        throw_darts(visit_, Seen::fresh);
        // Round 1 is bound; round 2 is parked by another visit and marked as continuing r1:1. Only
        // then is there something to release from a visit that is already bound.
        if (row.cause == Cause::released) {
          // Its next round, parked, goes on in its turn.
          Visit other;
          throw_darts(other, Seen::held, 2);
          visit_.physical_round = 2;
          ASSERT_TRUE(journal::mark_round_continues(*journal_, std::string(kRun) + ":2", {std::string(kRun) + ":1"}).ok());
        }
        break;
      case State::parked:
        if (row.cause == Cause::released) {
          // The visit throws no darts of its own here. The round waits in the journal and the flag
          // alone puts the visit in the parked state.
          parked_round_in_journal();
          visit_.binding.round_parked = true;
        } else if (row.cause == Cause::darts && row.to != State::parked) {
          // Parked while the journal no longer holds the round waiting.
          visit_.physical_round = 1, visit_.physical_run = kRun, visit_.binding.round_parked = true;
        } else {
          // To end up bound, round 1 is bound in the journal first and the visit parks round 2
          // instead, so the two do not collide.
          if (row.to == State::bound) bound_throw_in_journal();
          throw_darts(visit_, Seen::held, row.to == State::bound ? 2 : 1);
        }
        break;
      case State::decided:
        if (row.to == State::bound && row.cause == Cause::darts) bound_throw_in_journal();
        if (row.cause == Cause::released) {
          parked_round_in_journal();
          // The flag stands in for darts of its own: the visit counts as decided while its round
          // still waits in the journal.
          visit_.binding.binding_missing = true;
        } else {
          throw_darts(visit_, Seen::stale, 2);
          // The darts were thrown in round 2, but the rebinding is to name r1:1, and cause()
          // builds that key from this value.
          if (row.cause == Cause::rebound) visit_.physical_round = 1;
        }
        break;
      case State::ended:
        throw_darts(visit_, Seen::local, 5);
        // Darts alone do not end a visit. Round 5 is thrown locally, then the empty board of round
        // 6 closes it.
        ASSERT_TRUE(visit_.board_empty(*journal_, kRun, Json{{"round", 6}}, "takeout:r1:6").ok());
        if (row.cause == Cause::late_darts && row.to == State::bound) bound_throw_in_journal();
        break;
      case State::interrupted: {
        if (row.cause == Cause::rebound || row.cause == Cause::late_darts) {
          visit_.physical_round = 1, visit_.physical_run = kRun;
        }
        // What the visit's own darts made of it meanwhile, for the causes that leave it to them.
        const bool settles = row.cause == Cause::left || row.cause == Cause::ended_unseen || row.cause == Cause::goes_on;
        // Open is also what a visit without darts would show, so for this cause local darts are
        // thrown to have something there.
        const bool local_open = row.to == State::open && row.cause == Cause::ended_unseen;
        if (settles && (row.to == State::parked || row.to == State::decided || row.to == State::ended || local_open ||
                        (row.to == State::bound && row.cause != Cause::goes_on))) {
          const Seen seen = row.to == State::parked    ? Seen::held
                            : row.to == State::decided ? Seen::stale
                            : row.to == State::bound   ? Seen::fresh
                                                       : Seen::local;
          throw_darts(visit_, seen);
          // The ended state needs an empty board on top of the local darts.
          if (row.to == State::ended) {
            ASSERT_TRUE(visit_.board_empty(*journal_, kRun, Json{{"round", 2}}, "takeout:r1:2").ok());
          }
        }
        // This comes last: once an interrupted visit is present, it decides the state, and the
        // darts above have to be settled underneath it before that.
        visit_.found_interrupted(interrupted(row.cause == Cause::ended_unseen && row.sends == Sends::closed_parked));
        break;
      }
    }
    // Catches a row whose set-up misses its state; otherwise the move would be judged from the
    // wrong place.
    ASSERT_EQ(visit_.state(), row.from) << "set-up of the row";
  }

  // The row's cause, with what makes it lead to the row's state.
  void cause(const Transition& row) {
    switch (row.cause) {
      case Cause::darts: {
        // The target state picks the kind of throw, for example parked needs held and decided
        // needs stale. An interrupted visit stays interrupted, and its new darts are parked
        // meanwhile.
        const Seen seen = row.to == State::bound    ? Seen::fresh
                          : row.to == State::parked ? Seen::held
                          : row.to == State::decided ? Seen::stale
                          : row.to == State::interrupted ? Seen::held
                                                       : Seen::local;
        // Two darts, so that dart 2 is new even where the set-up has already recorded dart 1 of
        // this round.
        throw_darts(visit_, seen, 1, 2);
        break;
      }
      case Cause::late_darts: {
        // A late packet carries its own binding. Owner, board, game and turn match cloud(), so it
        // fits the throw that reach() may have bound in the journal; dart 3 is one that no set-up
        // has thrown.
        Json packet;
        packet["recognition_inbox"]["scope"] = {
            {"run", kRun},
            {"binding", {{"owner", "user-42"}, {"board", "board-1"}, {"game", kGame}, {"turn", kTurn}}}};
        packet["result"]["entries"] = Json::array({dart(1, 3)});
        ASSERT_TRUE(visit_.follow_late_packet(*journal_, kRun, packet, std::nullopt, false).ok());
        break;
      }
      case Cause::takeout_start:
        ASSERT_TRUE(visit_.start_takeout(*journal_, "takeout:r1:1").ok());
        break;
      case Cause::board_empty:
        // Round 7 lies after each round the set-ups use, the highest being the empty board of
        // round 6.
        ASSERT_TRUE(visit_.board_empty(*journal_, kRun, Json{{"round", 7}}, "takeout:r1:7").ok());
        break;
      case Cause::board_reset:
        ASSERT_TRUE(visit_.board_reset(*journal_).ok());
        break;
      case Cause::late_round_end:
        // An empty packet with only the last flag set: the round's end arrives late and brings no
        // darts.
        ASSERT_TRUE(visit_.follow_late_packet(*journal_, kRun, Json::object(), std::nullopt, true).ok());
        break;
      case Cause::command_takeout:
        ASSERT_TRUE(visit_.command_takeout(*journal_).ok());
        break;
      case Cause::released: {
        // Time moves on first, so the context handed to the release was received a second after
        // the round was parked.
        clock_.advance(1s);
        auto released = visit_.release_parked(*journal_, cloud());
        ASSERT_TRUE(released.ok()) << released.error().full();
        // A success that released nothing is also possible, so the value is tested as well.
        ASSERT_TRUE(*released);
        break;
      }
      case Cause::rebound:
        // The callback stands for the write that goes with the rebinding. It reports success and
        // writes nothing, so any new event comes from the visit itself. Without a physical round
        // the key falls back to r1:1.
        ASSERT_TRUE(visit_
                        .rebind(std::string(kRun) + ":" + core::json::write_compact(visit_.physical_round.value_or(1)),
                                cloud(), [] { return core::Status{}; })
                        .ok());
        break;
      case Cause::new_run:
        visit_.start_run();
        break;
      case Cause::found_interrupted:
        visit_.found_interrupted(interrupted(false));
        break;
      case Cause::goes_on:
        // Darts thrown since the start were parked: they go on with the visit.
        ASSERT_TRUE(visit_
                        .goes_on(*journal_, cloud(),
                                 row.to == State::bound ? std::nullopt
                                                        : std::optional<std::string>(std::string(kRun) + ":1"))
                        .ok());
        break;
      case Cause::ended_unseen:
        ASSERT_TRUE(visit_.ended_unseen(*journal_, cloud()).ok());
        break;
      case Cause::left:
        visit_.left();
        break;
    }
  }

  // Collects the first column of each row. A failed prepare fails the test and gives an empty
  // list; a failed step ends the list early, just as the last row does.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = journal_->db().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (stmt.ok()) {
      auto row = stmt->step();
      if (!row.ok() || !*row) break;
      out.push_back(stmt->text(0));
    }
    return out;
  }
  // Every event row as "kind revision owner", in insertion order.
  std::vector<std::string> events() { return texts("SELECT kind||' '||revision||' '||owner FROM events ORDER BY rowid"); }
  // One text per round with its closed value at the end, such as "r0:9 waiting 1". Because the
  // whole text is compared, a changed status or closed value counts as a difference.
  std::vector<std::string> rounds() {
    return texts("SELECT key||' '||status||' '||closed FROM deferred_rounds ORDER BY key");
  }

  // The rows a move wrote match what its row sends.
  void expect_sends(Sends sends, const std::vector<std::string>& added, const std::vector<std::string>& rounds_before) {
    // added holds the events since the set-up, rounds_before the parked rounds at that moment.
    // Some kinds demand the exact list, others only that certain rows are there, where the number
    // of rows depends on the darts thrown.
    const std::vector<std::string> rounds_after = rounds();
    // True if each added row ends in the suffix, which is the owner. The test for an empty list is
    // needed because all_of is true for no rows at all.
    const auto all = [&](const std::string& suffix) {
      return !added.empty() && std::all_of(added.begin(), added.end(), [&](const std::string& row) {
        return row.size() >= suffix.size() && row.compare(row.size() - suffix.size(), suffix.size(), suffix) == 0;
      });
    };
    const auto has = [&](const std::string& row) { return std::find(added.begin(), added.end(), row) != added.end(); };
    // Rounds whose text is new, including one that was there before with another status or closed
    // value.
    const auto added_rounds = [&] {
      std::vector<std::string> out;
      for (const std::string& r : rounds_after) {
        if (std::find(rounds_before.begin(), rounds_before.end(), r) == rounds_before.end()) out.push_back(r);
      }
      return out;
    };
    switch (sends) {
      case Sends::nothing:
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(rounds_after, rounds_before);
        break;
      case Sends::local_darts:
        EXPECT_TRUE(all(" UNASSIGNED_LOCAL"));
        EXPECT_EQ(rounds_after, rounds_before);
        break;
      case Sends::throws:
        // Other rows may come along, since the number of darts differs from row to row.
        EXPECT_TRUE(has("orv.throw 1 user-42"));
        break;
      case Sends::parked_round:
        EXPECT_TRUE(all(" UNASSIGNED_LOCAL"));
        // Only the beginning is compared, so the closed value may be either.
        EXPECT_TRUE(std::any_of(rounds_after.begin(), rounds_after.end(),
                                [](const std::string& r) { return r.rfind("r1:1 waiting", 0) == 0; }));
        break;
      case Sends::takeout_start:
        EXPECT_EQ(added, std::vector<std::string>{"orv.takeout 1 user-42"});
        break;
      case Sends::takeout_finish:
        // The number is the revision: the finish is the second revision of a takeout whose first
        // was its start. The order counts too, the takeout before the empty board.
        EXPECT_EQ(added, (std::vector<std::string>{"orv.takeout 2 user-42", "board.empty 2 UNASSIGNED_LOCAL"}));
        break;
      case Sends::local_empty:
        EXPECT_EQ(added, std::vector<std::string>{"board.empty 2 UNASSIGNED_LOCAL"});
        break;
      case Sends::reset_finish:
      // Both kinds write the same single row and differ only in what caused them. Unlike
      // takeout_finish, no empty board is recorded, because nobody saw one.
      case Sends::command_finish:
        EXPECT_EQ(added, std::vector<std::string>{"orv.takeout 2 user-42"});
        break;
      case Sends::local_reset:
        EXPECT_TRUE(added.empty());
        break;
      case Sends::released_round:
        EXPECT_TRUE(all(" user-42"));
        EXPECT_TRUE(has("orv.throw 1 user-42"));
        break;
      case Sends::unseen_finish:
        // Nobody saw this takeout, so start and finish are written in one move, both for the turn
        // of the interrupted visit.
        EXPECT_EQ(added, (std::vector<std::string>{"orv.takeout 1 user-42", "orv.takeout 2 user-42"}));
        EXPECT_EQ(texts("SELECT json_extract(body,'$.payload.turnId') FROM events WHERE kind='orv.takeout'"),
                  (std::vector<std::string>{"[1,1,1,0]", "[1,1,1,0]"}));
        break;
      case Sends::closed_parked:
        EXPECT_TRUE(added.empty());
        // No event is written. The only trace is that the waiting round of the earlier run is now
        // closed.
        EXPECT_EQ(added_rounds(), std::vector<std::string>{"r0:9 waiting 1"});
        break;
    }
  }

  // Members are destroyed in reverse order: the journal connection goes before the clock it was
  // opened with and before the folder that holds its file.
  orv::testing::TempFolder folder_{"orv-visit"};
  core::ManualClock clock_;
  std::optional<journal::Connection> journal_;
  Visit visit_;
};

// Adding a row to kTransitions makes this test run it at once. If the new row needs a special
// start, reach() has to learn it, and a new cause or kind of sending needs its own case in cause()
// or expect_sends().
TEST_F(VisitTable, EachRowLeadsFromItsStateToItsStateAndSendsWhatItSays) {
  for (std::size_t i = 0; i < kTransitions.size(); ++i) {
    const Transition& row = kTransitions[i];
    SCOPED_TRACE(std::to_string(i) + ": " + std::string(state_name(row.from)) + " --" +
                 std::string(cause_name(row.cause)) + "--> " + std::string(state_name(row.to)) + " sends " +
                 std::string(sends_name(row.sends)));
    open_journal(i);
    reach(row);
    // An ASSERT in a helper leaves only that helper. Without this the loop would go on with a
    // half-built state and report misleading failures.
    if (HasFatalFailure()) return;
    // The set-up writes events too. Counting them here lets the slice below hold only what the
    // move itself added.
    const std::size_t before = events().size();
    const std::vector<std::string> rounds_before = rounds();
    cause(row);
    EXPECT_EQ(visit_.state(), row.to);
    std::vector<std::string> all = events();
    expect_sends(row.sends, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                 rounds_before);
  }
}

// Tries moves from states for which the table has no such row. Afterwards state, interrupted visit
// and journal have to be as they were.
TEST_F(VisitTable, AMoveTheTableLacksIsRefusedAndTheVisitKept) {
  struct Case {
    const char* what;
    Seen darts;           // how the visit's darts were thrown before
    bool interrupted;     // a visit of an earlier start waits
    Cause cause;
    std::function<bool()> move;  // false: the move reported an error
    std::function<void()> then = nullptr;  // what the visit's values hold after its darts
  };
  // The review's send of the open visit, whose journal write records a local event.
  const auto send_open_visit = [this] {
    // Unlike the callback in cause(), this one does write an event. If a refused rebinding left
    // that row behind, the comparison of events() at the end would show it.
    return visit_
        .rebind(std::string(kRun) + ":1", cloud(),
                [this]() -> core::Status {
                  const journal::Event sent{std::string(journal::kLocalOwner), std::string(journal::kLocalPreviewBoard),
                                            kRun, "sent", 1, std::string(journal::kind::kDartObserved),
                                            Json{{"field", "T20"}}};
                  if (auto recorded = journal::record_event(*journal_, sent); !recorded.ok()) return recorded.error();
                  return {};
                })
        .ok();
  };
  const std::vector<Case> cases = {
      {"goes on without an interrupted visit", Seen::local, false, Cause::goes_on,
       [this] { return visit_.goes_on(*journal_, cloud(), std::nullopt).ok(); }},
      {"ended unseen without an interrupted visit", Seen::fresh, false, Cause::ended_unseen,
       [this] { return visit_.ended_unseen(*journal_, cloud()).ok(); }},
      {"left without an interrupted visit", Seen::held, false, Cause::left,
       [this] { visit_.left(); return true; }},
      {"found interrupted twice", Seen::local, true, Cause::found_interrupted,
       [this] { visit_.found_interrupted(interrupted(false)); return true; }},
      // The send is not written: the review's journal write waits for the visit's row.
      {"the review sends an ended visit", Seen::local, false, Cause::rebound, send_open_visit,
       [this] { visit_.ended = true; }},
  };
  // The order matters: darts are recorded first, then an interrupted visit is put on top, then
  // values are changed directly. Only after that are the state and the journal rows noted for
  // comparison.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    open_journal(1000 + i);
    throw_darts(visit_, c.darts);
    if (c.interrupted) visit_.found_interrupted(interrupted(false));
    if (c.then) c.then();
    const State from = visit_.state();
    // Makes sure the case is still about a missing move. If the table gains such a row, this stops
    // the test instead of letting it claim a refusal.
    for (const Transition& row : kTransitions) ASSERT_FALSE(row.from == from && row.cause == c.cause);
    const std::optional<delivery::CloudState> context = visit_.binding.visit_context;
    const std::vector<std::string> rows = events();
    const bool ok = c.move();
    // Three of the causes report an error. left() and found_interrupted() return nothing to test,
    // so their lambdas give true and only the unchanged state shows the refusal.
    EXPECT_EQ(ok, c.cause != Cause::ended_unseen && c.cause != Cause::goes_on && c.cause != Cause::rebound);
    EXPECT_EQ(visit_.state(), from);
    EXPECT_EQ(visit_.binding.visit_context.has_value(), context.has_value());
    EXPECT_EQ(visit_.interrupted.has_value(), c.interrupted);
    EXPECT_EQ(events(), rows);
  }
}

TEST_F(VisitTable, NoMoveIsListedTwice) {
  std::set<std::tuple<int, int, int, int>> seen;
  for (const Transition& row : kTransitions) {
    // The set refuses an equal tuple, and second is then false. The kind of sending is part of the
    // key, so two rows may share state, cause and target if they send different things.
    EXPECT_TRUE(seen.emplace(int(row.from), int(row.cause), int(row.to), int(row.sends)).second)
        << state_name(row.from) << " " << cause_name(row.cause) << " " << state_name(row.to);
  }
}

// The journal's documentation lists the same rows in the same order.
TEST(VisitTableDocs, TheJournalDocumentListsTheCodesRows) {
  std::ifstream file(std::filesystem::path(ORV_SOURCE_DIR) / "docs/journal.md");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  // Kept in a variable because the regex iterators point into this string while the loop runs.
  const std::string doc = text.str();
  // Four neighbouring cells, each a single word in backticks. Headings and separator lines have no
  // backticks and are passed over, and so is a cell with a space in it, which would then be
  // missing from the list.
  const std::regex line(R"(\| `(\w+)` \| `(\w+)` \| `(\w+)` \| `(\w+)` \|)");
  std::vector<std::string> listed;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), line); it != std::sregex_iterator(); ++it) {
    // Group 0 is the whole match, so the cells start at 1: state, cause, target, what is sent. The
    // loop below joins the code's names in the same order.
    listed.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
  }
  std::vector<std::string> code;
  for (const Transition& row : kTransitions) {
    code.push_back(std::string(state_name(row.from)) + " " + std::string(cause_name(row.cause)) + " " +
                   std::string(state_name(row.to)) + " " + std::string(sends_name(row.sends)));
  }
  // Comparing the lists as a whole catches a missing row, an extra one and a different order.
  EXPECT_EQ(listed, code);
}

}  // namespace
}  // namespace orv::visit
