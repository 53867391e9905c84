#!/usr/bin/env python3
"""The fault runs' checks on made-up game records and journals: for every rule the checks hold a
small case that this rule alone finds, beside cases that hold; and each rule taken out of the
checks in turn (every statement that adds a fault) fails these cases. Also the clips' scenes, and
scripts/fault-runs answering its options before it installs or builds anything."""

import ast
import io
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import re
import tempfile
import types
import unittest
import unittest.mock
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import checks  # noqa: E402
import clips  # noqa: E402
import game_cases  # noqa: E402
import processes  # noqa: E402
import runs  # noqa: E402
import stored_cases  # noqa: E402

RUN_A, RUN_B = "11-100-1", "11-100-2"
# The clip's fields of darts 1..n; a fourth, so that only the count of darts finds a turn of four.
FIELDS = ["T20", "T20", "T20", "T20"]
T1, T2 = [1, 1, 1, 0], [1, 1, 2, 0]


def throw(dart, number, turn, field="T20", named=None, kind="orv.throw", ack="applied"):
    """A record line: the game answered `dart` as dart `number` of `turn` (the envelope names
    `named`, `turn` unless given); the game's turn stays."""
    return {"envelope": {"kind": kind, "turnId": named or turn, "transportId": f"{kind}:{dart}:{number}:{field}",
                         "data": {"engineId": dart, "dartNumber": number, "segment": field}},
            "ack": ack, "turn": turn, "problems": []}


def correction(dart, number, turn, field="T20", named=None):
    return throw(dart, number, turn, field, named, kind="orv.throw.correction")


def takeout(visit, turn, named=None):
    """The finished takeout of `visit`, applied: the game's turn moves on."""
    after = turn[:2] + [turn[2] + 1, turn[3]]
    return {"envelope": {"kind": "orv.takeout", "turnId": named or turn, "transportId": f"takeout:{visit}",
                         "data": {"event": "finished", "takeoutId": "takeout:" + visit}},
            "ack": "applied", "turn": after, "problems": []}


def seen_in_order(*darts):
    return {dart: row for row, dart in enumerate(darts, 1)}


def darts_of(run, round_, *events):
    return [f"{run}:{round_}:{e}" for e in events]


class TurnFaults(unittest.TestCase):
    def test_each_rule_finds_its_own_case(self):
        a1, a2, a3, a4 = darts_of(RUN_A, 1, 1, 2, 3, 4)
        b1, b2 = darts_of(RUN_A, 2, 4, 5)
        c1, c2 = darts_of(RUN_B, 1, 1, 2)
        continues = {RUN_B: {"how": "continues", "darts": 1}}
        pulled = {RUN_B: {"how": "pulled", "darts": 1}}
        visit_a = f"{RUN_A}:1"
        # name, record, the order the station saw its darts, how the cameras opened, the fault
        # (none: the game holds what it should; a list: each of those)
        cases = [
            ("two visits, each in its turn",
             [throw(a1, 1, T1), throw(a2, 2, T1), throw(a3, 3, T1), takeout(visit_a, T1),
              throw(b1, 1, T2), throw(b2, 2, T2)], seen_in_order(a1, a2, a3, b1, b2), {}, None),
            # Dart 2 lost on its way, sent again after dart 3 went through: its number keeps its place.
            ("a lost dart sent again after the next one, at its number",
             [throw(a1, 1, T1), throw(a3, 3, T1), throw(a2, 2, T1)], seen_in_order(a1, a2, a3), {}, None),
            ("a visit that went on after a start with its dart in the board",
             [throw(a1, 1, T1), throw(c1, 2, T1), throw(c2, 3, T1)], seen_in_order(a1, c1, c2), continues, None),
            ("a correction the game took puts the visit's field back",
             [throw(a1, 1, T1, "S5"), throw(a2, 2, T1), correction(a1, 1, T1)], seen_in_order(a1, a2), {}, None),
            ("a correction after the visit's takeout, into its dart's turn",
             [throw(a1, 1, T1, "S5"), takeout(visit_a, T1), correction(a1, 1, T2, named=T1)], seen_in_order(a1), {},
             None),
            ("a throw into another turn than it names",
             [throw(a1, 1, T1, named=T2)], seen_in_order(a1), {}, "a throw of turn [1, 1, 2, 0] went into"),
            ("a takeout of another turn ends the game's turn",
             [throw(a1, 1, T1), takeout(visit_a, T1, named=T2)], seen_in_order(a1), {},
             "of turn [1, 1, 2, 0] ended the game's turn [1, 1, 1, 0]"),
            ("the pull of darts left in at a start ends their turn",
             [throw(a1, 1, T1), takeout(f"{RUN_B}:1", T1)], seen_in_order(a1), pulled, None),
            ("a takeout ends another visit's turn",
             [throw(a1, 1, T1), takeout(f"{RUN_A}:2", T1)], seen_in_order(a1), {},
             f"ended turn [1, 1, 1, 0], which holds the darts of ['{visit_a}']"),
            ("a number twice", [throw(a1, 1, T1), throw(a2, 1, T1)], seen_in_order(a1, a2), {}, "numbered [1, 1]"),
            ("a lost dart sent again after the next one, numbered after it",
             [throw(a1, 1, T1), throw(a3, 3, T1), throw(a2, 3, T1)], seen_in_order(a1, a2, a3), {},
             ["numbered [1, 3, 3]", "other than as thrown"]),
            ("four darts in a turn",
             [throw(d, n, T1) for n, d in enumerate((a1, a2, a3, a4), 1)], seen_in_order(a1, a2, a3, a4), {},
             "holds 4 darts"),
            ("darts numbered otherwise than thrown",
             [throw(a2, 1, T1), throw(a1, 2, T1)], seen_in_order(a1, a2), {}, "other than as thrown"),
            # The fields repeat: only the station's rounds tell the two visits apart.
            ("a visit glued onto the one before",
             [throw(a1, 1, T1), throw(b1, 2, T1), throw(b2, 3, T1)], seen_in_order(a1, b1, b2), {},
             "holds darts of two visits"),
            ("the next run's visit numbered on after its darts were pulled",
             [throw(a1, 1, T1), throw(c1, 2, T1), throw(c2, 3, T1)], seen_in_order(a1, c1, c2), pulled,
             "holds darts of two visits"),
            ("a field the visit did not throw", [throw(a1, 1, T1, "S5")], seen_in_order(a1), {},
             "holds ['S5'], not one visit's ['T20']"),
            ("a correction the game never took", [throw(a1, 1, T1, "S5"), throw(a2, 2, T1)], seen_in_order(a1, a2),
             {}, "holds ['S5', 'T20']"),
            ("a visit split over two turns",
             [throw(a1, 1, T1), throw(a2, 2, T1), takeout(visit_a, T1), throw(a3, 1, T2)],
             seen_in_order(a1, a2, a3), {}, "went into the turns"),
            ("a visit that went on in the board, given a turn of its own",
             [throw(a1, 1, T1), takeout(visit_a, T1), throw(c1, 1, T2), throw(c2, 2, T2)],
             seen_in_order(a1, c1, c2), continues, "the visit went on with 1 darts in the board"),
            ("a turn ended twice",
             [throw(a1, 1, T1), dict(takeout(visit_a, T1), turn=T1), takeout(visit_a, T1)],
             seen_in_order(a1), {}, "was ended 2 times"),
            ("a correction of a dart the game does not hold", [correction(a1, 1, T1)], seen_in_order(a1), {},
             f"a correction of dart {a1}, which it does not hold"),
            # The game answered dart 2 late, after the visit's takeout: it holds it in the turn it names.
            ("a dart answered late, in the turn it names",
             [throw(a1, 1, T1), throw(a3, 3, T1), takeout(visit_a, T1), dict(throw(a2, 2, T2, named=T1), late=True)],
             seen_in_order(a1, a2, a3), {}, None),
            ("a takeout answered late ends the turn it names",
             [throw(a1, 1, T1), {"envelope": {"kind": "game.turn"}, "ack": "applied", "turn": T2, "problems": []},
              dict(takeout(visit_a, T1), turn=T2, late=True)], seen_in_order(a1), {}, None),
            ("a correction that names another turn than its dart's",
             [throw(a1, 1, T1), takeout(visit_a, T1), correction(a1, 1, T2)], seen_in_order(a1), {},
             f"a correction of dart {a1} names turn [1, 1, 2, 0], its dart is in turn [1, 1, 1, 0]"),
        ]
        for name, record, seen, opened, expected in cases:
            with self.subTest(name):
                faults, notes = checks.turn_faults(record, seen, opened, FIELDS)
                expected = [] if expected is None else [expected] if isinstance(expected, str) else expected
                self.assertEqual(len(faults), len(expected), json.dumps(faults))
                for text, fault in zip(expected, faults):
                    self.assertIn(text, fault)
                self.assertEqual(notes, [])

    def test_darts_the_user_sent_and_darts_the_station_corrected(self):
        a1, a2, a3 = darts_of(RUN_A, 1, 1, 2, 3)
        b1 = f"{RUN_A}:2:4"
        c1, c2 = darts_of(RUN_B, 1, 1, 2)
        visit_a = f"{RUN_A}:1"
        fields = ["S6", "S13", "S11"]
        seen = seen_in_order(a1, a2, a3, b1)
        # Dart 1 at the game and its visit ended; dart 2 held for the review, then sent by the user.
        held_then_sent = [throw(a1, 1, T1, "S6"), takeout(visit_a, T1), throw(a2, 1, T2, "S13"), takeout(visit_a, T2)]
        t3 = [1, 1, 3, 0]
        # name, record, the user's darts, the corrected fields, how the cameras opened, the faults, the notes
        cases = [
            ("the user's send of a held dart into a turn of its own", held_then_sent, {a2}, {}, {}, [],
             [f"round {visit_a} that the user sent with \"Trotzdem senden\" went into turn [1, 1, 2, 0] of their own"]),
            ("the same dart sent so by the station itself", held_then_sent, set(), {}, {},
             ["turn [1, 1, 2, 0] holds ['S13'], not one visit's ['S6']", "went into the turns"], []),
            ("the user's dart with the visit's first field",
             [throw(a1, 1, T1, "S6"), takeout(visit_a, T1), throw(a2, 1, T2, "S6")], {a2}, {}, {},
             ["turn [1, 1, 2, 0] holds ['S6'], not one visit's ['S13']"], ["went into turn [1, 1, 2, 0]"]),
            ("the user's dart numbered on from the visit's",
             [throw(a1, 1, T1, "S6"), takeout(visit_a, T1), throw(a2, 2, T2, "S13")], {a2}, {}, {},
             ["turn [1, 1, 2, 0] holds darts numbered [2]"], ["went into turn [1, 1, 2, 0]"]),
            ("the station's next visit in the user's turn",
             [throw(a1, 1, T1, "S6"), takeout(visit_a, T1), throw(a2, 1, T2, "S13"), throw(b1, 2, T2, "S13")], {a2},
             {}, {}, ["holds darts of two visits",
                      "turn [1, 1, 2, 0] holds ['S13', 'S13'], not one visit's ['S6', 'S13']",
                      f"the station's round {visit_a} went into the turns"], []),
            ("the user's darts of one visit in two turns",
             [throw(a1, 1, T1, "S6"), takeout(visit_a, T1), throw(a2, 1, T2, "S13"), takeout(visit_a, T2),
              throw(a3, 1, t3, "S11")], {a2, a3}, {}, {}, [f"the station's round {visit_a} went into the turns"], []),
            ("a whole visit the user sent", [throw(a1, 1, T1, "S6"), throw(a2, 2, T1, "S13")], {a1, a2}, {}, {}, [],
             []),
            # The cameras opened on dart 1 of the visit, and the run's first dart was held and sent by the user.
            ("the user's dart of a visit that went on in the board",
             [throw(a1, 1, T1, "S6"), takeout(visit_a, T1), throw(c1, 1, T2, "S13")], {c1}, {},
             {RUN_B: {"how": "continues", "darts": 1}}, [], []),
            # Dart 2 the game never took: held and named in the window, or sent by the user into a
            # turn of its own. Its number stays free in the visit's turn.
            ("a dart the game lacks keeps its number free",
             [throw(a1, 1, T1, "S6"), throw(a3, 3, T1, "S11")], set(), {}, {}, [], []),
            ("the user's send of the visit's middle dart into a turn of its own",
             [throw(a1, 1, T1, "S6"), throw(a3, 3, T1, "S11"), takeout(visit_a, T1), throw(a2, 1, T2, "S13")],
             {a2}, {}, {}, [], [f"round {visit_a} that the user sent with \"Trotzdem senden\" went into turn"]),
            ("the next dart numbered into the place of a dart the game lacks",
             [throw(a1, 1, T1, "S6"), throw(a3, 2, T1, "S11")], set(), {}, {},
             ["holds ['S6', 'S11'], not one visit's ['S6', 'S13']"], []),
            ("the user's own turn numbers from 1, whatever the game lacks",
             [throw(a2, 2, T1, "S13")], {a2}, {}, {}, ["turn [1, 1, 1, 0] holds darts numbered [2]"], []),
            ("a free number that no dart the game lacks had",
             [throw(a1, 1, T1, "S6"), throw(a2, 3, T1, "S13")], set(), {}, {},
             ["turn [1, 1, 1, 0] holds darts numbered [1, 3]"], []),
            ("a corrected dart with its newest field",
             [throw(a1, 1, T1, "S6"), correction(a1, 1, T1, "S13")], set(), {a1: "S13"}, {}, [], []),
            ("a corrected dart the game keeps at its old field", [throw(a1, 1, T1, "S6")], set(), {a1: "S13"}, {},
             ["turn [1, 1, 1, 0] holds ['S6'], not one visit's ['S13']"], []),
            ("a dart corrected without the station's word", [throw(a1, 1, T1, "S6"), correction(a1, 1, T1, "S13")],
             set(), {}, {}, ["turn [1, 1, 1, 0] holds ['S13'], not one visit's ['S6']"], []),
        ]
        for name, record, users, revised, opened, expected, noted in cases:
            with self.subTest(name):
                order = dict(seen, **seen_in_order(a1, c1, c2)) if opened else seen
                faults, notes = checks.turn_faults(record, order, opened, fields, users, revised)
                self.assertEqual(len(faults), len(expected), json.dumps(faults))
                for text, fault in zip(expected, faults):
                    self.assertIn(text, fault)
                self.assertEqual(len(notes), len(noted), notes)
                for text, note in zip(noted, notes):
                    self.assertIn(text, note)

    def test_a_darts_place_in_its_visit(self):
        a1, a2 = darts_of(RUN_A, 1, 1, 2)
        b4 = f"{RUN_A}:2:4"
        c1, c2 = darts_of(RUN_B, 1, 1, 2)
        d3 = f"{RUN_B}:2:3"
        seen = seen_in_order(a1, a2, b4, c1, c2, d3)
        opened = {RUN_B: {"how": "continues", "darts": 1}}
        places = {dart: checks.place_in_visit(dart, seen, opened) for dart in seen}
        self.assertEqual(places, {a1: 0, a2: 1, b4: 0, c1: 1, c2: 2, d3: 0})

    def test_the_darts_the_user_sent(self):
        a1, a2 = darts_of(RUN_A, 1, 1, 2)
        b4, b5 = darts_of(RUN_A, 2, 4, 5)
        record = [dict(throw(a1, 1, T1), at_ms=100), dict(throw(a2, 1, T1, ack=""), at_ms=200),
                  dict(throw(a2, 1, T2), at_ms=900), dict(throw(b4, 1, T2), at_ms=950),
                  dict(throw(b5, 2, T2), at_ms=400)]
        released = {f"{RUN_A}:1": 500, f"@deferred:{RUN_A}:2": 500}
        # a1 went before the send; a2 was answered only after it; b5 of the parked round before it.
        self.assertEqual(checks.users_darts(record, released), {a2, b4})
        self.assertEqual(checks.users_darts(record, {}), set())

    def test_the_fields_the_station_corrected(self):
        a1, a2 = darts_of(RUN_A, 1, 1, 2)
        rows = [dict(row(a1, "applied", "t1"), field="S6"), dict(row(a2, "applied", "t2"), field="S13"),
                dict(row(a1, "discarded_on_restart", "t3", "orv.throw.correction", 2), field="S13"),
                dict(row(a1, "applied", "t4", "orv.throw.correction", 3), field="S11")]
        self.assertEqual(checks.revised_fields(rows), {a1: "S11"})

    def test_the_start_each_run_ran_after(self):
        class Run:
            starts = [{"how": "empty", "darts": 0, "mark": 0}, {"how": "continues", "darts": 2, "mark": 7}]
        seen = {f"{RUN_A}:1:1": 1, f"{RUN_A}:1:2": 3, f"{RUN_B}:1:1": 9}
        opened = checks.runs_opened(Run, seen)
        self.assertEqual(opened[RUN_A]["how"], "empty")
        self.assertEqual(opened[RUN_B]["how"], "continues")
        self.assertEqual(opened[RUN_B]["darts"], 2)


def revision(number, receipt, taken, field="T20", dart_number=1, kind=None):
    return {"kind": kind or ("orv.throw" if number == 1 else "orv.throw.correction"), "revision": number,
            "receipt": receipt, "taken": taken, "field": field, "number": dart_number}


class DartFaults(unittest.TestCase):
    D1, D2, D3 = darts_of(RUN_A, 1, 1, 2, 3)
    E4, E5, E6 = darts_of(RUN_A, 2, 4, 5, 6)
    VISIT = f"{RUN_A}:1"
    PARKED = f"{RUN_A}:2"

    def faults(self, revisions, rows=None, notice=False, parked=None, released=(), damaged=False, seen=None,
               game=None):
        seen = seen or seen_in_order(self.D1, self.D2, self.D3)
        if game is None:
            game = {d: {"field": r[0]["field"], "number": r[0]["number"]}
                    for d, r in revisions.items() if r[0]["taken"]}
        return checks.dart_faults(seen, revisions, game, parked or {}, {"rows": rows or {}, "notice": notice},
                                      set(released), damaged)

    def test_each_dart_is_at_the_game_or_named_by_itself(self):
        d1, d2, d3 = self.D1, self.D2, self.D3
        at_game = [revision(1, "applied", True)]
        given_up = [revision(1, "discarded_on_restart", False)]
        held = [revision(1, "held_context_changed", False)]
        # name, the darts' revisions, the review rows, the darts at fault, how many are named
        cases = [
            ("all at the game", {d1: at_game, d2: at_game, d3: at_game}, {}, [], 0),
            ("a dart given up, named nowhere", {d1: at_game, d2: given_up, d3: at_game}, {}, [d2], 0),
            ("a dart given up beside one held in the same visit's row",
             {d1: at_game, d2: held, d3: given_up}, {self.VISIT: 3}, [d3], 1),
            ("two held darts, both in the visit's row", {d1: at_game, d2: held, d3: held}, {self.VISIT: 2}, [], 2),
            ("two held darts, the visit's row counts one", {d1: at_game, d2: held, d3: held}, {self.VISIT: 1},
             [d2, d3], 0),
            ("a dart still on its way at the end, in no row", {d1: at_game, d2: [revision(1, None, False)],
                                                              d3: at_game}, {}, [d2], 0),
            ("a dart given up and sent again, taken", {d1: at_game, d2: [revision(1, "superseded_rebound", False),
                                                                       revision(2, "applied", True, kind="orv.throw")],
                                                       d3: at_game}, {}, [], 0),
            ("a held dart of another visit's row", {d1: at_game, d2: held, d3: at_game}, {f"{RUN_A}:9": 3}, [d2], 0),
        ]
        for name, revisions, rows, missing, named in cases:
            with self.subTest(name):
                faults, notes = self.faults(revisions, rows)
                self.assertEqual(len(faults), len(missing), faults)
                for dart, fault in zip(missing, faults):
                    self.assertIn(f"dart {dart} was recognised but is neither at the game nor shown", fault)
                self.assertEqual(len(notes), named, notes)
        faults, _ = self.faults({d1: at_game, d2: held, d3: held}, {self.VISIT: 1})
        self.assertIn("the review counts 1 darts of its visit, 2 are not at the game", faults[0])
        faults, _ = self.faults({d1: at_game, d2: given_up, d3: at_game}, released={self.VISIT})
        self.assertIn("(throw 1 discarded_on_restart) (released with \"Trotzdem senden\")", faults[0])
        faults, notes = self.faults({d1: at_game, d2: given_up, d3: at_game}, damaged=True)
        self.assertEqual((faults, len(notes)), ([], 1))

    def test_a_parked_dart_is_named_by_its_own_round(self):
        e4, e5, e6 = self.E4, self.E5, self.E6
        seen = seen_in_order(e4, e5, e6)
        waiting = {self.PARKED: {"status": "waiting", "darts": {e4, e5, e6}}}
        held = {self.PARKED: {"status": "held_game_changed", "darts": {e4, e5, e6}}}
        given_up = {self.PARKED: {"status": "discarded_on_restart", "darts": {e4, e5, e6}}}
        short = {self.PARKED: {"status": "waiting", "darts": {e4, e5}}}
        deferred = "@deferred:" + self.PARKED
        # name, parked rounds, the notice shown, review rows, the darts at fault
        cases = [
            ("waiting under the notice", waiting, True, {}, []),
            ("waiting, the notice not shown", waiting, False, {}, [e4, e5, e6]),
            ("a dart its round does not hold", short, True, {}, [e6]),
            ("held with a row of its own", held, False, {deferred: 3}, []),
            ("held, its row counts two", held, False, {deferred: 2}, [e4, e5, e6]),
            ("held without a row", held, True, {}, [e4, e5, e6]),
            ("given up at a restart", given_up, True, {deferred: 3}, [e4, e5, e6]),
        ]
        for name, parked, notice, rows, missing in cases:
            with self.subTest(name):
                faults, notes = self.faults({}, rows, notice, parked, seen=seen)
                self.assertEqual(len(faults), len(missing), faults)
                for dart, fault in zip(missing, faults):
                    self.assertIn(f"dart {dart} was recognised", fault)
                    self.assertIn("never a throw, its round", fault)
                self.assertEqual(len(notes), 3 - len(missing))

    def test_a_correction_is_at_the_game_or_named(self):
        d1 = self.D1
        seen = seen_in_order(d1)
        thrown = revision(1, "applied", True, "S5")
        old = {d1: {"field": "S5", "number": 1}}
        # name, the dart's revisions, what the game holds, review rows, a fault
        cases = [
            ("taken", [thrown, revision(2, "applied", True)], {d1: {"field": "T20", "number": 1}}, {}, False),
            ("given up at a kill, the game keeps the old field", [thrown, revision(2, "discarded_on_restart", False)],
             old, {}, True),
            ("never answered", [thrown, revision(2, None, False)], old, {}, True),
            ("held for the review with its visit's row", [thrown, revision(2, "held_context_changed", False)], old,
             {self.VISIT: 1}, False),
            ("given up, the game holds the same field and number",
             [thrown, revision(2, "discarded_on_restart", False, "S5")], old, {}, False),
            ("given up, sent again and taken",
             [thrown, revision(2, "superseded_rebound", False), revision(3, "applied", True)],
             {d1: {"field": "T20", "number": 1}}, {}, False),
        ]
        for name, revisions, game, rows, fault in cases:
            with self.subTest(name):
                faults, notes = self.faults({d1: revisions}, rows, seen=seen, game=game)
                self.assertEqual(len(faults), int(fault), faults)
                if fault:
                    self.assertIn(f"the correction of dart {d1} to T20 as dart 1 is neither at the game", faults[0])
                    self.assertIn("the game keeps S5 as dart 1", faults[0])

    def test_what_the_game_holds_of_each_dart(self):
        a1, a2 = darts_of(RUN_A, 1, 1, 2)
        record = [throw(a1, 1, T1, "S5"), throw(a2, 2, T1, ack=""), correction(a1, 2, T1, "T20"),
                  correction(a2, 2, T1, "S1")]
        self.assertEqual(checks.game_darts(record), {a1: {"field": "T20", "number": 2}})

    def test_what_the_window_names(self):
        status = {"transport_review": {"requires_review": True,
                                       "reviews": [{"key": "r:1", "darts": 2}, {"key": "@deferred:r:2", "darts": 1},
                                                   {"key": ""}]},
                  "transport": {"waiting_rounds": 1}}
        self.assertEqual(checks.window_of(status),
                         {"rows": {"r:1": 2, "@deferred:r:2": 1}, "notice": True})
        status["transport_review"]["requires_review"] = False
        status["transport"]["waiting_rounds"] = 0
        self.assertEqual(checks.window_of(status), {"rows": {}, "notice": False})
        self.assertEqual(checks.window_of(None), {"rows": {}, "notice": False})


def row(dart, receipt, tid, kind="orv.throw", revision_=1):
    return {"dart_id": dart, "revision": revision_, "kind": kind, "receipt": receipt, "tid": tid}


class ReceiptFaults(unittest.TestCase):
    def test_each_rule_finds_its_own_case(self):
        d1 = f"{RUN_A}:1:1"
        def game(**acks):
            return {tid: {"ack": ack} for tid, ack in acks.items()}
        d2 = f"{RUN_A}:1:2"
        doubled = {d1: {"dart_id": d1, "copies": [{"transport_id": "t1"}, {"transport_id": "t2"}]}}
        # name, journal rows, what the game answered by transportId, a journal damaged in place, the fault
        cases = [
            ("as the game answered", [row(d1, "applied", "t1"), row(d1, "superseded_rebound", "t2", revision_=2),
                                      row(d1, "rejected", "t3", "orv.throw.correction", 3)],
             game(t1="applied", t2="", t3="rejected"), False, None),
            ("applied in the journal, not answered by the game", [row(d1, "applied", "t1")], game(t1=""), False,
             "orv.throw 11-100-1:1:1 revision 1 is applied in the journal, not in the game"),
            ("a correction applied in the journal the game never got",
             [row(d1, "applied", "t9", "orv.throw.correction", 2)], {}, False,
             "orv.throw.correction 11-100-1:1:1 revision 2 is applied in the journal"),
            ("the same in a journal damaged in place", [row(d1, "applied", "t1")], game(t1=""), True, None),
            ("applied by the game, pending in the journal", [row(d1, None, "t1")], game(t1="applied"), False,
             "was applied by the game, the journal says pending"),
            ("refused by the game, taken in the journal", [row(d1, "board_only", "t1")], game(t1="rejected"), False,
             "was rejected by the game, the journal says board_only"),
            ("one dart taken under two ids", [row(d1, "applied", "t1"), row(d1, "applied", "t2", revision_=2)],
             game(t1="applied", t2="applied"), False, "was taken by the game under 2 ids, and the review does not"),
            ("taken for the board only by the game, pending in the journal", [row(d1, None, "t1")],
             game(t1="board_only"), False, "was board_only by the game, the journal says pending"),
            ("taken for the board only, as the journal says", [row(d1, "board_only", "t1")], game(t1="board_only"),
             False, None),
            # The user sent the held dart again; the game answered the first copy late.
            ("a late answer of a copy the review superseded, dropped",
             [row(d2, "superseded_rebound", "t3"), row(d2, "applied", "t4", revision_=2)],
             game(t3="applied", t4="applied"), False,
             ["revision 1 was applied by the game, the journal says superseded_rebound", "under 2 ids"]),
        ]
        for name, rows, received, damaged, expected in cases:
            with self.subTest(name):
                faults = checks.receipt_faults(rows, received, damaged)
                expected = [] if expected is None else [expected] if isinstance(expected, str) else expected
                self.assertEqual(len(faults), len(expected), faults)
                for text, fault in zip(expected, faults):
                    self.assertIn(text, fault)

    def test_a_dart_at_the_game_twice_is_named_by_the_review(self):
        d1 = f"{RUN_A}:1:1"
        rows = [row(d1, "applied", "t1"), row(d1, "applied", "t2", revision_=2)]
        received = {"t1": {"ack": "applied"}, "t2": {"ack": "applied"}}
        def named(*tids):
            return {d1: {"dart_id": d1, "copies": [{"transport_id": t} for t in tids]}}
        # name, the review's "doubled", the fault
        cases = [
            ("named with both copies", named("t1", "t2"), None),
            ("named with one copy", named("t1"), "under 2 ids, the review names other copies"),
            ("not named", {}, "under 2 ids, and the review does not name it"),
        ]
        for name, doubled, expected in cases:
            with self.subTest(name):
                faults = checks.receipt_faults(rows, received, False, doubled)
                self.assertEqual(len(faults), int(expected is not None), faults)
                if expected:
                    self.assertIn(expected, faults[0])

    def test_the_station_status_at_the_end(self):
        rounds = [("r:2", "waiting")]
        self.assertEqual(checks.unseen_hold_faults(rounds, {"transport": {"waiting_rounds": 1}}), [])
        self.assertEqual(checks.unseen_hold_faults(rounds, {"transport_review": {"requires_review": True}}), [])
        self.assertEqual(checks.unseen_hold_faults(rounds, None), [])  # no status: the station had ended
        self.assertEqual(checks.unseen_hold_faults(rounds, {"transport": {"waiting_rounds": 0}}),
                         ["round r:2 (waiting) never reached the game and the station shows nothing"])
        review = {"requires_review": True, "reviews": [{"key": "r:1", "darts": 2, "reason": "GAME_CHANGED"},
                                                       {"key": "r:3", "darts": 0}]}
        faults = checks.held_without_cause(review)
        self.assertEqual(len(faults), 1)
        self.assertIn("held r:1 for the review (GAME_CHANGED)", faults[0])
        self.assertEqual(checks.held_without_cause(dict(review, requires_review=False)), [])
        self.assertEqual(checks.problem_faults([throw("x", 1, T1), dict(throw("y", 1, T1), problems=["bed"])]),
                         ["the game found problems: ['bed'] in orv.throw"])


def in_game(line, game=1001):
    """A record line whose envelope names the game."""
    return dict(line, envelope=dict(line["envelope"], gameSessionId=game))


class DoubledAndResent(unittest.TestCase):
    A1, A2 = darts_of(RUN_A, 1, 1, 2)

    def test_the_review_names_a_dart_at_the_game_twice_as_the_game_holds_it(self):
        a1, a2 = self.A1, self.A2
        t3 = [1, 1, 3, 0]
        first, second = in_game(throw(a2, 2, T1, "S2")), in_game(throw(a2, 1, t3, "S2"))
        record = [in_game(throw(a1, 1, T1)), dict(first, ack=""), second, dict(first, late=True)]
        tid = [first["envelope"]["transportId"], second["envelope"]["transportId"]]
        def copy(i, turn=None, number=None, game=1001):
            return {"transport_id": tid[i], "game": game, "turn": turn or [T1, t3][i], "dart_number": number or 2 - i}
        def entry(*copies, field="S2"):
            return {a2: {"dart_id": a2, "field": field, "copies": list(copies)}}
        # name, the review's "doubled", the faults
        cases = [
            ("as the game holds it", entry(copy(0), copy(1)), []),
            ("nothing named", {}, []),
            ("one copy named", entry(copy(0)), [f"the review names dart {a2} at the game twice with 1 copies, the game"
                                                " holds it under 2 ids"]),
            ("a dart the game holds once", {a1: {"dart_id": a1, "field": "T20", "copies": [copy(0), copy(1)]}},
             [f"the review names dart {a1} at the game twice with 2 copies, the game holds it under 1 ids"]),
            ("a copy in another turn", entry(copy(0), copy(1, turn=T2)), ["as dart 1 of turn [1, 1, 2, 0]"]),
            ("a copy of another number", entry(copy(0, number=3), copy(1)), ["as dart 3 of turn [1, 1, 1, 0]"]),
            ("a copy in another game", entry(copy(0), copy(1, game=7)), ["in game 7, the game took it as S2"]),
            ("another field", entry(copy(0), copy(1), field="S5"), ["(S5)", "(S5)"]),
        ]
        for name, doubled, expected in cases:
            with self.subTest(name):
                faults = checks.doubled_faults(doubled, record)
                self.assertEqual(len(faults), len(expected), faults)
                for text, fault in zip(expected, faults):
                    self.assertIn(text, fault)

    def test_a_dart_the_game_did_not_answer_goes_again_only_as_that_copy_until_the_user_sends_it(self):
        a2 = self.A2
        visit = f"{RUN_A}:1"
        first, again = dict(throw(a2, 2, T1), ack="", at_ms=100), dict(throw(a2, 1, T2), at_ms=900)
        unanswered = {a2: first["envelope"]["transportId"]}
        # name, the record, the user's sends, the faults
        cases = [
            ("the same copy again", [first, dict(first, ack="applied", at_ms=700)], {}, 0),
            ("a new revision after the user's send", [first, again], {visit: 500}, 0),
            ("a new revision after the user's send of its parked round", [first, again], {"@deferred:" + visit: 500}, 0),
            ("a new revision by the station itself", [first, again, dict(again, ack="", at_ms=950)], {}, 1),
            ("a new revision before the user's send", [first, again], {visit: 950}, 1),
        ]
        for name, record, released_at, count in cases:
            with self.subTest(name):
                faults = checks.resent_faults(record, unanswered, released_at)
                self.assertEqual(len(faults), count, faults)
                for fault in faults:
                    self.assertIn(f"the station sent dart {a2}, which the game had received and not answered, again"
                                  " as a new revision by itself", fault)
        self.assertEqual(checks.resent_faults([first, again], {}, {}), [])

    def test_a_dart_kept_in_its_turn_reaches_it_as_the_copy_the_game_received(self):
        a2 = self.A2
        first = dict(throw(a2, 2, T1, "S2"), ack="")
        kept = {a2: first["envelope"]}
        # name, the record, the faults
        cases = [
            ("that copy applied after the restart", [first, dict(first, ack="applied")], 0),
            ("that copy answered as a duplicate", [first, dict(first, ack="duplicate")], 0),
            ("never answered: held for the review", [first], 1),
            ("another revision applied in a turn of its own", [first, throw(a2, 1, T2, "S2")], 1),
            ("that copy refused", [first, dict(first, ack="rejected")], 1),
        ]
        for name, record, count in cases:
            with self.subTest(name):
                faults = checks.kept_in_turn_faults(record, kept)
                self.assertEqual(len(faults), count, faults)
                for fault in faults:
                    self.assertIn(f"dart {a2} (S2), received as dart 2 of turn [1, 1, 1, 0] and not answered, did not"
                                  " reach that turn as that copy", fault)
        self.assertEqual(checks.kept_in_turn_faults([first], {}), [])

    def test_what_the_review_names_at_the_game_twice(self):
        entry = {"dart_id": "r:1:2", "field": "S2", "copies": []}
        status = {"transport_review": {"doubled": [entry, {"dart_id": 5}, "x"]}}
        self.assertEqual(checks.doubled_of(status), [entry])
        for status in ({}, None, {"transport_review": {"doubled": {}}}, {"transport_review": []}):
            self.assertEqual(checks.doubled_of(status), [])


class LateAnswers(unittest.TestCase):
    """What the review names of the game's late answers: a copy the user discarded that the game
    counted, and a dart the game refused."""
    A1, A2 = darts_of(RUN_A, 1, 1, 2)

    def test_a_discarded_copy_the_game_counts_is_named_as_the_game_counts_it(self):
        a1, a2 = self.A1, self.A2
        first = in_game(throw(a2, 2, T1, "S2"))
        tid = first["envelope"]["transportId"]
        record = [in_game(throw(a1, 1, T1)), dict(first, ack=""), dict(first, late=True)]
        def entry(dart=a2, copy=tid, turn=T1, number=2, field="S2", game=1001):
            return {copy: {"dart_id": dart, "field": field, "transport_id": copy, "game": game, "turn": turn,
                           "dart_number": number}}
        a1_tid = record[0]["envelope"]["transportId"]
        # name, what the review named, the copies the user discarded, the faults
        cases = [
            ("named as the game counts it", entry(), {a2: tid}, []),
            ("nothing discarded, nothing named", {}, {}, []),
            ("a discarded copy the game never answered", {}, {a1: "never"}, []),
            ("not named", {}, {a2: tid}, [f"the game counts dart {a2}, which the user discarded, and the review does"
                                          " not name it"]),
            ("a copy the user did not discard", entry(a1, a1_tid, number=1, field="T20"), {a2: tid},
             [f"the game counts dart {a2}, which the user discarded", "which the user did not discard"]),
            ("a copy the game does not hold", entry(copy="t-x"), {a2: "t-x"}, ["which does not hold it"]),
            ("another turn", entry(turn=T2), {a2: tid}, ["dart 2 of turn [1, 1, 2, 0] in game 1001; the game counts"]),
            ("another number", entry(number=3), {a2: tid}, ["dart 3 of turn"]),
            ("another field", entry(field="S5"), {a2: tid}, ["as S5, dart 2"]),
            ("another game", entry(game=7), {a2: tid}, ["in game 7; the game counts"]),
        ]
        for name, named, discarded, expected in cases:
            with self.subTest(name):
                faults = checks.counted_discard_faults(named, record, discarded)
                self.assertEqual(len(faults), len(expected), faults)
                for text, fault in zip(expected, faults):
                    self.assertIn(text, fault)

    def test_a_dart_the_game_refused_is_named_as_refused_with_its_reason(self):
        def row(refused, unanswered=()):
            return {"key": "k", "refused": refused, "received_unanswered": list(unanswered)}
        turn_over = {"field": "S2", "reason": "turn_over"}
        # name, the review row, the refused fields, the faults
        cases = [
            ("named with its reason", row([turn_over]), ["S2"], []),
            ("two darts of one field", row([turn_over, turn_over]), ["S2", "S2"], []),
            ("no row", None, ["S2"], ["the review shows no row for the visit of the darts the game refused (S2)"]),
            ("not named", row([]), ["S2"], ["the review row k does not name S2 as refused by the game"]),
            ("one of two named", row([turn_over]), ["S2", "S2"], ["does not name S2 as refused"]),
            ("another reason", row([dict(turn_over, reason=None)]), ["S2"], ["names S2 as refused for None"]),
            ("still unanswered", row([turn_over], ["S2"]), ["S2"], ["still names S2, which the game refused, as"
                                                                    " received without an answer"]),
        ]
        for name, review_row, fields, expected in cases:
            with self.subTest(name):
                faults = checks.refused_faults(review_row, fields, "turn_over")
                self.assertEqual(len(faults), len(expected), faults)
                for text, fault in zip(expected, faults):
                    self.assertIn(text, fault)

    def test_what_the_review_names_as_discarded_and_counted(self):
        entry = {"dart_id": "r:1:2", "field": "S2", "transport_id": "t-2"}
        status = {"transport_review": {"discarded_counted": [entry, {"dart_id": "r:1:3"}, "x"]}}
        self.assertEqual(checks.counted_discards_of(status), [entry])
        for status in ({}, None, {"transport_review": {"discarded_counted": {}}}, {"transport_review": []}):
            self.assertEqual(checks.counted_discards_of(status), [])


class Check(unittest.TestCase):
    """The whole check of a run on a real SQLite journal and the double's record file."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="orv-fault-check-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def journal(self, events, rounds=()):
        path = self.folder / "data/events.sqlite"
        path.parent.mkdir(exist_ok=True)
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE events(owner TEXT, board TEXT, session TEXT, dart_id TEXT, revision INTEGER,"
                   " kind TEXT, body TEXT, receipt TEXT)")
        db.execute("CREATE TABLE deferred_rounds(key TEXT PRIMARY KEY, owner TEXT, board TEXT, game TEXT, run TEXT,"
                   " local_round TEXT, body TEXT, closed INTEGER, status TEXT)")
        for dart, kind, receipt, envelope, *revision in events:
            owner = checks.LOCAL_OWNER if kind.startswith("dart.") else "1"
            db.execute("INSERT INTO events VALUES(?,?,?,?,?,?,?,?)",
                       (owner, "b", "s", dart, revision[0] if revision else 1, kind,
                        json.dumps({"payload": envelope}), receipt))
        for key, status, run, entries in rounds:
            body = {"key": key, "run": run, "state": {"entries": entries}}
            db.execute("INSERT INTO deferred_rounds VALUES(?,?,?,?,?,?,?,?,?)",
                       (key, "1", "b", "1001", run, "1", json.dumps(body), 0, status))
        db.commit()
        db.close()

    def run_of(self, record, final_status, findings=(), released_at=None, fields=("T20", "T20", "T20"), doubled=None,
               unanswered=None, kept_in_turn=None, discarded=None, counted_discards=None):
        (self.folder / "record.jsonl").write_text("".join(json.dumps(e) + "\n" for e in record))
        folder = self.folder

        class Run:
            case = "kill-after-dart-2"
            starts = []
            truth = {"darts": [{"lands": i, "field": field} for i, field in enumerate(fields)]}

            def __init__(self):
                self.folder = folder
                self.record = folder / "record.jsonl"
                self.findings = list(findings)
                self.final_status = final_status
                self.notes = []
                self.released_at = dict(released_at or {})
                self.released = set(self.released_at)
                self.doubled = dict(doubled or {})
                self.unanswered = dict(unanswered or {})
                self.kept_in_turn = dict(kept_in_turn or {})
                self.discarded = dict(discarded or {})
                self.counted_discards = dict(counted_discards or {})

            def events(self):
                return [e for e in processes.read_record(self.record) if e["envelope"].get("kind") != "game.turn"]

            def journal(self):
                db = sqlite3.connect(f"file:{folder / 'data/events.sqlite'}?mode=ro", uri=True)
                db.row_factory = sqlite3.Row
                return db
        return Run()

    def test_the_status_is_read_once_the_review_counts_what_the_journal_holds(self):
        # One dart held for the review; the service's summary counts it only from its third answer.
        self.journal([(f"{RUN_A}:1:2", "orv.throw", "held_context_changed", {})])
        answers = [{"transport_review": {"requires_review": False, "counters": {"held_context_changed_open": n}},
                    "owner": "1", "board_id": "b"} for n in (0, 0, 1)]
        run = object.__new__(runs.Run)
        run.base = self.folder
        asked = []
        run.cloud_status = lambda: asked.append(1) or answers[min(len(asked), len(answers)) - 1]
        status = run.summarised_status(timeout=10)
        self.assertEqual(status["transport_review"]["counters"]["held_context_changed_open"], 1)
        self.assertEqual(len(asked), 3)
        # Another board's hold is not waited for; a summary that never counts it ends the wait.
        self.assertEqual(run.held_in_journal({"owner": "1", "board_id": "other"}), 0)
        answers[:] = [answers[0]]
        asked.clear()
        self.assertEqual(run.summarised_status(timeout=0.5)["transport_review"]["counters"]
                         ["held_context_changed_open"], 0)
        self.assertGreater(len(asked), 1)

    def test_a_run_against_its_journal(self):
        d1, d2, d3 = darts_of(RUN_A, 1, 1, 2, 3)
        e4 = f"{RUN_A}:2:4"
        started = {"envelope": {"kind": "orv.takeout", "turnId": T1, "transportId": "t-started",
                                "data": {"event": "started", "takeoutId": f"takeout:{RUN_A}:1"}},
                   "ack": "applied", "turn": T1, "problems": []}
        record = [throw(d1, 1, T1), throw(d2, 2, T1, ack=""), dict(throw(d3, 3, T1), problems=["points"]), started]
        envelope = {e["envelope"]["data"].get("engineId"): e["envelope"] for e in record}
        self.journal([(d1, "dart.observed", "local", {}), (d1, "orv.throw", "applied", envelope[d1]),
                      (d2, "dart.observed", "local", {}), (d2, "orv.throw", "discarded_on_restart", envelope[d2]),
                      (d3, "dart.observed", "local", {}), (d3, "orv.throw", None, envelope[d3]),
                      (e4, "dart.observed", "local", {})],
                     [(f"{RUN_A}:2", "waiting", RUN_A, [{"round": 2, "event": 4}])])
        faults = checks.check(self.run_of(record, {"transport": {"waiting_rounds": 0}}, ["a finding"]))
        expected = ["a finding", "the game found problems: ['points'] in orv.throw",
                    f"round {RUN_A}:2 (waiting) never reached the game and the station shows nothing",
                    f"orv.throw {d3} revision 1 was applied by the game, the journal says pending",
                    f"dart {d2} was recognised but is neither at the game nor shown in the window",
                    f"dart {e4} was recognised but is neither at the game nor shown in the window",
                    "the game got a orv.takeout the journal does not hold"]
        self.assertEqual(len(faults), len(expected), json.dumps(faults, indent=1))
        for text, fault in zip(expected, faults):
            self.assertIn(text, fault)
        # The parked round waits under the held-round notice: its dart is named.
        faults = checks.check(self.run_of(record, {"transport": {"waiting_rounds": 1}}))
        self.assertEqual(len(faults), len(expected) - 3, json.dumps(faults, indent=1))
        self.assertFalse(any(e4 in f for f in faults), faults)

    def test_a_correction_and_a_dart_the_user_sent(self):
        a1, a2 = darts_of(RUN_A, 1, 1, 2)
        visit = f"{RUN_A}:1"
        # Dart 1 corrected to S13 and taken so; dart 2 never answered, held, and sent by the user
        # into a turn of its own as its next revision.
        record = [dict(throw(a1, 1, T1, "S6"), at_ms=100), dict(throw(a2, 2, T1, "S13", ack=""), at_ms=150),
                  dict(correction(a1, 1, T1, "S13"), at_ms=200), dict(takeout(visit, T1), at_ms=300),
                  dict(throw(a2, 1, T2, "S13"), at_ms=900)]
        env = [e["envelope"] for e in record]
        self.journal([(a1, "dart.observed", "local", {}), (a1, "orv.throw", "applied", env[0]),
                      (a1, "dart.corrected", "local", {}, 2), (a1, "orv.throw.correction", "applied", env[2], 2),
                      (a2, "dart.observed", "local", {}), (a2, "orv.throw", "superseded_rebound", env[1]),
                      (visit, "orv.takeout", "applied", env[3], 2), (a2, "orv.throw", "applied", env[4], 2)])
        fields = ("S6", "S13", "S11")
        run = self.run_of(record, {}, released_at={visit: 500}, fields=fields)
        self.assertEqual(checks.check(run), [])
        self.assertEqual(len(run.notes), 1, run.notes)
        self.assertIn("went into turn [1, 1, 2, 0] of their own", run.notes[0])
        # Sent so by the station itself, the dart splits its visit.
        faults = checks.check(self.run_of(record, {}, fields=fields))
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("turn [1, 1, 2, 0] holds ['S13'], not one visit's ['S6']", faults[0])
        self.assertIn(f"the station's round {visit} went into the turns", faults[1])

    def test_a_late_answer_after_the_users_send(self):
        a1, a2, a3 = darts_of(RUN_A, 1, 1, 2, 3)
        visit = f"{RUN_A}:1"
        # Dart 2 received and not answered, held, sent by the user into a turn of its own as its
        # next revision; then the game answered the first copy "applied", in the turn it names.
        first = dict(throw(a2, 2, T1, "S13"), ack="", at_ms=150)
        again = dict(throw(a2, 1, T2, "S13"), at_ms=900)
        record = [dict(throw(a1, 1, T1, "S6"), at_ms=100), first, dict(throw(a3, 3, T1, "S11"), at_ms=200),
                  dict(takeout(visit, T1), at_ms=300), again, dict(takeout(visit, T2), at_ms=950),
                  dict(first, ack="applied", late=True, turn=[1, 1, 3, 0], at_ms=1000)]
        env = [e["envelope"] for e in record]
        tids = [env[1]["transportId"], env[4]["transportId"]]
        def journal(first_receipt):
            (self.folder / "data/events.sqlite").unlink(missing_ok=True)
            self.journal([(a1, "dart.observed", "local", {}), (a1, "orv.throw", "applied", env[0]),
                          (a2, "dart.observed", "local", {}), (a2, "orv.throw", first_receipt, env[1]),
                          (a3, "dart.observed", "local", {}), (a3, "orv.throw", "applied", env[2]),
                          (visit, "orv.takeout", "applied", env[3], 2), (a2, "orv.throw", "applied", env[4], 2),
                          (visit, "orv.takeout", "applied", env[5], 4)])
        fields = ("S6", "S13", "S11")
        doubled = {a2: {"dart_id": a2, "field": "S13", "copies": [
            {"transport_id": tids[0], "game": None, "turn": T1, "dart_number": 2},
            {"transport_id": tids[1], "game": None, "turn": T2, "dart_number": 1}]}}
        journal("applied")
        run = self.run_of(record, {}, released_at={visit: 500}, fields=fields, doubled=doubled,
                          unanswered={a2: tids[0]})
        self.assertEqual(checks.check(run), [])
        self.assertIn("went into turn [1, 1, 2, 0] of their own", " ".join(run.notes))
        # The station dropped the late answer, and the review did not name the dart.
        journal("superseded_rebound")
        faults = checks.check(self.run_of(record, {}, released_at={visit: 500}, fields=fields,
                                              unanswered={a2: tids[0]}))
        self.assertEqual(len(faults), 2, faults)
        self.assertIn(f"orv.throw {a2} revision 1 was applied by the game, the journal says superseded_rebound",
                      faults[0])
        self.assertIn(f"dart {a2} was taken by the game under 2 ids, and the review does not name it", faults[1])
        # The review names the copies, one in a turn where the game does not hold it.
        journal("applied")
        wrong = {a2: dict(doubled[a2], copies=[dict(doubled[a2]["copies"][0], turn=T2), doubled[a2]["copies"][1]])}
        faults = checks.check(self.run_of(record, {}, released_at={visit: 500}, fields=fields, doubled=wrong,
                                              unanswered={a2: tids[0]}))
        self.assertEqual(len(faults), 1, faults)
        self.assertIn(f"the review names dart {a2} (S13) as dart 2 of turn [1, 1, 2, 0]", faults[0])
        # The station sent it again by itself.
        faults = checks.check(self.run_of(record, {}, fields=fields, doubled=doubled, unanswered={a2: tids[0]}))
        self.assertTrue(any("again as a new revision by itself" in f for f in faults), faults)

    def test_a_dart_lost_at_a_kill_reaches_its_turn_as_that_copy(self):
        a1, a2 = darts_of(RUN_A, 1, 1, 2)
        visit = f"{RUN_A}:1"
        fields = ("T20", "S2", "T20")
        # Dart 2 lost on its way at the kill; after the restart the same copy reaches its turn.
        first = dict(throw(a2, 2, T1, "S2"), ack="")
        record = [throw(a1, 1, T1), first, dict(first, ack="applied"), takeout(visit, T1)]
        env = [e["envelope"] for e in record]
        def journal(receipt):
            (self.folder / "data/events.sqlite").unlink(missing_ok=True)
            self.journal([(a1, "dart.observed", "local", {}), (a1, "orv.throw", "applied", env[0]),
                          (a2, "dart.observed", "local", {}), (a2, "orv.throw", receipt, env[1]),
                          (visit, "orv.takeout", "applied", env[3], 2)])
        journal("applied")
        kept = {a2: env[1]}
        self.assertEqual(checks.check(self.run_of(record, {}, fields=fields, kept_in_turn=kept)), [])
        # Held for the review instead, named in the window, and the takeout ended the turn without it.
        journal("held_context_changed")
        held = [e for e in record if e is not record[2]]
        status = {"transport_review": {"requires_review": True, "reviews": [{"key": visit, "darts": 1}]}}
        faults = checks.check(self.run_of(held, status, fields=fields, unanswered={a2: env[1]["transportId"]},
                                              kept_in_turn=kept))
        self.assertEqual(len(faults), 1, faults)
        self.assertIn(f"dart {a2} (S2), received as dart 2 of turn [1, 1, 1, 0] and not answered, did not reach",
                      faults[0])

    def test_a_late_answer_after_the_users_discard(self):
        a1, a2, a3 = darts_of(RUN_A, 1, 1, 2, 3)
        visit = f"{RUN_A}:1"
        # Dart 2 received and not answered, held, discarded by the user; then the game answered
        # that copy "applied", in the turn it names: the journal records it as the game's.
        first = dict(throw(a2, 2, T1, "S13"), ack="", at_ms=150)
        record = [dict(throw(a1, 1, T1, "S6"), at_ms=100), first, dict(throw(a3, 3, T1, "S11"), at_ms=200),
                  dict(takeout(visit, T1), at_ms=300), dict(first, ack="applied", late=True, at_ms=1000)]
        env = [e["envelope"] for e in record]
        tid = env[1]["transportId"]
        self.journal([(a1, "dart.observed", "local", {}), (a1, "orv.throw", "applied", env[0]),
                      (a2, "dart.observed", "local", {}), (a2, "orv.throw", "applied", env[1]),
                      (a3, "dart.observed", "local", {}), (a3, "orv.throw", "applied", env[2]),
                      (visit, "orv.takeout", "applied", env[3], 2)])
        named = {tid: {"dart_id": a2, "field": "S13", "transport_id": tid, "game": None, "turn": T1,
                       "dart_number": 2}}
        run = self.run_of(record, {}, fields=("S6", "S13", "S11"), unanswered={a2: tid}, discarded={a2: tid},
                          counted_discards=named)
        self.assertEqual(checks.check(run), [])
        # The review never named it.
        faults = checks.check(self.run_of(record, {}, fields=("S6", "S13", "S11"), unanswered={a2: tid},
                                              discarded={a2: tid}))
        self.assertEqual(len(faults), 1, faults)
        self.assertIn(f"the game counts dart {a2}, which the user discarded, and the review does not name it", faults[0])

    def test_a_journal_that_does_not_open(self):
        faults = checks.check(self.run_of([], None))
        self.assertEqual(len(faults), 1)
        self.assertIn("the journal does not open", faults[0])


# Rows as the station wrote them in a fault run (recognition timing shortened): darts 1 and 2 of
# a visit, each its local event and its throw, which the game applied.
STATION_ROWS = [
    ("UNASSIGNED_LOCAL", "local-preview", "27999-1798646234378026924-1", "27999-1798646234378026924-1:1:1", 1,
     "dart.observed", "local",
     '{"owner":"UNASSIGNED_LOCAL","board":"local-preview","session":"27999-1798646234378026924-1","dart_id":'
     '"27999-1798646234378026924-1:1:1","revision":1,"kind":"dart.observed","payload":{"board_xy_mm":'
     '[115.69248635266206,-9.768795735955726],"bounceout":false,"bouncer":false,"contact_position_valid":true,'
     '"estimated":false,"event":1,"falseTakeout":false,"field":"S6","id":1,"recognition_packet_id":'
     '"5c34ea64-147b-4b2c-85d0-9baf1dd97d1f","recognition_timing":{"core_call_ms":16.237378998994245},"round":1,'
     '"scoring_held":false,"unresolved_score":false}}'),
    ("1", "ORV-d0cd41c3-0623-4cb1-a76f-93ff42c12459", "1001", "27999-1798646234378026924-1:1:1", 1, "orv.throw",
     "applied",
     '{"owner":"1","board":"ORV-d0cd41c3-0623-4cb1-a76f-93ff42c12459","session":"1001","dart_id":'
     '"27999-1798646234378026924-1:1:1","revision":1,"kind":"orv.throw","payload":{"data":{"bed":"Single",'
     '"board_xy_mm":[115.69248635266206,-9.768795735955726],"bounceout":false,"bouncer":false,'
     '"contact_position_valid":true,"coords":{"x":0.6805440373686004,"y":0.05746350432915133},"dartNumber":1,'
     '"engineId":"27999-1798646234378026924-1:1:1","estimated":false,"falseTakeout":false,"fast":false,'
     '"multiplier":1,"number":6,"placeholder":false,"points":6,"recognition_timing":{"core_call_ms":'
     '16.237378998994245},"segment":"S6"},"gameSessionId":1001,"kind":"orv.throw","transportId":'
     '"e7275175c39fb4a3282ff45f76fa8cb8e23f1cff6555f88b6916f1e2d6ac14b7","ts":1798646238931,"turnId":[1,1,1,0],'
     '"v":"1.0"}}'),
    ("UNASSIGNED_LOCAL", "local-preview", "27999-1798646234378026924-1", "27999-1798646234378026924-1:1:2", 1,
     "dart.observed", "local",
     '{"owner":"UNASSIGNED_LOCAL","board":"local-preview","session":"27999-1798646234378026924-1","dart_id":'
     '"27999-1798646234378026924-1:1:2","revision":1,"kind":"dart.observed","payload":{"board_xy_mm":'
     '[30.020304417035977,-12.387518102138303],"bounceout":false,"bouncer":false,"contact_position_valid":true,'
     '"estimated":false,"event":2,"falseTakeout":false,"field":"S13","id":2,"recognition_packet_id":'
     '"2f3b7eb1-dfa0-48db-b1de-2655e8757973","recognition_timing":{"core_call_ms":11.8342389978352},"round":1,'
     '"scoring_held":false,"unresolved_score":false}}'),
    ("1", "ORV-d0cd41c3-0623-4cb1-a76f-93ff42c12459", "1001", "27999-1798646234378026924-1:1:2", 1, "orv.throw",
     "applied",
     '{"owner":"1","board":"ORV-d0cd41c3-0623-4cb1-a76f-93ff42c12459","session":"1001","dart_id":'
     '"27999-1798646234378026924-1:1:2","revision":1,"kind":"orv.throw","payload":{"data":{"bed":"Single",'
     '"board_xy_mm":[30.020304417035977,-12.387518102138303],"bounceout":false,"bouncer":false,'
     '"contact_position_valid":true,"coords":{"x":0.17659002598256457,"y":0.07286775354199002},"dartNumber":2,'
     '"engineId":"27999-1798646234378026924-1:1:2","estimated":false,"falseTakeout":false,"fast":false,'
     '"multiplier":1,"number":13,"placeholder":false,"points":13,"recognition_timing":{"core_call_ms":'
     '11.8342389978352},"segment":"S13"},"gameSessionId":1001,"kind":"orv.throw","transportId":'
     '"4cc2a1b47eaf657a0b64b9bdc8ef478e4c3195a10cbcddc5879d6bb8be1ae316","ts":1798646239508,"turnId":[1,1,1,0],'
     '"v":"1.0"}}'),
]


class EndedChildren(unittest.TestCase):
    """A service or double that ended while the run needed it is named so, with how it ended: a
    signal from outside the run is told apart from the run's own kill and from an end of its own.
    Real child processes on real signals."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="orv-fault-ended-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def child(self, *args):
        proc = subprocess.Popen(list(args) or ["sleep", "60"])
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def station(self, proc):
        station = processes.Station(types.SimpleNamespace(folder=self.folder))
        station.starts = 1
        station.stderr = open(self.folder / "service-1.err", "w")
        self.addCleanup(station.stderr.close)
        station.stderr.write("TAKEOUT-GUARD: 3 Wurf/Würfe während Takeout gesperrt\n")
        station.proc = proc
        return station

    def killed_from_outside(self, proc, sig):
        os.kill(proc.pid, sig)
        proc.wait(30)
        return proc

    def test_how_a_child_ended(self):
        def own_end():
            proc = self.child("sh", "-c", "exit 3")
            proc.wait(30)
            return proc

        def run_kill():
            station = self.station(self.child())
            station.kill()
            return station
        cases = [
            ("still running", lambda: self.station(self.child()), None),
            ("a signal from another program",
             lambda: self.station(self.killed_from_outside(self.child(), signal.SIGTERM)),
             "killed by SIGTERM from outside the run"),
            ("its own end", lambda: self.station(own_end()), "ended with status 3"),
            ("the run's own kill", run_kill, "ended by the run"),
        ]
        for name, station, expected in cases:
            with self.subTest(name):
                ended = station().ended()
                if expected is None:
                    self.assertIsNone(ended)
                else:
                    self.assertTrue(ended.startswith(expected + ": "), ended)
                    self.assertIn("TAKEOUT-GUARD", ended)

    def cloud(self, proc):
        (self.folder / "cloud.err").write_text("")
        cloud = processes.Cloud(types.SimpleNamespace(folder=self.folder), 0)
        cloud.proc = proc
        return cloud

    def waiting_run(self, station, cloud, received_ago_ms, sends=None):
        """A run that waits for the hold of a dart the game received `received_ago_ms` ago, on a
        real journal file that has it pending and sent (`sends`: attempts and ms since the last)."""
        dart = f"{RUN_A}:1:2"
        path = Path(tempfile.mkdtemp(dir=self.folder)) / "events.sqlite"
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE events(owner TEXT, kind TEXT, dart_id TEXT, revision INTEGER, receipt TEXT)")
        db.execute("CREATE TABLE delivery_times(event_id INTEGER PRIMARY KEY, queued_ms INTEGER NOT NULL,"
                   " first_send_ms INTEGER, last_send_ms INTEGER, ack_ms INTEGER, attempts INTEGER NOT NULL DEFAULT 0)")
        db.execute("INSERT INTO events VALUES('1','orv.throw',?,1,NULL)", (dart,))
        if sends:
            now = processes.wall_ms()
            db.execute("INSERT INTO delivery_times VALUES(1,?,?,?,NULL,?)",
                       (now - received_ago_ms, now - received_ago_ms, now - sends[1], sends[0]))
        db.commit()
        db.close()
        first = dict(throw(dart, 2, T1, ack=""), at_ms=processes.wall_ms() - received_ago_ms)
        run = types.SimpleNamespace(station=station, cloud=cloud, notes=[], events=lambda: [first],
                                    journal=lambda: sqlite3.connect(f"file:{path}?mode=ro", uri=True))
        return run, dart

    def test_a_service_killed_from_outside_ends_the_wait_for_its_hold(self):
        # The game received the dart a minute and some seconds ago: the hold is due within seconds.
        station = self.station(self.killed_from_outside(self.child(), signal.SIGTERM))
        run, dart = self.waiting_run(station, self.cloud(self.child()), 72_000)
        with self.assertRaises(processes.Fault) as raised:
            game_cases.wait_held(run, [dart])
        self.assertIn(f"the service ended before it held the darts ['{dart}']", str(raised.exception))
        self.assertIn("killed by SIGTERM from outside the run", str(raised.exception))

    def test_a_double_killed_from_outside_ends_the_wait_for_the_hold(self):
        # Without the game's socket the station cannot hold the dart: the double's end is named,
        # not a hold that did not come.
        cloud = self.cloud(self.killed_from_outside(self.child(), signal.SIGKILL))
        run, dart = self.waiting_run(self.station(self.child()), cloud, 72_000)
        with self.assertRaises(processes.Fault) as raised:
            game_cases.wait_held(run, [dart])
        self.assertIn(f"the cloud double ended before the service held the darts ['{dart}']", str(raised.exception))
        self.assertIn("killed by SIGKILL from outside the run", str(raised.exception))

    def test_a_hold_that_did_not_come_says_how_far_the_resends_went(self):
        # (attempts, ms since the last send) as the journal has them; the seconds named count on
        # to the moment of the fault.
        for name, sends in [("resends that stopped", (7, 66_000)), ("resends that went on", (35, 1_000))]:
            with self.subTest(name):
                run, dart = self.waiting_run(self.station(self.child()), self.cloud(self.child()), 74_800, sends)
                with self.assertRaises(processes.Fault) as raised:
                    game_cases.wait_held(run, [dart])
                said = re.search(rf"were not held for the review within 75 s: \[None\] \(dart {re.escape(dart)}"
                                 r" sent (\d+) times, the last (\d+) s ago\)", str(raised.exception))
                self.assertIsNotNone(said, str(raised.exception))
                self.assertEqual(int(said[1]), sends[0])
                self.assertGreaterEqual(int(said[2]), sends[1] // 1000)
        run, dart = self.waiting_run(self.station(self.child()), self.cloud(self.child()), 74_800)
        with self.assertRaises(processes.Fault) as raised:
            game_cases.wait_held(run, [dart])
        self.assertIn(f"within 75 s: [None] (dart {dart} never sent)", str(raised.exception))

    def test_the_end_of_a_run_names_a_child_that_was_not_running(self):
        run = object.__new__(runs.Run)
        run.folder, run.findings, run.case = self.folder, [], "stalled-dart-2-send-late-answer"
        run.station = self.station(self.killed_from_outside(self.child(), signal.SIGTERM))
        run.cloud = processes.Cloud(run, 0)
        (self.folder / "cloud.err").write_text("")
        run.cloud.proc = self.killed_from_outside(self.child(), signal.SIGKILL)
        run.finish()
        self.assertEqual(len(run.findings), 2, run.findings)
        self.assertIn("the service was not running at the end: killed by SIGTERM from outside the run",
                      run.findings[0])
        self.assertIn("the cloud double was not running at the end: killed by SIGKILL from outside the run",
                      run.findings[1])


class WrittenCorrection(unittest.TestCase):
    """The correction the case writes into a journal while the service is down (the journal's
    events and delivery times on a real SQLite file, with rows the station wrote)."""

    DART = "27999-1798646234378026924-1:1:1"

    def setUp(self):
        folder = Path(tempfile.mkdtemp(prefix="orv-fault-correction-"))
        self.addCleanup(shutil.rmtree, folder, True)
        self.path = folder / "events.sqlite"

    def journal(self, rows):
        db = sqlite3.connect(self.path)
        db.executescript(
            "CREATE TABLE events(owner TEXT NOT NULL, board TEXT NOT NULL, session TEXT NOT NULL, dart_id TEXT NOT"
            " NULL, revision INTEGER NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL, receipt TEXT,"
            " PRIMARY KEY(owner, board, session, dart_id, revision, kind));"
            "CREATE TABLE delivery_times(event_id INTEGER PRIMARY KEY, queued_ms INTEGER NOT NULL, first_send_ms"
            " INTEGER, last_send_ms INTEGER, ack_ms INTEGER, attempts INTEGER NOT NULL DEFAULT 0);")
        for owner, board, session, dart, revision, kind, receipt, body in rows:
            db.execute("INSERT INTO events VALUES(?,?,?,?,?,?,?,?)", (owner, board, session, dart, revision, kind, body,
                                                                      receipt))
            db.execute("INSERT INTO delivery_times(event_id,queued_ms) VALUES(last_insert_rowid(), 1)")
        db.commit()
        db.close()

    def rows(self):
        db = sqlite3.connect(self.path)
        out = db.execute("SELECT e.rowid, dart_id, revision, kind, receipt, body, queued_ms, first_send_ms,"
                         " last_send_ms, attempts FROM events e JOIN delivery_times ON event_id=e.rowid"
                         " ORDER BY e.rowid").fetchall()
        db.close()
        return out

    def test_the_dart_revised_to_another_darts_field_and_sent_once(self):
        self.journal(STATION_ROWS)
        self.assertEqual(stored_cases.write_correction(self.path, self.DART, 5000), ("S6", "S13"))
        rows = self.rows()
        self.assertEqual(len(rows), 6)
        thrown, other = json.loads(STATION_ROWS[1][7]), json.loads(STATION_ROWS[3][7])
        _, dart, revision, kind, receipt, body, queued, first, last, attempts = rows[4]
        self.assertEqual((dart, revision, kind, receipt, queued, first, last, attempts),
                         (self.DART, 2, "dart.corrected", "local", 5000, None, None, 0))
        local = json.loads(body)["payload"]
        self.assertEqual((local["field"], local["board_xy_mm"], local["event"], local["round"]),
                         ("S13", [30.020304417035977, -12.387518102138303], 1, 1))
        _, dart, revision, kind, receipt, body, queued, first, last, attempts = rows[5]
        self.assertEqual((dart, revision, kind, receipt, queued, first, last, attempts),
                         (self.DART, 2, "orv.throw.correction", None, 5000, 5001, 5001, 1))
        self.assertTrue(body.startswith('{"owner":"1","board":"ORV-d0cd41c3-0623-4cb1-a76f-93ff42c12459",'
                                        '"session":"1001","dart_id":"' + self.DART + '","revision":2,'
                                        '"kind":"orv.throw.correction","payload":{"data":{'), body)
        envelope = json.loads(body)["payload"]
        data = envelope["data"]
        # The field, its numbers and its position are the other dart's; the dart and its number its own.
        for name in ("segment", "bed", "number", "multiplier", "points", "coords", "board_xy_mm"):
            self.assertEqual(data[name], other["payload"]["data"][name], name)
        self.assertEqual((data["engineId"], data["dartNumber"]), (self.DART, 1))
        self.assertEqual((envelope["turnId"], envelope["gameSessionId"], envelope["ts"], envelope["kind"]),
                         ([1, 1, 1, 0], 1001, 5000, "orv.throw.correction"))
        self.assertNotEqual(envelope["transportId"], thrown["payload"]["transportId"])
        self.assertEqual(envelope["transportId"], stored_cases.transport_id(
            "1", "ORV-d0cd41c3-0623-4cb1-a76f-93ff42c12459", self.DART, 2, "orv.throw.correction"))
        self.assertEqual(sorted(data), sorted(thrown["payload"]["data"]))

    def test_nothing_is_written_where_the_rows_are_not_the_stations(self):
        station = list(STATION_ROWS[1])
        keys_unsorted = station[:7] + [station[7].replace('{"data":{"bed":"Single",',
                                                          '{"data":{"points":6,"bed":"Single",')
                                       .replace('"placeholder":false,"points":6,', '"placeholder":false,')]
        other_id = station[:7] + [station[7].replace("e7275175", "f7275175")]
        one_field = [r for r in STATION_ROWS if not r[3].endswith(":2")]
        # name, the journal's rows, the dart, the fault
        cases = [
            ("a body with its keys unsorted", [STATION_ROWS[0], tuple(keys_unsorted)] + STATION_ROWS[2:], self.DART,
             "otherwise than the station"),
            ("a transportId of another identity", [STATION_ROWS[0], tuple(other_id)] + STATION_ROWS[2:], self.DART,
             "a transportId otherwise than the station"),
            ("no dart of another field", one_field, self.DART, "no dart of another field"),
            ("a dart without a throw", STATION_ROWS, "27999-1798646234378026924-1:1:3", "holds no throw of dart"),
        ]
        for name, rows, dart, fault in cases:
            with self.subTest(name):
                self.path.unlink(missing_ok=True)
                self.journal(rows)
                before = self.rows()
                with self.assertRaises(processes.Fault) as raised:
                    stored_cases.write_correction(self.path, dart, 5000)
                self.assertIn(fault, str(raised.exception))
                self.assertEqual(self.rows(), before)


class Clips(unittest.TestCase):
    TRUTH = {"fps": 30.0, "frames": 100,
             "darts": [{"lands": 10, "leaves": 80}, {"lands": 20, "leaves": 82}, {"lands": 30, "leaves": 84}],
             "events": [{"kind": "hand_in", "frame": 70}, {"kind": "hand_out", "frame": 90}]}

    def test_scenes_keep_each_visit_whole(self):
        one = dict(self.TRUTH, darts=self.TRUTH["darts"][:1])
        truths = {"round": self.TRUTH, "first-1": one}
        order, pulled_at = clips.scene_order(truths, 1, "throws", 1.0)
        self.assertIsNone(pulled_at)
        self.assertTrue(all(clip == "round" and 11 <= f < 19 for clip, f in order[:30]))
        self.assertEqual(order[-1], ("round", 19))  # runs on into the hold with dart 1 in
        order, pulled_at = clips.scene_order(truths, 1, "pulled", 1.0)
        hold = next(i for i, (clip, _) in enumerate(order) if clip == "first-1")
        self.assertEqual(order[hold], ("first-1", 20))
        self.assertEqual(order[pulled_at], ("first-1", 90))
        self.assertEqual(order[-1], ("round", 19))
        # The player waits 2 s at least after dart 2, with darts 1 and 2 in the board.
        paused = clips.paused_order(truths, 2, 2.0)
        self.assertEqual(paused[:30], [("round", f) for f in range(30)])
        self.assertEqual(paused[-70:], [("round", f) for f in range(30, 100)])
        pause = paused[30:-70]
        self.assertGreaterEqual(len(pause), 60)
        self.assertTrue(all(clip == "round" and 20 < f < 30 for clip, f in pause))


class Options(unittest.TestCase):
    """scripts/fault-runs in a copy of its tree whose install and build only leave a mark (the
    build's with what it was asked to build)."""

    def tree(self, installs):
        """The copy; its install succeeds when `installs`, its build always fails. How to run it:
        (status, what it printed, the marks)."""
        tree = Path(tempfile.mkdtemp(prefix="orv-fault-options-"))
        self.addCleanup(shutil.rmtree, tree, True)
        root = HERE.parents[1]
        (tree / "scripts/lib").mkdir(parents=True)
        (tree / "tools/fault_runs").mkdir(parents=True)
        shutil.copy(root / "scripts/fault-runs", tree / "scripts/fault-runs")
        shutil.copy(root / "scripts/lib/options", tree / "scripts/lib/options")
        for module in HERE.glob("*.py"):
            if not module.name.endswith("_test.py"):
                shutil.copy(module, tree / "tools/fault_runs" / module.name)
        for name, status in (("install-deps", 0 if installs else 1), ("build", 1)):
            (tree / "scripts" / name).write_text(f"#!/bin/sh\necho {name} \"$@\" >> '{tree}/marks'\nexit {status}\n")
            (tree / "scripts" / name).chmod(0o755)

        def run(*args):
            done = subprocess.run(["bash", str(tree / "scripts/fault-runs"), *args], capture_output=True, text=True,
                                  timeout=60)
            marks = (tree / "marks").read_text().split() if (tree / "marks").exists() else []
            return done.returncode, done.stdout + done.stderr, marks
        return run

    def test_the_options_answer_before_anything_is_installed_or_built(self):
        run = self.tree(installs=False)
        for args, status, text in ((["--help"], 0, "--repeat"), (["--list"], 0, "stalled-darts-2-3-close"),
                                   (["--case", "no-such-case"], 2, "unknown cases"), (["--repeat", "0"], 2, "positive"),
                                   (["--colour"], 2, "unknown option --colour")):
            with self.subTest(args):
                answered, printed, marks = run(*args)
                self.assertEqual((answered, marks), (status, []), printed)
                self.assertIn(text, printed)
        # Good options: the packages are installed first (here that fails, and nothing runs).
        status, text, marks = run("--case", "kill-in-start")
        self.assertEqual((status, marks), (1, ["install-deps"]), text)

    def test_the_build_makes_every_program_the_runs_start(self):
        # The service, the double, the road that lays out the round, and the renderer of the
        # scenes of their own (the resting hand's); a build that fails ends the runs.
        status, text, marks = self.tree(installs=True)("--case", "hand-rests-on-empty-board-2.5s")
        self.assertEqual(status, 1, text)
        self.assertIn("scripts/build default --target", text)
        self.assertEqual(marks[:3], ["install-deps", "build", "default"], text)
        self.assertLessEqual({"orvane-native", "cloud_double", "station_road", "boardsim"}, set(marks[3:]), text)


# The checks' functions whose statements add faults: each such statement is a rule.
CHECKS = ("turn_faults", "dart_faults", "receipt_faults", "problem_faults", "unseen_hold_faults",
          "held_without_cause", "doubled_faults", "resent_faults", "kept_in_turn_faults", "counted_discard_faults",
          "refused_faults", "check")
RULE_TESTS = (TurnFaults, DartFaults, ReceiptFaults, DoubledAndResent, LateAnswers, Check)
# What the checks grant the user's own send, the station's corrections, the game's late answers
# and the darts the review names at the game twice, read by these names: each reading replaced by
# an empty value takes a grant out.
GRANTS = {"users": "frozenset()", "users_turns": "frozenset()", "revised": "{}", "late": "False",
          "named_copies": "set()"}


def adds_to(node, name):
    """Whether `node` is a statement that adds to the list `name`: `name.append(...)`,
    `name.extend(...)` or `name += ...`."""
    if isinstance(node, ast.Expr) and isinstance(node.value, ast.Call) and \
            isinstance(node.value.func, ast.Attribute) and node.value.func.attr in ("append", "extend") and \
            isinstance(node.value.func.value, ast.Name) and node.value.func.value.id == name:
        return True
    return isinstance(node, ast.AugAssign) and isinstance(node.target, ast.Name) and node.target.id == name


def mutation_points(tree):
    """Where the checks are taken apart, one point at a time, in the order ast.walk meets them:
    (function, node, what it becomes). Every statement that adds a fault or a note is taken out
    (a `pass`), and every reading of a grant (GRANTS) becomes its empty value."""
    found = []
    for function in tree.body:
        if not isinstance(function, ast.FunctionDef) or function.name not in CHECKS:
            continue
        for node in ast.walk(function):
            if adds_to(node, "faults") or adds_to(node, "notes"):
                found.append((function.name, node, ast.Pass()))
            elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and node.id in GRANTS:
                found.append((function.name, node, ast.parse(GRANTS[node.id], mode="eval").body))
    return found


class EveryRuleIsTested(unittest.TestCase):
    """Each statement that adds a fault or a note, and each grant to the user's own send or to a
    corrected dart, taken out of a copy of the checks in turn: the rules' cases above fail on every
    such copy."""

    def test_taking_out_any_one_rule_fails_the_cases(self):
        source = (HERE / "checks.py").read_text()
        points = mutation_points(ast.parse(source))
        kinds = [type(after).__name__ for _, _, after in points]
        self.assertGreaterEqual(kinds.count("Pass"), 27)
        self.assertGreaterEqual(len(points) - kinds.count("Pass"), 5)
        survivors = []
        global checks
        original = checks
        try:
            for index in range(len(points)):
                tree = ast.parse(source)
                function, point, after = mutation_points(tree)[index]
                text = ast.get_source_segment(source, points[index][1]).splitlines()[0]

                class Remove(ast.NodeTransformer):
                    def visit(self, node):
                        if node is point:
                            return ast.copy_location(after, node)
                        return super().visit(node)
                mutant = types.ModuleType("checks_without_a_rule")
                mutant.__file__ = str(HERE / "checks.py")
                exec(compile(ast.fix_missing_locations(Remove().visit(tree)), mutant.__file__, "exec"), mutant.__dict__)
                checks = mutant
                result = unittest.TestResult()
                suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(t) for t in RULE_TESTS)
                suite.run(result)
                checks = original
                if result.wasSuccessful():
                    survivors.append(f"{function}, line {point.lineno}: {text.strip()}")
        finally:
            checks = original
        self.assertEqual(survivors, [], "rules no case needs")


if __name__ == "__main__":
    unittest.main()
