#!/usr/bin/env python3
"""The fault runs' checks on made-up game records and journals: turns that hold two visits (also
where the fields repeat), a visit split over turns, darts numbered otherwise than thrown, a visit
that goes on after a start, and darts that are neither at the game nor shown in the window."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fault_runs  # noqa: E402

RUN_A, RUN_B = "11-100-1", "11-100-2"
FIELDS = ["T20", "T20", "T20"]


def throw(dart, number, turn, field="T20"):
    """A record line: the game applied `dart` as dart `number` of `turn`; its turn stays."""
    return {"envelope": {"kind": "orv.throw", "turnId": turn,
                         "data": {"engineId": dart, "dartNumber": number, "segment": field}},
            "ack": "applied", "turn": turn}


def takeout(visit, turn):
    """The finished takeout of `visit`, applied: the game's turn moves on."""
    after = turn[:2] + [turn[2] + 1, turn[3]]
    return {"envelope": {"kind": "orv.takeout", "turnId": turn,
                         "data": {"event": "finished", "takeoutId": "takeout:" + visit}},
            "ack": "applied", "turn": after}


T1, T2 = [1, 1, 1, 0], [1, 1, 2, 0]


def seen_in_order(*darts):
    return {dart: row for row, dart in enumerate(darts, 1)}


class TurnFaults(unittest.TestCase):
    def test_turns_against_the_stations_rounds(self):
        a1, a2, a3 = (f"{RUN_A}:1:{i}" for i in (1, 2, 3))
        b1, b2, b3 = (f"{RUN_A}:2:{i}" for i in (4, 5, 6))
        c1, c2 = (f"{RUN_B}:1:{i}" for i in (1, 2))
        continues = {RUN_B: {"how": "continues", "darts": 1}}
        pulled = {RUN_B: {"how": "pulled", "darts": 1}}
        cases = [
            ("two visits, each in its turn",
             [throw(a1, 1, T1), throw(a2, 2, T1), throw(a3, 3, T1), takeout(f"{RUN_A}:1", T1),
              throw(b1, 1, T2), throw(b2, 2, T2)], seen_in_order(a1, a2, a3, b1, b2), {}, []),
            # The fields repeat: only the station's rounds tell the two visits apart.
            ("a visit glued onto the one before",
             [throw(a1, 1, T1), throw(b1, 2, T1), throw(b2, 3, T1)], seen_in_order(a1, b1, b2), {},
             ["holds darts of two visits"]),
            ("a visit split over two turns",
             [throw(a1, 1, T1), throw(a2, 2, T1), takeout(f"{RUN_A}:1", T1), throw(a3, 1, T2)],
             seen_in_order(a1, a2, a3), {}, ["went into the turns"]),
            ("darts numbered otherwise than thrown",
             [throw(a2, 1, T1), throw(a1, 2, T1)], seen_in_order(a1, a2), {}, ["other than as thrown"]),
            ("a number twice", [throw(a1, 1, T1), throw(a2, 1, T1)], seen_in_order(a1, a2), {},
             ["numbered [1, 1]"]),
            # Dart 2 lost on its way, sent again after dart 3 went through: its number keeps its place.
            ("a lost dart sent again after the next one, at its number",
             [throw(a1, 1, T1), throw(a3, 3, T1), throw(a2, 2, T1)], seen_in_order(a1, a2, a3), {}, []),
            ("a lost dart sent again after the next one, numbered after it",
             [throw(a1, 1, T1), throw(a3, 3, T1), throw(a2, 3, T1)], seen_in_order(a1, a2, a3), {},
             ["numbered [1, 3, 3]"]),
            ("a visit that went on after a start with its dart in the board",
             [throw(a1, 1, T1), throw(c1, 2, T1), throw(c2, 3, T1)], seen_in_order(a1, c1, c2), continues, []),
            ("the next run's visit numbered on after its darts were pulled",
             [throw(a1, 1, T1), throw(c1, 2, T1), throw(c2, 3, T1)], seen_in_order(a1, c1, c2), pulled,
             ["holds darts of two visits"]),
            ("a visit that went on in the board, given a turn of its own",
             [throw(a1, 1, T1), takeout(f"{RUN_A}:1", T1), throw(c1, 1, T2), throw(c2, 2, T2)],
             seen_in_order(a1, c1, c2), continues, ["the visit went on with 1 darts in the board"]),
            ("a turn ended twice",
             [throw(a1, 1, T1), dict(takeout(f"{RUN_A}:1", T1), turn=T1), takeout(f"{RUN_A}:1", T1)],
             seen_in_order(a1), {}, ["was ended 2 times"]),
        ]
        for name, record, seen, opened, expected in cases:
            with self.subTest(name):
                faults = fault_runs.turn_faults(record, seen, opened, FIELDS)
                if not expected:
                    self.assertEqual(faults, [])
                for text in expected:
                    self.assertTrue(any(text in f for f in faults), json.dumps(faults))

    def test_the_start_each_run_ran_after(self):
        class Run:
            starts = [{"how": "empty", "darts": 0, "mark": 0}, {"how": "continues", "darts": 2, "mark": 7}]
        seen = {f"{RUN_A}:1:1": 1, f"{RUN_A}:1:2": 3, f"{RUN_B}:1:1": 9}
        opened = fault_runs.runs_opened(Run, seen)
        self.assertEqual(opened[RUN_A]["how"], "empty")
        self.assertEqual(opened[RUN_B]["how"], "continues")
        self.assertEqual(opened[RUN_B]["darts"], 2)


class DartFaults(unittest.TestCase):
    def test_every_recognised_dart_is_at_the_game_or_in_the_window(self):
        at_game = f"{RUN_A}:1:1"
        given_up = f"{RUN_A}:1:2"
        parked = f"{RUN_A}:2:3"
        held = f"{RUN_A}:3:4"
        seen = seen_in_order(at_game, given_up, parked, held)
        darts = {at_game: {"taken": True, "receipts": ["applied"]},
                 given_up: {"taken": False, "receipts": ["discarded_on_restart"]},
                 held: {"taken": False, "receipts": ["held_context_changed"]}}
        rounds = {f"{RUN_A}:2": "discarded_on_restart"}
        cases = [
            ("nothing named", set(), set(), False, [given_up, parked, held], 0),
            ("the held visit in the review", {f"{RUN_A}:3"}, set(), False, [given_up, parked], 1),
            ("a parked round shown", {f"{RUN_A}:2", f"{RUN_A}:3"}, set(), False, [given_up], 2),
            ("a damaged journal", set(), set(), True, [], 3),
        ]
        for name, named, released, damaged, missing, notes_n in cases:
            with self.subTest(name):
                faults, notes = fault_runs.dart_faults(seen, darts, rounds, named, released, damaged)
                self.assertEqual(len(faults), len(missing), faults)
                for dart, fault in zip(missing, faults):
                    self.assertIn(dart, fault)
                    self.assertIn("neither at the game nor shown in the window", fault)
                self.assertEqual(len(notes), notes_n, notes)
        faults, _ = fault_runs.dart_faults(seen, darts, rounds, set(), {f"{RUN_A}:1"}, False)
        self.assertIn("released", faults[0])
        self.assertIn("its round discarded_on_restart", faults[1])


class Clips(unittest.TestCase):
    TRUTH = {"fps": 30.0, "frames": 100,
             "darts": [{"lands": 10, "leaves": 80}, {"lands": 20, "leaves": 82}, {"lands": 30, "leaves": 84}],
             "events": [{"kind": "hand_in", "frame": 70}, {"kind": "hand_out", "frame": 90}]}

    def test_scenes_keep_each_visit_whole(self):
        one = dict(self.TRUTH, darts=self.TRUTH["darts"][:1])
        truths = {"round": self.TRUTH, "first-1": one}
        order, pulled_at = fault_runs.scene_order(truths, 1, "throws", 1.0)
        self.assertIsNone(pulled_at)
        self.assertTrue(all(clip == "round" and 11 <= f < 19 for clip, f in order[:30]))
        self.assertEqual(order[-1], ("round", 19))  # runs on into the hold with dart 1 in
        order, pulled_at = fault_runs.scene_order(truths, 1, "pulled", 1.0)
        hold = next(i for i, (clip, _) in enumerate(order) if clip == "first-1")
        self.assertEqual(order[hold], ("first-1", 20))
        self.assertEqual(order[pulled_at], ("first-1", 90))
        self.assertEqual(order[-1], ("round", 19))
        # The player waits 2 s at least after dart 2, with darts 1 and 2 in the board.
        paused = fault_runs.paused_order(truths, 2, 2.0)
        self.assertEqual(paused[:30], [("round", f) for f in range(30)])
        self.assertEqual(paused[-70:], [("round", f) for f in range(30, 100)])
        pause = paused[30:-70]
        self.assertGreaterEqual(len(pause), 60)
        self.assertTrue(all(clip == "round" and 20 < f < 30 for clip, f in pause))


if __name__ == "__main__":
    unittest.main()
