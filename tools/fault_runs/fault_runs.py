#!/usr/bin/env python3
"""Runs the station's faults from outside and checks what the game got.

The real recognition service (orvane-native --service-stdio) scores a rendered round from three
virtual cameras into the cloud double's web game (tools/cloud_double --game --record), both as
processes of their own. The clips replay one visit (three darts, the hand, the empty board) over
and over; where a case needs another scene (darts left in the board at a start, then thrown on or
pulled) the cameras' clips are put together, packet for packet, from the round and from the same
round rendered with its first darts only; a hand that rests still at the empty board before a visit
or on its darts before the pull, and the room's light switched on or off or a camera knocked by two
pixels during a visit, are scenes of their own (boardsim), with no fault but the player and the
room.
Each other case does one fault at a fixed point of the play: a SIGKILL of the service before,
between or after the darts of a visit or during the takeout, two kills in a row, kills during its
start-up and replay, a SIGKILL of the cloud double, the cloud out of reach while rounds are parked,
the game's context held back at a start or while a visit is thrown, the game losing a dart's
delivery (also with the game's state failing with 404 or 503, or answering 12 to 15 s late, after
the kill that follows before dart 3 or once the visit's takeout waits behind the lost dart, and
with the lost dart 1, 2 or 3 and the game's state failing after 2.5 s for 30 or 40 s from the kill
on), the game stalling on visit 1's darts 2 and 3 for 30 s while play goes on and then a close or a
kill (with the game's state plain, 3 s late or failing after it), the game never answering dart 2
with two or four kills or with a kill every 25 s, the game answering a stalled dart 2 "applied"
late after the station held it and the user sent it again or discarded it (live or after a kill),
or after the review rebound the stalled visit by itself, the game refusing a held dart 2 late (live
or after a kill), a correction of a dart on its way at a kill (see below), a full data folder (a
small tmpfs) for 6 s or 60 s from the first dart on, "Board stoppen", the quick calibration (the
window's and the web game's) in the middle of a visit, or a damaged stored file (events.sqlite
pages, inbox rows, spill files, preferences.json and active-config.txt through the web game's
remote start, hardware-id.txt). The station is then started again, as often as needed, and two more
visits are thrown. Afterwards the journal, the station's status and the double's record of what its
game received are checked:

  - the station starts again (the service starts, signs in and starts the board);
  - every dart the station recognised (its local dart events) reached the game once, as the
    journal last recorded it (its correction too), or the window names that very dart: its own
    newest throw or correction waits in its visit's review row, and the row counts at least the
    visit's darts the game lacks, or its own round waits parked under the held-round notice or
    is held for the review; a dart given up at a restart (in no review row) that the game lacks,
    or a correction the game never took while it keeps the old field, is a fault;
  - each game turn holds the darts of one station round (its run and round, from the journal's
    dart ids), at most three, numbered 1..n as the station saw them, with the clip's fields (a
    dart the station corrected with its newest field) once the game applied the corrections it
    took; a turn goes on with the next run's first round only where the cameras opened on the
    board with exactly the turn's darts still in it and the player threw on; no station round
    goes into two turns, except that the darts of a held visit that reached the game only
    through the user's own "Trotzdem senden" may go into a turn of their own, which holds only
    them, numbered 1..n as thrown, each with its own field (its place in its visit): that is the
    user's decision and is noted; a visit that went on in the board goes on in its turn; a throw
    goes into the turn it names (a late answer too), a correction into its dart's turn, and the
    game applies no correction of a dart it does not hold;
  - a takeout ends the turn it names, which holds its own visit's darts (or the darts the
    cameras of its run opened on, when its visit went on in that run), and no turn is ended
    twice;
  - no visit waits unseen; where the user has nothing to decide (the player's own turn, the
    game connected, the darts in sight) no visit is held for the review; nothing is marked
    applied in the journal that the game did not apply, what the game applied, took for the board
    only or refused the journal says so under its transportId, whenever the game answered; no
    dart is taken under two ids unless the review named it at the game twice ("doubled") with
    those copies, and every dart it names so is at the game so; a copy the user discarded that
    the game counted after all is named ("discarded_counted") with where the game counts it, and
    nothing else is named so; a dart the game received and did not answer goes again only as
    that copy until the user sends it; the game got nothing the journal does not hold; the game's
    checks found nothing wrong in any envelope; where a case lost a dart of a turn still open at
    the kill, the game took that very copy in that turn, numbered as thrown, whatever its state
    did;
  - what a case itself checks (the quick calibration must not take a board with the visit's
    darts in it as its empty board; a dart the game refused late is named in its visit's review
    row as refused, with the game's reason, and its refusal audited).

No rendered scene makes the library revise a dart it reported (its entries of a round are only
ever added to), so the station never sends a correction (`orv.throw.correction`) of its own in
these runs. The case of a correction on its way at a kill writes one from outside, as the
damaged-file cases write their damage: once the game applied dart 1 of the second visit the
service is killed, and while it is down its journal gets what the station writes when its
recognition revises a dart just before a kill (the dart's next local revision and its
correction, with the field and position of another dart of the journal, in the dart's game and
turn, sent once and unanswered), each body built as the station builds it; then the station
starts again, and the game must end with the corrected field for that dart.

  fault_runs.py [--build DIR] [--repeat N] [--case NAME]... [--cases NAME,...] [--seed N]
                [--run-limit S] [--keep] [--list] [--prepare]

Needs the default build (orvane-native, cloud_double, station_road, boardsim; --prepare installs the
packages and builds them first, after the options were read) and, for the full-disk cases, root
(mount -t tmpfs). Prints one line per run and a table of outcomes per case; exits 1 when any run
found a fault. Every wait is bounded, and a run that takes longer than its limit is stopped and
counted as a fault.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from processes import Fault, OVERDUE, free_port
from checks import check
from stored_cases import FULL_DISKS
from cases import CASES, SCENES
from runs import Run

ROOT = Path(__file__).resolve().parents[2]


class Driver:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.keep = args.keep
        self.run_limit = args.run_limit
        self.base = Path(tempfile.mkdtemp(prefix="orv-fault-runs-"))
        for name in ("run", "config", "xdg", "runs"):
            (self.base / name).mkdir()
        os.chmod(self.base / "run", 0o700)
        self.port = free_port()
        self.seed = args.seed
        road = str(self.build / "tools/station_road/station_road")
        # The same round with its first darts only, for a board whose darts are pulled after a
        # start: rendered beside the lay-out.
        self.clips = {"round": self.base / "clips"}
        shorter = {}
        for darts in (1, 2):
            self.clips[f"first-{darts}"] = self.base / f"clips-first-{darts}"
            shorter[darts] = subprocess.Popen([road, "--clips", str(self.clips[f"first-{darts}"]), "--darts",
                                               str(darts), "--seed", str(args.seed)],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # The other scenes of the cases to run, rendered of the same board as the lay-out's.
        for case in sorted(set(args.cases) & SCENES.keys()):
            sequence, rest, options = SCENES[case]
            self.clips[case] = self.base / f"clips-{case}"
            shorter[case] = subprocess.Popen([str(self.build / "tools/boardsim/boardsim"), "--out", str(self.clips[case]),
                                              "--sequence", sequence, "--seed", str(args.seed),
                                              "--hand-rest", str(rest), *options],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        laid = subprocess.run([road, "--lay-out", str(self.base / "layout"), "--seed", str(args.seed)],
                              capture_output=True, text=True)
        for name, proc in shorter.items():
            _, err = proc.communicate()
            if proc.returncode != 0:
                raise SystemExit(f"rendering the clips {name}: {err.strip()}")
        if laid.returncode != 0:
            raise SystemExit(f"station_road --lay-out: {laid.stderr.strip()}")
        self.config = json.loads(laid.stdout)
        (self.base / "layout/cameras").rename(self.base / "cameras")
        # The clips as rendered; a run that shows the board with darts left in changes the
        # cameras' copies, and the next run starts from these again.
        self.clips["round"].mkdir()
        for clip in (self.base / "cameras").glob("*.avi"):
            shutil.copy(clip, self.clips["round"] / clip.name)
        shutil.copy(self.base / "cameras/ground_truth.json", self.clips["round"] / "ground_truth.json")
        # What the clips show: their frames, and when each dart lands and leaves.
        self.truths = {name: json.loads((folder / "ground_truth.json").read_text())
                       for name, folder in self.clips.items()}
        (self.base / "layout/data").rename(self.base / "template")
        # The layout's paths name its own folders: the data folder is always base/data.
        self.config = json.loads(json.dumps(self.config).replace(str(self.base / "layout/data"),
                                                                 str(self.base / "data"))
                                 .replace(str(self.base / "layout/cameras"), str(self.base / "cameras")))
        for f in (self.base / "template").rglob("*"):
            if f.is_file() and f.suffix in (".json", ".txt"):
                text = f.read_text(errors="surrogateescape")
                new = text.replace(str(self.base / "layout/data"), str(self.base / "data")) \
                          .replace(str(self.base / "layout/cameras"), str(self.base / "cameras"))
                if new != text:
                    f.write_text(new, errors="surrogateescape")

    def run_case(self, case, index):
        run = Run(self, case, index)
        started = time.monotonic()
        faults = []
        # A run over its time: every wait ends at once, and it counts as a fault.
        OVERDUE.clear()
        watchdog = threading.Timer(self.run_limit, OVERDUE.set)
        watchdog.daemon = True
        watchdog.start()
        try:
            try:
                run.begin()
                CASES[case](run)
                run.visits_after_recovery()
            except (Fault, OSError) as fault:
                faults.append(str(fault))
            try:
                run.finish()
            except (Fault, OSError) as fault:
                faults.append(str(fault))
            try:
                faults += check(run)
            except Exception as error:  # the check's own failure is reported too
                faults.append(f"check failed: {error}")
        finally:
            watchdog.cancel()
            run.failed = bool(faults) or OVERDUE.is_set()
            run.cleanup()
        if OVERDUE.is_set():
            faults.insert(0, f"the run took longer than {self.run_limit:.0f} s and was stopped")
        OVERDUE.clear()
        took = time.monotonic() - started
        line = f"{case} #{index}: {'ok' if not faults else 'FAULT'} ({took:.0f} s)"
        for fault in faults:
            line += f"\n    fault: {fault}"
        for note in run.notes:
            line += f"\n    note: {note}"
        print(line, flush=True)
        return faults


def parse_args(argv):
    """The options, checked: every answer (--help, --list, a wrong option) comes from here, before
    anything is built or run."""
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build/default"))
    parser.add_argument("--repeat", "--runs", type=int, default=1, dest="repeat",
                        help="rounds of the chosen cases (each case once a round)")
    parser.add_argument("--case", action="append", default=[], help="a case to run (again for more)")
    parser.add_argument("--cases", default="", help="cases to run, comma-separated (default: all)")
    parser.add_argument("--seed", type=int, default=1, help="the rendered round")
    parser.add_argument("--run-limit", type=float, default=600.0, help="seconds one run may take")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    parser.add_argument("--list", action="store_true", help="name the cases and end")
    parser.add_argument("--prepare", action="store_true",
                        help="first install the missing packages and build the default build's programs"
                             " (scripts/fault-runs)")
    args = parser.parse_args(argv)
    if args.list:
        return args
    args.cases = list(dict.fromkeys(args.case + [c for c in args.cases.split(",") if c])) or list(CASES)
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        parser.error(f"unknown cases {unknown} (--list names them)")
    if args.repeat < 1 or args.run_limit <= 0:
        parser.error("--repeat and --run-limit must be positive")
    if any(c in FULL_DISKS for c in args.cases) and os.geteuid() != 0:
        parser.error("the full-disk cases mount a tmpfs: run as root, or leave them out")
    if args.prepare and Path(args.build).resolve() != (ROOT / "build/default").resolve():
        parser.error("--prepare builds build/default: leave --build out")
    return args


def prepare():
    """The packages the build needs, and the programs the runs start, built."""
    subprocess.run([str(ROOT / "scripts/install-deps")], check=True)
    subprocess.run([str(ROOT / "scripts/build"), "default", "--target", "orvane-native", "cloud_double",
                    "station_road", "boardsim"], check=True, stdout=subprocess.DEVNULL)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.prepare:
        try:
            prepare()
        except subprocess.CalledProcessError as error:
            print(f"fault runs: {' '.join(error.cmd)} failed (status {error.returncode})", file=sys.stderr)
            return 1
    cases = args.cases
    driver = Driver(args)
    print(f"fault runs in {driver.base}", flush=True)
    table = {case: (0, 0) for case in cases}
    for i in range(1, args.repeat + 1):
        started = time.monotonic()
        for case in cases:
            faults = driver.run_case(case, i)
            ok, bad = table[case]
            table[case] = (ok + (not faults), bad + bool(faults))
        print(f"round {i} of {args.repeat}: {len(cases)} cases in {time.monotonic() - started:.0f} s", flush=True)
    width = max(len(case) for case in cases) + 2
    print(f"\n{'case':{width}}  ok  fault")
    for case, (ok, bad) in table.items():
        print(f"{case:{width}}{ok:4} {bad:6}")
    if not args.keep and not any(bad for _, bad in table.values()):
        shutil.rmtree(driver.base, ignore_errors=True)
    return 1 if any(bad for _, bad in table.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
