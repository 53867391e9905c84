// The darts of a turn as the journal knows them, and the one rule that numbers a dart in it, on a
// real journal file.
#include "journal/turn_darts.h"

#include "journal/queries.h"
#include "journal/recording.h"
#include "journal_fixture.h"

namespace orv::journal::testing {
namespace {

const Json kGame = "g-7";

class TurnDartsFile : public JournalFile {
 protected:
  // Dart `id` (run ":" round ":" event) of `turn` numbered `number`, stored with `receipt`
  // (none: on its way); a local dart event before it marks when it was thrown.
  void dart(const std::string& id, const Json& turn, int number, const char* receipt,
            std::uint64_t revision = 1) {
    if (revision == 1) {
      auto local = record_event(journal(), local_event(id, Json{{"field", "S1"}}, id.substr(0, id.find(':'))));
      ASSERT_TRUE(local.ok()) << local.error().full();
    }
    Event e = throw_event(id, revision, kGame, turn, Json{{"dartNumber", number}, {"segment", "S" + std::to_string(number)}});
    if (revision > 1) e.kind = std::string(kind::kCorrection);
    auto stored = record_event(journal(), e);
    ASSERT_TRUE(stored.ok()) << stored.error().full();
    if (receipt) {
      ASSERT_TRUE(journal()
                      .db()
                      .exec("UPDATE events SET receipt='" + std::string(receipt) + "' WHERE dart_id='" + id +
                            "' AND revision=" + std::to_string(revision) + " AND kind LIKE 'orv.%'")
                      .ok());
    }
  }
  TurnDarts turn(const Json& t) {
    auto read = turn_darts(journal(), kOwner, kBoard, kGame, t);
    EXPECT_TRUE(read.ok()) << read.error().full();
    return read.ok() ? *read : TurnDarts{};
  }
  // "<dart> <place> <number>" of each dart of the turn, in the order thrown.
  std::vector<std::string> listed(const TurnDarts& darts) {
    std::vector<std::string> out;
    for (const TurnDart& d : darts.darts) {
      const char* place = d.place == DartPlace::at_game      ? "at_game"
                          : d.place == DartPlace::on_its_way ? "on_its_way"
                          : d.place == DartPlace::given_up   ? "given_up"
                          : d.place == DartPlace::unanswered ? "unanswered"
                                                             : "parked";
      out.push_back(d.dart_id + " " + place + " " + (d.number ? std::to_string(*d.number) : "-"));
    }
    return out;
  }
};

// What counts in a turn: darts at the game, on their way and given up, and held darts the game
// received without answering (it may count them yet); not darts held before they went out,
// superseded, rejected or expired ones, nor a dart whose latest revision went into another turn.
TEST_F(TurnDartsFile, ATurnHoldsTheDartsTheGameHasOrIsToGet) {
  const Json t = Json::array({1, 1, 1, 0});
  dart("r1:1:1", t, 1, "applied");
  dart("r1:1:2", t, 2, "discarded_on_restart");
  dart("r1:1:3", t, 3, nullptr);
  dart("r2:1:1", t, 1, "held_context_changed");
  dart("r3:1:1", t, 1, "rejected");
  dart("r4:1:1", t, 1, "expired");
  dart("r5:1:1", t, 1, "superseded_rebound");
  // Sent again into the next turn: it no longer counts in this one.
  dart("r6:1:1", t, 1, "superseded_rebound");
  {
    Event moved = throw_event("r6:1:1", 2, kGame, Json::array({1, 1, 2, 0}), Json{{"dartNumber", 1}, {"segment", "S1"}});
    ASSERT_TRUE(record_event(journal(), moved).ok());
  }
  // A correction of a dart the game took keeps it at the game, with the number it took.
  dart("r7:1:1", t, 1, "applied");
  dart("r7:1:1", t, 1, "discarded_on_restart", 2);
  dart("r8:1:1", t, 1, "held_context_changed");
  ASSERT_TRUE(journal().db().exec("UPDATE delivery_times SET attempts=4 WHERE event_id=(SELECT rowid FROM events "
                                  "WHERE dart_id='r8:1:1' AND kind='orv.throw')").ok());
  EXPECT_EQ(listed(turn(t)), (std::vector<std::string>{"r1:1:1 at_game 1", "r1:1:2 given_up 2", "r1:1:3 on_its_way 3",
                                                       "r7:1:1 at_game 1", "r8:1:1 unanswered 1"}));
  // The turn belongs to that dart's visit, and a new dart never takes its number.
  EXPECT_TRUE(turn(t).holds_other_visit("r9:1"));
  EXPECT_EQ(listed(turn(Json::array({1, 1, 2, 0}))), std::vector<std::string>{"r6:1:1 on_its_way 1"});
}

// The one rule: a dart comes after the darts of other visits thrown before it, after the darts the
// game holds that the station does not know of, at its place in its own round, and never takes a
// number a dart at the game or on its way carries.
TEST_F(TurnDartsFile, OneRuleNumbersADartInItsTurn) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, int, const char*>> darts;  // id, number, receipt
    std::string dart;                                               // the dart numbered
    std::uint64_t number_in_round;
    std::uint64_t game_holds;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {"the first dart of an empty turn", {}, "v:1:1", 1, 0, 1},
      {"a visit going on after a restart counts the given-up dart",
       {{"a:1:1", 1, "applied"}, {"a:1:2", 2, "discarded_on_restart"}},
       "b:1:1",
       1,
       0,
       3},
      {"a given-up dart keeps its place between darts the game took",
       {{"a:1:1", 1, "applied"}, {"a:1:2", 2, "discarded_on_restart"}, {"a:1:3", 3, "applied"}},
       "a:1:2",
       2,
       2,
       2},
      {"darts the game holds that the station does not know come first",
       {{"a:1:1", 1, "applied"}},
       "b:1:1",
       1,
       3,
       4},
      {"a number another visit's dart at the game took is not given twice",
       {{"a:1:1", 1, "applied"}, {"a:1:2", 2, "discarded_on_restart"}, {"c:1:1", 2, "applied"}},
       "a:1:2",
       2,
       2,
       3},
      {"held darts leave their numbers free",
       {{"a:1:1", 1, "held_context_changed"}, {"a:1:2", 2, "held_context_changed"}},
       "b:1:1",
       1,
       0,
       1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Json t = Json::array({2, 1, static_cast<int>(i) + 1, 0});
    for (const auto& [id, number, receipt] : c.darts) {
      dart(std::to_string(i) + id, t, number, receipt);
    }
    const TurnDarts darts = turn(t);
    EXPECT_EQ(number_in_turn(darts, std::to_string(i) + c.dart, c.number_in_round, c.game_holds), c.want);
  }
}

// Whether a turn belongs to another visit: a dart of another round in it, or another visit's
// takeout that ended it; the rounds a visit continues are its own.
TEST_F(TurnDartsFile, ATurnBelongsToTheVisitWhoseDartsOrTakeoutItHolds) {
  const Json t = Json::array({3, 1, 1, 0});
  EXPECT_FALSE(turn(t).holds_other_visit("r2:1"));
  dart("r1:1:1", t, 1, "discarded_on_restart");
  EXPECT_TRUE(turn(t).holds_other_visit("r2:1"));
  EXPECT_FALSE(turn(t).holds_other_visit("r1:1"));
  EXPECT_FALSE(turn(t).holds_other_visit("r2:1", {"r1:1"}));

  const Json ended = Json::array({3, 1, 2, 0});
  ASSERT_TRUE(record_event(journal(), finished_takeout("takeout:deferred:r3:1", kGame, ended)).ok());
  EXPECT_TRUE(turn(ended).holds_other_visit("r4:1"));
  EXPECT_FALSE(turn(ended).holds_other_visit("r3:1"));
  for (const char* receipt : {"applied", "held_context_changed", "discarded_on_restart"}) {
    ASSERT_TRUE(journal()
                    .db()
                    .exec(std::string("UPDATE events SET receipt='") + receipt + "' WHERE dart_id LIKE 'takeout:%'")
                    .ok());
    // Taken, it ends the turn; held, the game never got it; given up, it is decided later.
    EXPECT_EQ(turn(ended).holds_other_visit("r4:1"), std::string(receipt) == "applied") << receipt;
  }
}

// A parked round that continues a visit of the turn is the turn's too: its darts are listed,
// parked, after the darts thrown before them; its mark survives the round's next darts.
TEST_F(TurnDartsFile, AParkedRoundThatGoesOnWithAVisitOfTheTurnIsListedInIt) {
  const Json t = Json::array({4, 1, 1, 0});
  dart("r1:1:1", t, 1, "applied");
  DeferredRound round;
  round.key = "r2:1";
  round.owner = std::string(kOwner);
  round.board = std::string(kBoard);
  round.game = kGame;
  round.run = "r2";
  round.round = 1;
  round.state = Json{{"entries", Json::array({Json{{"event", 1}, {"round", 1}, {"field", {{"selected_field", "T5"}}}}})}};
  round.finish_id = "takeout:deferred:r2:1";
  RecordRequest request;
  request.events.push_back(local_event("r2:1:1", Json{{"field", "T5"}}, "r2"));
  request.round = round;
  ASSERT_TRUE(record(journal(), request).ok());
  EXPECT_EQ(listed(turn(t)), std::vector<std::string>{"r1:1:1 at_game 1"});
  ASSERT_TRUE(mark_round_continues(journal(), "r2:1", {"r1:1"}).ok());
  // The round takes its next dart: the mark stays.
  round.state["entries"].push_back(Json{{"event", 2}, {"round", 1}, {"field", {{"selected_field", "S1"}}}});
  request.events = {local_event("r2:1:2", Json{{"field", "S1"}}, "r2")};
  request.round = round;
  ASSERT_TRUE(record(journal(), request).ok());
  EXPECT_EQ(listed(turn(t)), (std::vector<std::string>{"r1:1:1 at_game 1", "r2:1:1 parked -", "r2:1:2 parked -"}));
  auto first = first_waiting_round(journal(), kOwner, kBoard);
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ(continued_rounds(**first), std::set<std::string>{"r1:1"});
  EXPECT_FALSE(turn(t).holds_other_visit("r2:1", continued_rounds(**first)));
}

}  // namespace
}  // namespace orv::journal::testing
