#!/usr/bin/env python3
"""Runs the station's faults from outside and checks what the game got.

The real recognition service (orvane-native --service-stdio) scores a rendered round from three
virtual cameras into the cloud double's web game (tools/cloud_double --game --record), both as
processes of their own. The clips replay one visit (three darts, the hand, the empty board) over
and over; where a case needs another scene (darts left in the board at a start, then thrown on or
pulled) the cameras' clips are put together, packet for packet, from the round and from the same
round rendered with its first darts only; a hand that rests still at the empty board before a visit
or on its darts before the pull is a scene of its own (boardsim), with no fault but the player.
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
import hashlib
import json
import math
import os
import queue
import random
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
OWNER = "1"
LOCAL_OWNER = "UNASSIGNED_LOCAL"


class Fault(Exception):
    """A step of a run that went wrong (the station did not start, sign in, or take a round)."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def how_it_ended(proc, ended_by_run):
    """How a child of the run ended: by the run's own kill or stop, by a signal from outside the
    run (another program on the machine), or with its own status; None while it runs."""
    code = None if proc is None else proc.poll()
    if proc is None or code is None:
        return None
    if ended_by_run:
        return "ended by the run"
    if code < 0:
        try:
            name = signal.Signals(-code).name
        except ValueError:
            name = f"signal {-code}"
        return f"killed by {name} from outside the run"
    return f"ended with status {code}"


def last_lines(path, count=3):
    """The last lines of a child's standard error, joined."""
    try:
        text = path.read_text(errors="replace")
    except OSError:
        return ""
    return " | ".join(text.strip().splitlines()[-count:])


class Lines:
    """The lines a child writes on a pipe, read by a thread of their own."""

    def __init__(self, pipe):
        self.queue = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for line in pipe:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def next(self, timeout):
        try:
            return self.queue.get(timeout=max(timeout, 0.001))
        except queue.Empty:
            return ""


class Cloud:
    """The cloud double as a process: its web game, with its record of what it received, the web
    game's remote board commands and the double's own scripting, through its standard input."""

    def __init__(self, run, port):
        self.run = run
        self.port = port
        self.proc = None
        self.ended_by_run = False  # the run killed or stopped it (a case's own fault, the run's end)
        self.results = []
        self.scripted = []
        self.writing = threading.Lock()  # lines from the run and from its timers, one at a time
        self.timers = []

    def start(self):
        args = [str(self.run.build / "tools/cloud_double/cloud_double"), "--dir", str(self.run.base / "cloud"),
                "--port", str(self.port), "--account", "demo:demo:1", "--game", "--keep-ca",
                "--record", str(self.run.record)]
        self.ended_by_run = False
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(self.run.folder / "cloud.err", "a"), text=True)
        lines = Lines(self.proc.stdout)
        until = time.monotonic() + 30
        while time.monotonic() < until:
            line = lines.next(until - time.monotonic())
            if line is None:
                raise Fault("the cloud double did not start")
            if line.startswith("ORVANE_CLOUD_CA_FILE="):
                self.ca_file = line.split("=", 1)[1]
                self.lines = lines
                return
        raise Fault("the cloud double did not start in time")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def ended(self):
        """How the double ended, with its last lines of standard error; None while it runs."""
        how = how_it_ended(self.proc, self.ended_by_run)
        return how and f"{how}: {last_lines(self.run.folder / 'cloud.err')}"

    def send(self, message):
        try:
            with self.writing:
                self.proc.stdin.write(json.dumps(message) + "\n")
                self.proc.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            raise Fault("the cloud double ended")

    def script_later(self, seconds, message):
        """Scripts the double `seconds` from now without waiting for its answer (the run goes on
        meanwhile); a double that ended by then takes nothing."""
        def send():
            try:
                self.send(message)
            except Fault:
                pass
        timer = threading.Timer(seconds, send)
        timer.daemon = True
        timer.start()
        self.timers.append(timer)

    def read(self, timeout):
        """Takes the double's next line: command results and script answers are kept."""
        line = self.lines.next(timeout)
        if line is None:
            raise Fault("the cloud double ended")
        if line.startswith("board_command_result "):
            self.results.append(json.loads(line.split(" ", 1)[1]))
        elif line.startswith("script: "):
            self.scripted.append(line[len("script: "):])

    def script(self, message, timeout=10):
        """Scripts the double ({"acks": [...]}, {"stall": "end"}, {"context": "hold"|"answer"},
        {"game_state": ...}: tools/cloud_double/scripting.h) and waits until it took the line."""
        before = len(self.scripted)
        self.send(message)
        until = time.monotonic() + timeout
        while len(self.scripted) == before:
            if time.monotonic() > until:
                raise Fault(f"the cloud double did not take {message}")
            self.read(min(0.5, until - time.monotonic()))
        if "unknown" in self.scripted[-1]:
            raise Fault(f"the cloud double refused {message}: {self.scripted[-1]}")

    def answer_stall(self, timeout=20, refuse=False):
        """The game answers what it stalls on now, late ({"stall": "answer"}): "applied" on the
        board's current connection, each in the turn it names; with `refuse` it refuses them
        ({"stall": "refuse"}: "rejected", LATE_REFUSAL_REASON). Waits until the station is linked
        to the game for it; how many events the game answered."""
        until = time.monotonic() + timeout
        while True:
            self.script({"stall": "refuse" if refuse else "answer"})
            answered = int(self.scripted[-1].rsplit(" ", 1)[1])
            if answered or time.monotonic() > until or OVERDUE.is_set():
                return answered
            time.sleep(0.5)

    def command(self, kind, request_id, timeout=90):
        """Sends a remote board command as the web game does; its final result (status, message)."""
        message = {"type": kind, "requestId": request_id, "expiresAt": int(time.time() * 1000) + 120_000}
        if kind in ("engine_reset", "engine_calibrate"):
            message["emptyConfirmed"] = True
        self.send(message)
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            for result in self.results:
                if result.get("requestId") == request_id and result.get("status") in ("completed", "failed"):
                    return result.get("status"), result.get("message", "")
            self.read(min(0.5, until - time.monotonic()))
        raise Fault(f"no final result of the remote {kind}")

    def play(self, move):
        """The web game moves on by itself: "other_player" takes the turn, "own_turn" gives the
        account's player the next one."""
        self.send({"game": move})

    def kill(self):
        for timer in self.timers:
            timer.cancel()
        if self.running():
            self.ended_by_run = True
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        for timer in self.timers:
            timer.cancel()
        if self.running():
            self.ended_by_run = True
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()


class Station:
    """The recognition service over its pipes: requests with ids, replies in order."""

    def __init__(self, run):
        self.run = run
        self.proc = None
        self.ended_by_run = False  # the run killed or stopped it (a case's own fault, the run's end)
        self.next_id = 0
        self.starts = 0

    def env(self):
        env = dict(os.environ)
        base = self.run.base
        env.update({"ORVANE_NATIVE_DATA_DIR": str(base / "data"), "XDG_RUNTIME_DIR": str(base / "run"),
                    "XDG_CONFIG_HOME": str(base / "config"), "XDG_DATA_HOME": str(base / "xdg"),
                    "ORV_VIRTUAL_CAMERAS": str(base / "cameras"),
                    "ORVANE_CLOUD_HOST": f"localhost:{self.run.cloud.port}",
                    "ORVANE_CLOUD_CA_FILE": self.run.cloud.ca_file, "QT_QPA_PLATFORM": "offscreen"})
        env.pop("ORV_COMPARE_CAMERA_ADAPTER", None)
        return env

    def spawn(self):
        """Starts the process; returns without waiting for its hello."""
        self.starts += 1
        self.ended_by_run = False
        self.stderr = open(self.run.folder / f"service-{self.starts}.err", "w")
        self.proc = subprocess.Popen([str(self.run.build / "bin/orvane-native"), "--service-stdio",
                                      str(self.run.base / "data/events.sqlite")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                     env=self.env(), cwd=self.run.base)
        self.lines = Lines(self.proc.stdout)

    def hello(self, timeout=60):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            line = self.lines.next(until - time.monotonic())
            if line is None:
                raise Fault(f"the service ended at its start (status {self.proc.wait()}): {self.err_tail()}")
            if line and json.loads(line).get("type") == "service_ready":
                return
        raise Fault("the service gave no hello")

    def err_tail(self):
        self.stderr.flush()
        return last_lines(self.run.folder / f"service-{self.starts}.err")

    def ended(self):
        """How the service ended, with its last lines of standard error; None while it runs."""
        how = how_it_ended(self.proc, self.ended_by_run)
        return how and f"{how}: {self.err_tail()}"

    def gone(self):
        """Why the service no longer answers: its pipes closed as it ended (waited for briefly)."""
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        return self.ended() or self.err_tail()

    def ask(self, request, timeout=70):
        self.next_id += 1
        request = dict(request, id=self.next_id)
        try:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise Fault(f"the service ended: {self.gone()}")
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            line = self.lines.next(until - time.monotonic())
            if line is None:
                raise Fault(f"the service ended: {self.gone()}")
            if not line:
                continue
            doc = json.loads(line)
            if doc.get("type") == "local_event":
                continue
            if doc.get("id") == self.next_id:
                return doc
        raise Fault(f"no reply to {request['command']}")

    def result(self, request, step):
        reply = self.ask(request)
        if reply.get("ok") is not True:
            raise Fault(f"{step}: {json.dumps(reply.get('error'), ensure_ascii=False)}")
        return reply.get("result")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        if self.running():
            self.ended_by_run = True
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if not self.running():
            return
        self.ended_by_run = True
        try:
            self.ask({"command": "stop"})
            self.proc.stdin.write('{"command":"shutdown"}\n')
            self.proc.stdin.close()
            self.proc.wait(60)
        except (Fault, BrokenPipeError, OSError, subprocess.TimeoutExpired):
            self.kill()

    def sign_in(self, timeout=60):
        """Signs in unless the stored session holds, and waits until the game is connected."""
        until = time.monotonic() + timeout
        logged_in = taken_over = False
        while True:
            status = self.result({"command": "cloud_status"}, "cloud_status")
            if status.get("authenticated") is True and status.get("game_connected") is True:
                return
            if status.get("takeover_available") is True and not taken_over:
                # A new board id finds the account open under the old one: the user takes it over.
                reply = self.ask({"command": "login", "username": "demo", "password": "demo", "takeover": True})
                taken_over = reply.get("ok") is True
                if taken_over:
                    self.run.notes.append("signed in again with a take-over")
            elif status.get("authenticated") is not True and not logged_in:
                # A stored session is restored by itself; the login is refused meanwhile.
                reply = self.ask({"command": "login", "username": "demo", "password": "demo"})
                logged_in = reply.get("ok") is True
            if time.monotonic() > until or OVERDUE.is_set():
                raise Fault(f"not linked to the game: {json.dumps(status.get('state'), ensure_ascii=False)}")
            time.sleep(0.05)

    def start_board(self, config):
        """ "Board starten" in the window, with what the cameras show as they open."""
        self.run.note_start()
        self.result({"command": "start", "config": config}, "start")

    def sign_in_and_start(self, config, timeout=60):
        """Signs in, waits for the game and starts the board from the window."""
        self.sign_in(timeout)
        self.start_board(config)

    def sign_in_and_start_remotely(self, timeout=60):
        """Signs in, waits for the game, and the web game starts the board with the account's active
        calibration: the start's checks of preferences.json and active-config.txt run. A refusal
        is a Fault with the board's text."""
        self.sign_in(timeout)
        self.run.remote_start()


def chunks_of(data, start, end):
    """The RIFF chunks between two offsets: (id, offset, size) each."""
    out = []
    while start + 8 <= end:
        cid, size = data[start:start + 4], struct.unpack("<I", data[start + 4:start + 8])[0]
        out.append((cid, start, size))
        start += 8 + size + (size & 1)
    return out


def clip_packets(data):
    """The JPEG packets of a Motion-JPEG AVI's frames, and where its "movi" list begins."""
    top = chunks_of(data, 12, len(data))
    movi = next(c for c in top if c[0] == b"LIST" and data[c[1] + 8:c[1] + 12] == b"movi")
    frames = [data[o + 8:o + 8 + n] for cid, o, n in chunks_of(data, movi[1] + 12, movi[1] + 8 + movi[2])
              if cid == b"00dc"]
    return frames, movi[1]


def composed_clip(sources, target, order):
    """Writes `target` as a Motion-JPEG AVI of the frames in `order` ((source, frame) pairs: an
    index into `sources`, clips of one size and rate, and a frame of it; repeats allowed): the
    same packets, so every frame decodes to the same picture as in its source."""
    datas = [source.read_bytes() for source in sources]
    read = [clip_packets(data) for data in datas]
    packets = [frames for frames, _ in read]
    body, index = bytearray(b"movi"), bytearray()
    for source, i in order:
        packet = packets[source][i]
        index += b"00dc" + struct.pack("<III", 0x10, len(body), len(packet))
        body += b"00dc" + struct.pack("<I", len(packet)) + packet + (b"\0" if len(packet) & 1 else b"")
    head = bytearray(datas[0][:read[0][1]])
    count = struct.pack("<I", len(order))
    for name, at in ((b"avih", 16), (b"strh", 32), (b"dmlh", 0)):
        pos = head.find(name)
        if pos >= 0:
            head[pos + 8 + at:pos + 12 + at] = count
    out = head + b"LIST" + struct.pack("<I", len(body)) + body + b"idx1" + struct.pack("<I", len(index)) + index
    out[4:8] = struct.pack("<I", len(out) - 8)
    target.write_bytes(bytes(out))


def first_event(truth, kind):
    return min(e["frame"] for e in truth["events"] if e["kind"] == kind)


def held_darts(truth, darts, hold_s):
    """`hold_s` seconds of the round's frames with its first `darts` darts in the board (those
    between the last of them and the next, repeated), and the frame where the clip goes on."""
    lands = sorted(d["lands"] for d in truth["darts"])
    following = lands[darts] if darts < len(lands) else first_event(truth, "hand_in")
    first, last = lands[darts - 1] + 1, following - 1
    span = list(range(first, max(first + 1, last)))
    return [("round", f) for f in span * max(1, math.ceil(hold_s * truth["fps"] / len(span)))], following


def paused_order(truths, darts, hold_s):
    """The round with a pause of `hold_s` seconds after its dart `darts`: the player waits with
    those darts in the board before throwing on."""
    hold, following = held_darts(truths["round"], darts, hold_s)
    return [("round", f) for f in range(following)] + hold + \
        [("round", f) for f in range(following, truths["round"]["frames"])]


def scene_order(truths, darts, then, hold_s):
    """The clips' frames, as (clip name, frame) pairs, for cameras that open on the board with the
    visit's first `darts` darts in it: `hold_s` seconds of those darts (the frames between the
    last of them and the next one, repeated), then with `then` "throws" the rest of the visit,
    with "pulled" the hand that pulls those darts (the round rendered with its first darts only)
    and a whole visit after it. Every visit of the loop stays whole: the clip's end (those darts
    in the board) runs on into its start. Also the index of the first frame after the pull's
    hand left, or None."""
    round_ = truths["round"]
    hold, following = held_darts(round_, darts, hold_s)
    pulled_at = None
    if then == "pulled":
        clip = "round" if darts >= len(round_["darts"]) else f"first-{darts}"
        rest = [(clip, f) for f in range(following, truths[clip]["frames"])]
        pulled_at = len(hold) + first_event(truths[clip], "hand_out") - following
        if clip != "round":
            rest += [("round", f) for f in range(0, round_["frames"])]
    else:
        rest = [("round", f) for f in range(following, round_["frames"])]
    return hold + rest + [("round", f) for f in range(0, following)], pulled_at


def read_record(path):
    """The double's record; a last line it is still writing is left for the next read."""
    out = []
    if path.exists():
        text = path.read_text()
        for line in text.split("\n")[:-1] if not text.endswith("\n") else text.splitlines():
            if line.strip():
                out.append(json.loads(line))
    return out


def wall_ms():
    """The wall clock in ms, as the double's record times what its game answered."""
    return int(time.time() * 1000)


# Set when a run went over its time: every wait ends at once, so the run ends and is counted.
OVERDUE = threading.Event()


def wait_for(predicate, timeout, step=0.02):
    until = time.monotonic() + timeout
    while time.monotonic() < until and not OVERDUE.is_set():
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Run:
    """One run of one case in a data folder of its own."""

    def __init__(self, driver, case, index):
        self.driver = driver
        self.build = driver.build
        self.base = driver.base
        self.case = case
        self.index = index
        self.failed = False
        self.folder = driver.base / "runs" / f"{case}-{index}"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.record = self.folder / "record.jsonl"
        self.notes = []
        self.findings = []  # faults a case itself found, beside the checks at the end
        self.commands = 0
        self.released = set()
        self.released_at = {}  # review key -> the wall time (ms) the user pressed "Trotzdem senden"
        # Darts the game received and did not answer: dart id -> the transportId of that copy.
        self.unanswered = {}
        # Darts of a turn still open at a kill that the game had received and not answered: dart id
        # -> the envelope of that copy, which must reach that turn (kept_in_turn_faults).
        self.kept_in_turn = {}
        # The darts the review summary named as at the game twice ("doubled"), as it last named them.
        self.doubled = {}
        # Copies the user discarded that the game had received and not answered: dart id -> its
        # transportId; and those the summary named as counted after all ("discarded_counted"), by
        # transportId, as it last named them.
        self.discarded = {}
        self.counted_discards = {}
        self.clip_order = None  # the cameras' clip as rendered
        # How the cameras open at the board's next start, and each start with the journal's last
        # row before it: which run's darts the board saw in the board at its start.
        self.opening = {"how": "empty", "darts": 0}
        self.starts = []
        self.final_status = None  # the service's status at the end: what the window shows
        self.cloud = Cloud(self, driver.port)
        self.station = Station(self)
        self.config = driver.config
        self.truths = driver.truths
        self.truth = driver.truths[case if case in SCENES else "round"]

    def note_start(self):
        self.starts.append(dict(self.opening, mark=self.journal_mark()))

    def remote_start(self):
        """The web game starts the board with the account's active calibration."""
        self.commands += 1
        self.note_start()
        status, message = self.cloud.command("engine_start", f"start-{self.commands}")
        if status != "completed":
            raise Fault(f"remote start refused: {message}")

    # What the game holds.
    def events(self):
        """The events the game answered, without its own moves of the turn."""
        return [e for e in read_record(self.record) if e["envelope"].get("kind") != "game.turn"]

    def finished_takeouts(self):
        return sum(1 for e in self.events() if e["envelope"].get("kind") == "orv.takeout"
                   and e["envelope"].get("data", {}).get("event") == "finished" and e["ack"] == "applied")

    def wait_events(self, count, timeout=40):
        if not wait_for(lambda: len(self.events()) >= count, timeout):
            raise Fault(f"the game did not get {count} events")

    def fresh_data(self, mounted):
        data = self.base / "data"
        if data.is_mount():
            subprocess.run(["umount", str(data)], check=False)
        shutil.rmtree(data, ignore_errors=True)
        if mounted:
            # A small tmpfs as the data folder: what the template holds and 256 MiB more. The rounds'
            # reports (reference pictures, some 15 MiB a minute) and an automatic dump take their
            # share of it: with 64 MiB they filled what the case freed again within two minutes.
            data.mkdir()
            template = self.base / "template"
            size = sum(f.stat().st_size for f in template.rglob("*") if f.is_file()) + (256 << 20)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", str(data)], check=True)
        shutil.copytree(self.base / "template", data, symlinks=True, dirs_exist_ok=True)

    def darts_shown(self):
        """How many darts of the visit the cameras show now (the clip's frame against its truth)."""
        shown = self.clip_frame()
        if shown is None:
            raise Fault("the cameras' frame is not known")
        clip, frame = shown
        return sum(1 for d in self.truths[clip]["darts"]
                   if d["lands"] <= frame and (d["leaves"] < 0 or frame < d["leaves"]))

    def darts_in(self, darts, then="throws", hold_s=3.5):
        """The cameras show the board with the visit's first `darts` darts in it when they next
        open: the player left them in while the station was not looking, and then throws on, or
        with `then` "pulled" pulls them after `hold_s` seconds. Returns the clip's index of the
        first frame after the pull (None when the player throws on)."""
        order, pulled_at = scene_order(self.truths, darts, then, hold_s)
        self.show(order)
        self.opening = {"how": "continues" if then == "throws" else "pulled", "darts": darts}
        self.notes.append(f"the cameras open on the board with {darts} darts in it"
                          f"{'' if then == 'throws' else f', pulled after {hold_s:.0f} s'}")
        return pulled_at

    def show(self, order):
        """The cameras' clips, from their next opening on: the frames of `order` ((clip name,
        frame) pairs)."""
        self.clip_order = order
        names = sorted({clip for clip, _ in order})
        sources = [self.driver.clips[name] for name in names]
        pairs = [(names.index(clip), frame) for clip, frame in order]
        for clip in sorted(self.driver.clips["round"].glob("*.avi")):
            part = self.base / "cameras" / (clip.name + ".part")
            composed_clip([folder / clip.name for folder in sources], part, pairs)
            part.replace(self.base / "cameras" / clip.name)

    def begin(self):
        for clip in self.driver.clips["round"].glob("*.avi"):
            shutil.copy(clip, self.base / "cameras" / clip.name)
        if self.case in CLIPS:
            self.show(CLIPS[self.case](self.truths))
        self.fresh_data(self.case in FULL_DISKS)
        self.cloud.start()
        self.station.spawn()
        self.station.hello()
        self.station.sign_in_and_start(self.config)

    def restart_station(self, attempts=4, remote=False):
        """Starts the station again until it takes a round's start; a fault after the given tries."""
        last = None
        for _ in range(attempts):
            self.station.kill()
            try:
                self.station.spawn()
                self.station.hello()
                if remote:
                    self.station.sign_in_and_start_remotely()
                else:
                    self.station.sign_in_and_start(self.config)
                return
            except Fault as fault:
                last = fault
                self.notes.append(f"start failed: {fault}")
        raise Fault(f"the station does not start again: {last}")

    def visits_after_recovery(self, visits=2):
        """Waits until `visits` visits thrown after the recovery ended in the game: rounds whose darts
        the journal recorded only after it, each with its finished takeout applied. (Visits stored
        late, or waiting from before the fault, do not count: they are checked at the end.)"""
        mark = self.journal_mark()
        period = self.truth["frames"] / self.truth["fps"]
        timeout = 30 + (visits + 1) * 2 * period
        def ended():
            if self.station.running():
                self.answer_question()
            return len(self.visits_ended_after(mark)) >= visits or not self.station.running()
        if not wait_for(ended, timeout, 0.2):
            status = self.cloud_status() if self.station.running() else {}
            raise Fault(f"{len(self.visits_ended_after(mark))} of {visits} visits reached the game after the fault"
                        f" (cloud: {status.get('state')!r}, last delivery {status.get('last_delivery')!r})")
        if not self.station.running():
            raise Fault(f"the service ended: {self.station.ended()}")

    def journal_mark(self):
        try:
            db = self.journal()
            mark = db.execute("SELECT coalesce(max(rowid),0) FROM events").fetchone()[0]
            db.close()
            return mark
        except sqlite3.Error:
            return 0

    def visits_ended_after(self, mark):
        """The rounds whose first dart the journal recorded after `mark` and whose takeout the game
        applied as finished."""
        try:
            db = self.journal()
            rows = db.execute("SELECT dart_id, min(rowid) FROM events WHERE owner=? AND kind LIKE 'dart.%'"
                              " GROUP BY dart_id", (LOCAL_OWNER,)).fetchall()
            db.close()
        except sqlite3.Error:
            return set()
        first = {}
        for dart, rowid in rows:
            key = dart.rsplit(":", 1)[0]
            first[key] = min(first.get(key, rowid), rowid)
        fresh = {key for key, rowid in first.items() if rowid > mark}
        ended = set()
        for e in self.events():
            data = e["envelope"].get("data", {})
            if e["envelope"].get("kind") != "orv.takeout" or data.get("event") != "finished" or e["ack"] != "applied":
                continue
            takeout = str(data.get("takeoutId", ""))
            for head in ("takeout:deferred:", "takeout:"):
                if takeout.startswith(head):
                    ended.add(takeout[len(head):])
                    break
        return fresh & ended

    def status(self):
        return self.station.result({"command": "status"}, "status") or {}

    def cloud_status(self):
        """What the window's poll shows of the game: the transport and the review of held visits.
        The darts its review names as at the game twice, and the discarded copies it names as
        counted, are kept (Run.doubled, Run.counted_discards)."""
        status = self.station.result({"command": "cloud_status"}, "cloud_status") or {}
        for entry in doubled_of(status):
            self.doubled[entry["dart_id"]] = entry
        for entry in counted_discards_of(status):
            self.counted_discards[entry["transport_id"]] = entry
        return status

    def clip_position(self):
        """How many frames the cameras' clip has played since they opened, from the first camera's
        newest frame; None while unknown."""
        cameras = self.status().get("cameras") or []
        if not cameras:
            return None
        number, paced = cameras[0].get("latest_frame_number"), cameras[0].get("paced_frames")
        if not isinstance(number, int) or number <= 0 or not isinstance(paced, int):
            return None
        return number - 1 + paced

    def clip_frame(self):
        """The clip and frame the cameras show now (the rendered round's own, or of the clip the
        cameras' one was put together from)."""
        position = self.clip_position()
        if position is None:
            return None
        order = self.clip_order or [("round", f) for f in range(self.truth["frames"])]
        return order[position % len(order)]

    def reset_on_empty_board(self):
        """Presses "Reset · neue Referenz" as a user would: with the board empty. It takes the
        pictures of that moment as the empty board, so it waits for the clips' lead-in."""
        first_dart = min(d["lands"] for d in self.truth["darts"])
        until = time.monotonic() + 3 * self.truth["frames"] / self.truth["fps"]
        while time.monotonic() < until and not OVERDUE.is_set():
            shown = self.clip_frame()
            if shown is not None and shown[0] == "round" and shown[1] < first_dart - 60:  # two seconds of empty board
                self.station.result({"command": "reset_reference", "user_requested": True}, "reset")
                return
            time.sleep(0.05)
        raise Fault("the cameras never showed the empty board")

    def wait_position(self, position, timeout):
        """Waits until the cameras' clip played past `position`."""
        if not wait_for(lambda: (self.clip_position() or 0) >= position, timeout, 0.1):
            raise Fault(f"the cameras did not reach frame {position} of their clip")

    def answer_question(self):
        """Answers the station's question whether an interrupted visit's darts are still in the
        board, as the user does: by looking at the board."""
        asked = (self.cloud_status().get("interrupted_visit") or {})
        if asked.get("state") != "ask":
            return
        shown = self.darts_shown()
        action = "in_board" if shown else "empty"
        reply = self.station.ask({"command": "interrupted_visit", "action": action})
        self.notes.append(f"asked whether the darts are in the board ({asked.get('reason')}): answered {action}"
                          f" ({'ok' if reply.get('ok') else reply.get('error')})")

    def reviewed_status(self, timeout=10):
        """The service's status once it holds a whole review summary: the service empties it when
        the user sent a held visit, until its review thread answered again (a second or so)."""
        until = time.monotonic() + timeout
        while True:
            status = self.cloud_status()
            review = status.get("transport_review")
            if isinstance(review, dict) and ("requires_review" in review or "error" in review):
                return status
            if time.monotonic() > until or OVERDUE.is_set():
                return status
            time.sleep(0.2)

    def summarised_status(self, timeout=15):
        """The service's status once its review summary counts every dart the journal holds for
        the review. The summary is computed again a second or two after the game's turn stands
        still, so a hold just before the game's last turns would be read from the one before."""
        until = time.monotonic() + timeout
        while True:
            status = self.reviewed_status()
            counters = (status.get("transport_review") or {}).get("counters") or {}
            shown = counters.get("held_context_changed_open")
            if (isinstance(shown, int) and shown >= self.held_in_journal(status)) or time.monotonic() > until \
                    or OVERDUE.is_set():
                return status
            time.sleep(0.2)

    def held_in_journal(self, status):
        """The darts and takeouts the journal holds for the review, of the status's owner and board."""
        try:
            db = self.journal()
        except sqlite3.Error:
            return 0
        try:
            return db.execute("SELECT count(*) FROM events WHERE owner=? AND board=? AND "
                              "receipt='held_context_changed'",
                              (str(status.get("owner") or ""), str(status.get("board_id") or ""))).fetchone()[0]
        except sqlite3.Error:
            return 0
        finally:
            db.close()

    def release_held(self, timeout=60):
        """Releases what the station holds back, as the user does with "Trotzdem senden" on the play
        page; a held visit that the status does not show, or that cannot be sent, is a fault."""
        until = time.monotonic() + timeout
        last = ""
        while time.monotonic() < until and not OVERDUE.is_set():
            status = self.summarised_status()
            review = status.get("transport_review") or {}
            rows = [r for r in review.get("reviews") or [] if r.get("key") and r.get("key") not in self.released]
            if not rows:
                return
            row = rows[0]
            if review.get("can_send") is True and row.get("can_send") is not False:
                pressed = wall_ms()
                reply = self.station.ask({"command": "transport_review", "key": row["key"], "action": "send"})
                if reply.get("ok") is True:
                    self.released.add(row["key"])
                    self.released_at.setdefault(row["key"], pressed)
                    self.notes.append(f"released held visit {row['key']} ({row.get('reason')})")
                    time.sleep(1.0)
                    continue
                last = json.dumps(reply.get("error"), ensure_ascii=False)
            else:
                last = (f"{row.get('reason')}: {row.get('reason_text')} (game connected "
                        f"{status.get('game_connected')}, {status.get('state')}, proof {review.get('proof_error')!r})")
            time.sleep(0.2)
        raise Fault(f"a held visit cannot be sent: {last}")

    def finish(self):
        """Releases what the station holds back, then stops the station and the double. What the
        window shows at the end (the service's status) is kept for the checks."""
        time.sleep(1.0)  # the last acknowledgements reach the journal
        try:
            if self.station.running():
                try:
                    self.answer_question()
                    if self.case in NOTHING_TO_REVIEW:
                        self.findings += held_without_cause(self.reviewed_status().get("transport_review") or {})
                    self.release_held()
                    wait_for(lambda: not self.undelivered(), 20, 0.2)
                finally:
                    try:
                        self.final_status = self.summarised_status()
                        (self.folder / "status-at-end.json").write_text(
                            json.dumps(self.final_status, indent=1, ensure_ascii=False))
                    except Fault as fault:
                        self.findings.append(f"no status at the end: {fault}")
            else:
                self.findings.append(f"the service was not running at the end: {self.station.ended()}")
            if not self.cloud.running():
                self.findings.append(f"the cloud double was not running at the end: {self.cloud.ended()}")
        finally:
            self.station.stop()
            self.cloud.stop()

    def undelivered(self):
        """Throws and takeouts of the journal still waiting for the game."""
        try:
            db = self.journal()
            n = db.execute("SELECT count(*) FROM events WHERE owner<>? AND kind LIKE 'orv.%' AND receipt IS NULL",
                           (LOCAL_OWNER,)).fetchone()[0]
            n += db.execute("SELECT count(*) FROM deferred_rounds WHERE status='waiting'").fetchone()[0]
            db.close()
            return n
        except sqlite3.Error:
            return 0

    def cleanup(self):
        self.station.kill()
        self.cloud.kill()
        data = self.base / "data"
        # A run with a fault keeps its folder, for what its journal and logs show.
        kept = self.driver.keep or self.failed
        if kept:
            shutil.copytree(data, self.folder / "data", symlinks=True, dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("filler"))
        if data.is_mount():
            subprocess.run(["umount", str(data)], check=False)
        if not kept:
            shutil.rmtree(self.folder, ignore_errors=True)

    def journal(self):
        db = sqlite3.connect(f"file:{self.base / 'data/events.sqlite'}?mode=ro", uri=True, timeout=10)
        db.row_factory = sqlite3.Row
        return db


def round_of(dart):
    """The station's round of a dart id (run ":" round ":" event): run ":" round."""
    return dart.rsplit(":", 1)[0]


def run_of(dart):
    return dart.split(":", 1)[0]


def takeout_round(takeout_id):
    """The station's round a takeout id names ("takeout:" or "takeout:deferred:" and the round);
    None for another id."""
    for head in ("takeout:deferred:", "takeout:"):
        if takeout_id.startswith(head) and ":" in takeout_id[len(head):]:
            return takeout_id[len(head):]
    return None


def number_key(dart):
    return dart["number"] if isinstance(dart["number"], int) else 99


def turn_faults(record, seen, opened, fields, users=frozenset(), revised=None):
    """What the game holds against the station's rounds. `record` is the double's record in
    order (each line with the game's turn after it), `seen` the order in which the station saw
    its darts (dart id -> its first local event's row), `opened` how the cameras opened at the
    start each run of the board ran after (run id -> {"how", "darts"}), `fields` the clip's
    fields of darts 1..3, `users` the darts that reached the game only through the user's own
    "Trotzdem senden" (users_darts), `revised` the field of each dart the station corrected (dart
    id -> the field of its newest revision in the journal). Each game turn holds the darts of one
    station round, at most three, numbered 1..n in the order the station saw them, with the
    clip's fields (a corrected dart's newest field) once the game applied the corrections it
    took; a turn goes on with the first round of a later run only where that run's cameras
    opened on the board with exactly the turn's darts in it and the player threw on, and such a
    visit does go on in its turn; no station round goes into two turns, except that the darts
    the user sent of a held visit may go into a turn of their own, which holds only them, each
    with its own field (that is noted); a throw goes into the turn it names, a correction into
    the turn of its dart; a takeout ends the turn it names, which holds its own visit's darts (or
    those the cameras of its run opened on), and a turn is ended once. Faults and notes."""
    faults, notes = [], []
    revised = revised or {}
    turn = [1, 1, 1, 0]
    turns = {}  # game turn -> the darts applied in it, in the game's order
    where = {}  # dart id -> its game turn
    rounds = {}  # the station's round -> the game turns its darts went to
    ended = {}
    takeouts = []  # (takeout id, the turn it ended)
    for e in record:
        env, data = e["envelope"], e["envelope"].get("data", {})
        # A late answer (the double's "late") is applied in the turn its event names.
        late = e.get("late") is True
        key = json.dumps(env.get("turnId") if late else turn)
        applied = e["ack"] == "applied"
        dart = str(data.get("engineId", ""))
        if applied and env.get("kind") == "orv.throw":
            if env.get("turnId") != turn and not late:
                faults.append(f"a throw of turn {env.get('turnId')} went into the game's turn {turn}")
            turns.setdefault(key, []).append({"number": data.get("dartNumber"), "dart": dart,
                                              "field": data.get("segment")})
            where[dart] = key
            rounds.setdefault(round_of(dart), []).append(key)
        elif applied and env.get("kind") == "orv.throw.correction":
            held = next((d for d in turns.get(where.get(dart), []) if d["dart"] == dart), None)
            if held is None:
                faults.append(f"the game applied a correction of dart {dart}, which it does not hold")
            else:
                if json.dumps(env.get("turnId")) != where[dart]:
                    faults.append(f"a correction of dart {dart} names turn {env.get('turnId')}, its dart is in"
                                  f" turn {where[dart]}")
                held["field"], held["number"] = data.get("segment"), data.get("dartNumber")
        if applied and env.get("kind") == "orv.takeout" and data.get("event") == "finished":
            if env.get("turnId") != turn and not late:
                faults.append(f"the takeout {data.get('takeoutId')} of turn {env.get('turnId')} ended the game's turn"
                              f" {turn}")
            ended[key] = ended.get(key, 0) + 1
            takeouts.append((str(data.get("takeoutId", "")), key))
        turn = e["turn"]
    users_turns = {key for key, darts in turns.items() if all(d["dart"] in users for d in darts)}
    for key, darts in turns.items():
        # The game places a dart by its number: one lost on its way and sent again after a later
        # dart of its visit arrives last but keeps its place.
        by_number = sorted(darts, key=number_key)
        numbers = [d["number"] for d in by_number]
        # A dart of the turn's visit that the game lacks (held and named in the window, or sent
        # by the user into a turn of its own) may leave its number free.
        here = {d["dart"] for d in darts}
        visits = {round_of(d["dart"]) for d in darts}
        free = {place_in_visit(other, seen, opened) + 1 for other in seen
                if round_of(other) in visits and other not in here
                and (other not in where or where[other] in users_turns)} if key not in users_turns else set()
        whole = all(isinstance(n, int) for n in numbers) and len(set(numbers)) == len(numbers) and \
            (not numbers or min(numbers) >= 1) and set(range(1, max(numbers, default=0) + 1)) - set(numbers) <= free
        gaps = whole and max(numbers, default=0) > len(numbers)
        if not whole:
            faults.append(f"turn {key} holds darts numbered {[d['number'] for d in darts]}")
        if len(darts) > 3:
            faults.append(f"turn {key} holds {len(darts)} darts")
        order = [seen.get(d["dart"], 0) for d in by_number]
        if order != sorted(order):
            faults.append(f"turn {key} numbers its darts other than as thrown: "
                          f"{[(d['number'], d['dart']) for d in by_number]}")
        # The station's rounds in the turn, each with how many darts the turn held before it.
        parts = []
        for i, d in enumerate(darts):
            if not parts or parts[-1][0] != round_of(d["dart"]):
                parts.append((round_of(d["dart"]), i))
        for (before_round, _), (later, held) in zip(parts, parts[1:]):
            scene = opened.get(run_of(later), {"how": "empty", "darts": 0})
            if run_of(later) == run_of(before_round) or scene["how"] != "continues" or scene["darts"] != held:
                faults.append(f"turn {key} holds darts of two visits: the station's round {later} after {held} darts"
                              f" of {before_round} (the cameras opened at its start {describe_scene(scene)})")
        # A dart's field is the clip's at its place in the turn; in a turn of the user's own its
        # place in its visit.
        places = [place_in_visit(d["dart"], seen, opened) if key in users_turns
                  else d["number"] - 1 if gaps else i
                  for i, d in enumerate(by_number)]
        expected = [revised.get(d["dart"], fields[i] if i < len(fields) else None) for i, d in zip(places, by_number)]
        if [d["field"] for d in by_number] != expected:
            faults.append(f"turn {key} holds {[d['field'] for d in by_number]}, not one visit's {expected}")
    for station_round, keys in rounds.items():
        own = {k for k in keys if k in users_turns}
        station = set(keys) - own
        if len(station) > 1 or len(own) > 1:
            faults.append(f"the station's round {station_round} went into the turns {sorted(set(keys))}")
        elif own and station:
            notes.append(f"the darts of the station's round {station_round} that the user sent with \"Trotzdem"
                         f" senden\" went into turn {min(own)} of their own, the others into {min(station)}")
    # A takeout ends its own visit's turn: the turn holds darts of the round it names, or the
    # takeout is the pull of a run whose cameras opened on the turn's darts (the visit went on in
    # that run, and its pull is that run's takeout).
    for takeout, key in takeouts:
        visit = takeout_round(takeout)
        held = sorted({round_of(d["dart"]) for d in turns.get(key, [])})
        if visit is None or not held or visit in held:
            continue
        scene = opened.get(run_of(visit), {"how": "empty", "darts": 0})
        carried = scene["how"] in ("continues", "pulled") and scene["darts"] > 0 and \
            all(run_of(r) != run_of(visit) for r in held)
        if not carried:
            faults.append(f"the takeout {takeout} ended turn {key}, which holds the darts of {held}")
    # A visit that went on in the board goes on in its turn: the first round of a run whose cameras
    # opened on the visit's darts continues the turn that holds them (with three darts in, the
    # visit is whole: its takeout comes next, and the next dart opens a turn of its own). A first
    # dart the user sent went where the user's send put it.
    firsts = {}
    for key, darts in turns.items():
        for i, d in enumerate(darts):
            place = (seen.get(d["dart"], 0), key, i, d["dart"])
            if run_of(d["dart"]) not in firsts or place[0] < firsts[run_of(d["dart"])][0]:
                firsts[run_of(d["dart"])] = place
    for run, (_, key, held, dart) in firsts.items():
        scene = opened.get(run)
        if scene and scene["how"] == "continues" and scene["darts"] < 3 and held != scene["darts"] and \
                dart not in users:
            faults.append(f"the visit went on with {scene['darts']} darts in the board, but the next run's first dart"
                          f" went into turn {key} after {held} darts")
    for key, count in ended.items():
        if count > 1:
            faults.append(f"turn {key} was ended {count} times")
    return faults, notes


def place_in_visit(dart, seen, opened):
    """A dart's place in its visit (0 for the first): its place among its round's darts in the
    order the station saw them, after the darts the cameras opened on where its round is the
    first of a run whose visit went on in the board."""
    mine = round_of(dart)
    firsts = {}
    for other, row in seen.items():
        firsts[round_of(other)] = min(firsts.get(round_of(other), row), row)
    place = sum(1 for other, row in seen.items() if round_of(other) == mine and row < seen.get(dart, 0))
    scene = opened.get(run_of(dart)) or {}
    first_of_run = min((r for r in firsts if run_of(r) == run_of(dart)), key=lambda r: firsts[r], default=None)
    if scene.get("how") == "continues" and first_of_run == mine:
        place += scene.get("darts", 0)
    return place


def users_darts(record, released_at):
    """The darts that reached the game only through the user's own "Trotzdem senden": the game
    took their first throw (by the double's record of when it answered) after the user sent the
    held visit they belong to (`released_at`: review key, the visit's round or "@deferred:" and
    the round, -> the wall time in ms of the send)."""
    first = {}
    for e in record:
        env = e["envelope"]
        if e["ack"] == "applied" and env.get("kind") == "orv.throw":
            first.setdefault(str(env.get("data", {}).get("engineId", "")), e.get("at_ms"))
    darts = set()
    for dart, at in first.items():
        sent = [released_at[key] for key in (round_of(dart), "@deferred:" + round_of(dart)) if key in released_at]
        if sent and isinstance(at, int) and at >= min(sent):
            darts.add(dart)
    return darts


def describe_scene(scene):
    if scene["how"] == "empty":
        return "on the empty board"
    then = "the player threw on" if scene["how"] == "continues" else "the player pulled them"
    return f"with {scene['darts']} darts in the board, and {then}"


def runs_opened(run, seen):
    """How the cameras opened for each run of the board: the last start before its first dart."""
    first = {}
    for dart, rowid in seen.items():
        first[run_of(dart)] = min(first.get(run_of(dart), rowid), rowid)
    opened = {}
    for board_run, rowid in first.items():
        before = [s for s in run.starts if s["mark"] < rowid]
        if before:
            opened[board_run] = before[-1]
    return opened


def game_darts(record):
    """What the game holds of each dart in the end (dart id -> its field and number): the throw
    it applied, with the corrections it applied after it."""
    held = {}
    for e in record:
        env, data = e["envelope"], e["envelope"].get("data", {})
        if e["ack"] == "applied" and env.get("kind") in ("orv.throw", "orv.throw.correction"):
            dart = str(data.get("engineId", ""))
            if env["kind"] == "orv.throw" or dart in held:
                held[dart] = {"field": data.get("segment"), "number": data.get("dartNumber")}
    return held


def window_of(status):
    """What the window names of the throws held back, from the service's status at the end: the
    review rows of the transport review (key -> the darts the row counts), and whether the
    held-round notice ("Würfe zurückgehalten") shows the parked rounds that wait."""
    if not status:
        return {"rows": {}, "notice": False}
    review = status.get("transport_review") or {}
    rows = {}
    if review.get("requires_review") is True:
        for row in review.get("reviews") or []:
            if row.get("key"):
                rows[row["key"]] = row.get("darts") if isinstance(row.get("darts"), int) else 0
    return {"rows": rows, "notice": ((status.get("transport") or {}).get("waiting_rounds") or 0) > 0}


# Receipts that take a throw out of every visit of the review: what carries them is shown nowhere.
SETTLED = {"superseded_rebound", "discarded_by_user", "discarded_on_restart", "expired", "superseded_reset",
           "quarantined"}


def describe_revisions(revisions):
    return ", ".join(f"{'correction' if r['kind'] == 'orv.throw.correction' else 'throw'} {r['revision']}"
                     f" {r['receipt'] or 'pending'}" for r in revisions)


def dart_faults(seen, revisions, game, parked, window, released, damaged):
    """Every dart the station recognised (`seen`: dart id -> its first local event's row) is at
    the game as the station last recorded it, or the window names that very dart. `revisions`
    gives each dart's journal rows of its throw and corrections in order ({"kind", "revision",
    "receipt", "taken" by the game, "field", "number"}), `game` what the game holds of each dart
    in the end ({"field", "number"}), `parked` each parked round's status and the darts it holds
    ({"status", "darts"}), `window` what the window shows at the end (see window_of), `released`
    the keys sent with "Trotzdem senden"; with `damaged` a missing dart is a note.

    A dart the game does not hold, or holds otherwise than its newest revision (a correction it
    never took), is named where its own newest revision waits in its visit's review row (given up
    at a restart it is in no row) and that row counts at least the visit's darts the game lacks,
    or where its own round waits parked while the held-round notice shows, or is held for the
    review with a row of its own. Faults and notes."""
    faults, notes = [], []
    lacking = {}  # dart id -> what the game lacks of it: "dart" or "correction"
    for dart in set(seen) | set(revisions):
        revs = revisions.get(dart, [])
        newest = max(revs, key=lambda r: r["revision"]) if revs else None
        if not any(r["taken"] for r in revs):
            lacking[dart] = "dart"
        elif not newest["taken"] and game.get(dart) != {"field": newest["field"], "number": newest["number"]}:
            lacking[dart] = "correction"
    per_round = {}
    for dart in lacking:
        per_round[round_of(dart)] = per_round.get(round_of(dart), 0) + 1
    for dart in sorted(lacking, key=lambda d: (seen.get(d, 1 << 62), d)):
        key = round_of(dart)
        revs = revisions.get(dart, [])
        newest = max(revs, key=lambda r: r["revision"]) if revs else None
        parked_round = parked.get(key) or {}
        status = parked_round.get("status")
        how = (describe_revisions(revs) if revs else "never a throw") + (f", its round {status}" if status else "")
        row = window["rows"].get(key)
        named = (row is not None and newest is not None and newest["receipt"] not in SETTLED
                 and row >= per_round[key])
        if dart in parked_round.get("darts", ()):
            if status == "waiting" and window["notice"]:
                named = True
            elif (status or "").startswith("held_") and \
                    window["rows"].get("@deferred:" + key, 0) >= len(parked_round["darts"] & set(lacking)):
                named = True
        if named:
            notes.append(f"dart {dart} is not at the game; the window shows it ({how})")
        elif damaged:
            notes.append(f"dart {dart} is not at the game ({how}; its row was damaged)")
        else:
            sent = " (released with \"Trotzdem senden\")" if key in released or "@deferred:" + key in released else ""
            counted = f"; the review counts {row} darts of its visit, {per_round[key]} are not at the game" \
                if row is not None and row < per_round[key] else ""
            if lacking[dart] == "dart":
                faults.append(f"dart {dart} was recognised but is neither at the game nor shown in the window"
                              f" ({how}){sent}{counted}")
            else:
                held = game.get(dart) or {}
                faults.append(f"the correction of dart {dart} to {newest['field']} as dart {newest['number']} is"
                              f" neither at the game nor shown in the window ({how}){sent}{counted}; the game keeps"
                              f" {held.get('field')} as dart {held.get('number')}")
    return faults, notes


def receipt_faults(rows, received, damaged, doubled=None):
    """The journal's receipts against what the game answered. `rows` are the journal's throws,
    corrections and takeouts ({"dart_id", "revision", "kind", "receipt", "tid"}), `received` the
    game's record by transportId (its last answer of each, a late one too); with `damaged` (a
    journal damaged in place) a row applied that the game did not take is left alone. Nothing is
    applied in the journal that the game did not apply; what the game applied, took for the board
    only or refused the journal records so, whatever the station decided for the copy meanwhile;
    no dart is taken twice, unless the review named it at the game twice with those copies
    (`doubled`: dart id -> the summary's entry, see doubled_of)."""
    faults = []
    doubled = doubled or {}
    taken = {}  # dart id -> the transportIds of its throws the game took
    for row in rows:
        tid, receipt = row["tid"], row["receipt"]
        game = received[tid]["ack"] if tid in received else None
        if receipt == "applied" and game not in ("applied", "duplicate") and not damaged:
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} is applied in the journal, "
                          "not in the game")
        if game in ("applied", "duplicate") and receipt not in ("applied", "duplicate"):
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} was {game} by the game, "
                          f"the journal says {receipt or 'pending'}")
        elif game == "board_only" and receipt != "board_only":
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} was board_only by the game, "
                          f"the journal says {receipt or 'pending'}")
        elif game == "rejected" and receipt in ("applied", "duplicate", "board_only"):
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} was rejected by the game, "
                          f"the journal says {receipt}")
        # A revision the game never took (lost on its way) is no second copy of the dart.
        if row["kind"] == "orv.throw" and game in ("applied", "duplicate"):
            taken.setdefault(row["dart_id"], set()).add(tid)
    for dart, ids in taken.items():
        named_copies = {copy.get("transport_id") for copy in (doubled.get(dart) or {}).get("copies") or []}
        if len(ids) > 1 and not ids <= named_copies:
            faults.append(f"dart {dart} was taken by the game under {len(ids)} ids"
                          + (", the review names other copies" if dart in doubled else
                             ", and the review does not name it"))
    return faults


def doubled_of(status):
    """The darts the review summary of a status names as at the game twice (its "doubled"):
    entries {"dart_id", "field", "copies": [{"transport_id", "game", "turn", "dart_number"}, …]}."""
    review = (status or {}).get("transport_review") or {}
    entries = review.get("doubled") if isinstance(review, dict) else None
    return [e for e in entries if isinstance(e, dict) and isinstance(e.get("dart_id"), str)] \
        if isinstance(entries, list) else []


def counted_discards_of(status):
    """The copies the review summary of a status names as discarded by the user and counted by
    the game (its "discarded_counted"): entries {"dart_id", "field", "transport_id", "game", "turn",
    "dart_number"}."""
    review = (status or {}).get("transport_review") or {}
    entries = review.get("discarded_counted") if isinstance(review, dict) else None
    return [e for e in entries if isinstance(e, dict) and isinstance(e.get("transport_id"), str)] \
        if isinstance(entries, list) else []


def counted_discard_faults(named, record, discarded):
    """Each copy the user discarded (`discarded`: dart id -> its transportId) that the game applied
    after all is named by the review (`named`: transportId -> the summary's entry, see
    counted_discards_of) with the game, turn, number and field the game took it with; and the
    review names no other copy so."""
    faults = []
    applied = {e["envelope"].get("transportId"): e["envelope"] for e in record
               if e["ack"] == "applied" and e["envelope"].get("kind") in ("orv.throw", "orv.throw.correction")}
    for dart, tid in discarded.items():
        if tid in applied and tid not in named:
            faults.append(f"the game counts dart {dart}, which the user discarded, and the review does not name it")
    for tid, entry in named.items():
        env = applied.get(tid)
        if env is None or tid not in discarded.values():
            faults.append(f"the review names dart {entry.get('dart_id')} ({tid}) as discarded and counted by the"
                          " game, which " + ("does not hold it" if env is None else "the user did not discard"))
            continue
        data = env.get("data", {})
        if (entry.get("game"), entry.get("turn"), entry.get("dart_number"), entry.get("field")) != \
                (env.get("gameSessionId"), env.get("turnId"), data.get("dartNumber"), data.get("segment")):
            faults.append(f"the review names the discarded dart {entry.get('dart_id')} as {entry.get('field')}, dart"
                          f" {entry.get('dart_number')} of turn {entry.get('turn')} in game {entry.get('game')}; the"
                          f" game counts {data.get('segment')}, dart {data.get('dartNumber')} of turn"
                          f" {env.get('turnId')} in game {env.get('gameSessionId')}")
    return faults


def refused_faults(row, fields, reason):
    """The review row of a visit (`row`, None when the review shows none) names each of its darts
    the game refused (`fields`, the refused darts' fields) as refused with the game's `reason`, and
    none of them as received without an answer any more."""
    if row is None:
        return [f"the review shows no row for the visit of the darts the game refused ({', '.join(fields)})"]
    faults = []
    refused = [r for r in row.get("refused") or [] if isinstance(r, dict)]
    unanswered = list(row.get("received_unanswered") or [])
    for field in fields:
        match = next((r for r in refused if r.get("field") == field), None)
        if match is None:
            faults.append(f"the review row {row.get('key')} does not name {field} as refused by the game")
        elif match.get("reason") != reason:
            faults.append(f"the review row {row.get('key')} names {field} as refused for {match.get('reason')!r},"
                          f" the game said {reason!r}")
        if match is not None:
            refused.remove(match)
        if field in unanswered:
            unanswered.remove(field)
            faults.append(f"the review row {row.get('key')} still names {field}, which the game refused, as received"
                          " without an answer")
    return faults


def doubled_faults(doubled, record):
    """Each dart the review named as at the game twice (`doubled`, by dart id) is so: the copies it
    names are the throws of that dart the game applied, two or more, each with the game, turn and
    number the game took it in, and the field the game holds."""
    faults = []
    applied = {}  # dart id -> transportId -> the envelope the game applied
    for e in record:
        env = e["envelope"]
        if e["ack"] == "applied" and env.get("kind") == "orv.throw":
            applied.setdefault(str(env.get("data", {}).get("engineId", "")), {})[env.get("transportId")] = env
    for dart, entry in doubled.items():
        copies = {c.get("transport_id"): c for c in entry.get("copies") or [] if isinstance(c, dict)}
        held = applied.get(dart, {})
        if len(held) < 2 or set(copies) != set(held):
            faults.append(f"the review names dart {dart} at the game twice with {len(copies)} copies, the game holds"
                          f" it under {len(held)} ids")
            continue
        for tid, env in held.items():
            copy, data = copies[tid], env.get("data", {})
            if (copy.get("game"), copy.get("turn"), copy.get("dart_number")) != \
                    (env.get("gameSessionId"), env.get("turnId"), data.get("dartNumber")) or \
                    entry.get("field") != data.get("segment"):
                faults.append(f"the review names dart {dart} ({entry.get('field')}) as dart {copy.get('dart_number')}"
                              f" of turn {copy.get('turn')} in game {copy.get('game')}, the game took it as"
                              f" {data.get('segment')}, dart {data.get('dartNumber')} of turn {env.get('turnId')}"
                              f" in game {env.get('gameSessionId')}")
    return faults


def resent_faults(record, unanswered, released_at):
    """The station sends a dart the game received and did not answer (`unanswered`: dart id -> the
    transportId of that copy) only as that copy: a copy of it under another transportId that the
    game received before the user sent its visit with "Trotzdem senden" (`released_at`, by review
    key) is the station's own new revision."""
    faults = []
    copies = set()
    for e in record:
        env = e["envelope"]
        dart = str(env.get("data", {}).get("engineId", ""))
        if env.get("kind") != "orv.throw" or dart not in unanswered or env.get("transportId") == unanswered[dart] or \
                env.get("transportId") in copies:
            continue
        copies.add(env.get("transportId"))
        sent = [released_at[key] for key in (round_of(dart), "@deferred:" + round_of(dart)) if key in released_at]
        if not sent or not isinstance(e.get("at_ms"), int) or e["at_ms"] < min(sent):
            faults.append(f"the station sent dart {dart}, which the game had received and not answered, again as a new"
                          f" revision by itself ({env.get('transportId')})")
    return faults


def kept_in_turn_faults(record, kept):
    """A dart the game received and did not answer while its turn was still open, which a restart
    gave up, reaches that turn as that copy, numbered as thrown, whatever the game's state did
    meanwhile: `kept` maps each such dart id to the envelope of that copy. The game must have taken
    that very copy (its transportId, and so its turn and number); held for the review, sent as
    another revision or into another turn, it did not reach its turn."""
    faults = []
    for dart, copy in kept.items():
        tid, data = copy.get("transportId"), copy.get("data", {})
        if not any(e["ack"] in ("applied", "duplicate") and e["envelope"].get("transportId") == tid for e in record):
            faults.append(f"dart {dart} ({data.get('segment')}), received as dart {data.get('dartNumber')} of turn"
                          f" {copy.get('turnId')} and not answered, did not reach that turn as that copy")
    return faults


def problem_faults(record):
    """The game's checks of every envelope found nothing."""
    faults = []
    for e in record:
        if e["problems"]:
            faults.append(f"the game found problems: {e['problems']} in {e['envelope'].get('kind')}")
    return faults


def unseen_hold_faults(rounds, status):
    """No parked round waits while the station's status shows nothing: `rounds` are the journal's
    waiting and held rounds (key, status), `status` the service's status at the end."""
    faults = []
    review = (status or {}).get("transport_review") or {}
    shown = review.get("requires_review") is True or ((status or {}).get("transport") or {}).get("waiting_rounds")
    if status is None or shown:
        return faults
    for key, state in rounds:
        faults.append(f"round {key} ({state}) never reached the game and the station shows nothing")
    return faults


def held_without_cause(review):
    """In a case that leaves the user nothing to decide (the player's own turn, the game
    connected, the darts in the board or pulled in sight of the cameras) the station holds no
    visit for the review: each fault names a held one."""
    faults = []
    for row in review.get("reviews") or [] if review.get("requires_review") else []:
        if row.get("key") and (row.get("darts") or 0) > 0:
            faults.append(f"the station held {row['key']} for the review ({row.get('reason')}), though"
                          " nothing was left for the user to decide")
    return faults


def read_journal(db):
    """What the checks read of the journal: its throws, corrections and takeouts in order, the
    darts the station recognised (dart id -> its first local event's row), the parked rounds
    (key -> {"status", "darts"}) and the rounds that wait or are held."""
    rows = [dict(r) for r in db.execute(
        "SELECT dart_id, revision, kind, receipt, json_extract(body,'$.payload.transportId') AS tid,"
        " json_extract(body,'$.payload.data.segment') AS field,"
        " json_extract(body,'$.payload.data.dartNumber') AS number FROM events WHERE owner<>? AND kind LIKE"
        " 'orv.%' ORDER BY rowid", (LOCAL_OWNER,))]
    seen = dict(db.execute("SELECT dart_id, min(rowid) FROM events WHERE owner=? AND kind LIKE 'dart.%'"
                           " GROUP BY dart_id", (LOCAL_OWNER,)).fetchall())
    parked = {}
    open_rounds = []
    for key, status, body in db.execute("SELECT key, status, body FROM deferred_rounds ORDER BY rowid"):
        try:
            doc = json.loads(body)
            entries = (doc.get("state") or {}).get("entries") or []
            darts = {f"{doc.get('run')}:{json_text(e.get('round'))}:{json_text(e.get('event'))}" for e in entries}
        except (ValueError, AttributeError):
            darts = set()
        parked[key] = {"status": status, "darts": darts}
        if status == "waiting" or status.startswith("held_"):
            open_rounds.append((key, status))
    return rows, seen, parked, open_rounds


def revised_fields(rows):
    """The field of each dart the station corrected (dart id -> the field of its newest throw or
    correction in the journal), from the journal's rows (read_journal)."""
    newest = {}
    for row in rows:
        if row["kind"] in ("orv.throw", "orv.throw.correction"):
            if row["dart_id"] not in newest or row["revision"] > newest[row["dart_id"]]["revision"]:
                newest[row["dart_id"]] = row
    corrected = {row["dart_id"] for row in rows if row["kind"] == "orv.throw.correction"}
    return {dart: row["field"] for dart, row in newest.items() if dart in corrected}


def json_text(value):
    """The journal's compact JSON text of a value, as dart ids hold it."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def check(run):
    """What the journal and the game's record show against the rules; a list of faults."""
    faults = list(run.findings)
    record = run.events()
    faults += problem_faults(record)
    received = {e["envelope"]["transportId"]: e for e in record}
    try:
        db = run.journal()
        rows, seen, parked, open_rounds = read_journal(db)
        db.close()
    except sqlite3.Error as error:
        return faults + [f"the journal does not open: {error}"]
    faults += unseen_hold_faults(open_rounds, run.final_status)
    found, notes = turn_faults(read_record(run.record), seen, runs_opened(run, seen),
                               [d["field"] for d in sorted(run.truth["darts"], key=lambda d: d["lands"])],
                               users_darts(record, run.released_at), revised_fields(rows))
    run.notes += notes
    # A journal moved aside as the station said: the new one is whole and checked as any other;
    # what the game got before is in the old file only. A turn the game opened with darts of the
    # moved journal is one the new journal cannot know of: the next visit may go into it (the
    # window said that the unsent throws stay in the moved file); that is noted, not a fault.
    set_aside = (run.folder / "journal-set-aside").exists()
    journal_ids = {row["tid"] for row in rows}
    forgotten = {json.dumps(e["envelope"].get("turnId")) for tid, e in received.items()
                 if set_aside and tid not in journal_ids and e["envelope"].get("kind") == "orv.throw"}
    for fault in found:
        if any(fault.startswith(f"turn {turn} ") for turn in forgotten):
            run.notes.append(f"{fault} (the turn's first darts are in the journal that was moved aside)")
        else:
            faults.append(fault)
    damaged_in_place = run.case.startswith("damaged-journal") and not set_aside
    faults += receipt_faults(rows, received, damaged_in_place, run.doubled)
    faults += doubled_faults(run.doubled, record)
    faults += counted_discard_faults(run.counted_discards, record, run.discarded)
    faults += resent_faults(record, run.unanswered, run.released_at)
    faults += kept_in_turn_faults(record, run.kept_in_turn)
    applied = {tid for tid, e in received.items() if e["ack"] in ("applied", "duplicate")}
    revisions = {}
    for row in rows:
        if row["kind"] in ("orv.throw", "orv.throw.correction"):
            revisions.setdefault(row["dart_id"], []).append(dict(row, taken=row["tid"] in applied))
    found, notes = dart_faults(seen, revisions, game_darts(record), parked, window_of(run.final_status),
                               run.released, damaged_in_place)
    faults += found
    run.notes += notes
    only_in_old = 0
    for tid, e in received.items():
        if tid not in journal_ids:
            if set_aside:
                only_in_old += 1
            elif damaged_in_place:
                run.notes.append(f"the game got a {e['envelope'].get('kind')} whose journal row was damaged")
            else:
                faults.append(f"the game got a {e['envelope'].get('kind')} the journal does not hold")
    if only_in_old:
        run.notes.append(f"{only_in_old} events the game got are in the journal that was moved aside")
    return faults


# The cases. Each gets a started station with a signed-in board and leaves it running (or
# starts it again) for the visits that follow the fault. The points are fixed: the events the
# game got since the start, and fixed waits after them.

def recognised_in_round(run):
    """How many darts of its newest round the station has recognised (its local dart events)."""
    try:
        db = run.journal()
        darts = [r[0] for r in db.execute("SELECT dart_id FROM events WHERE owner=? AND kind LIKE 'dart.%'"
                                          " ORDER BY rowid", (LOCAL_OWNER,))]
        db.close()
    except sqlite3.Error:
        return 0
    if not darts:
        return 0
    newest = round_of(darts[-1])
    return len({d for d in darts if round_of(d) == newest})


def after_dart(run, events):
    """Waits until the game got `events` events and a quarter second more; the darts the cameras
    show then. A dart that has landed but is not recognised yet is waited for (a few seconds at
    most): the fault comes with the darts in the board that the station knows of, not in the
    moment a dart is still being read (a dart lost that way was never recognised, and the board
    at the next start holds it unseen)."""
    run.wait_events(events)
    time.sleep(0.25)
    until = time.monotonic() + 5
    while True:
        shown = run.darts_shown()
        if shown <= recognised_in_round(run) or time.monotonic() > until:
            return shown
        time.sleep(0.05)


def kill_in_round(after_events):
    def case(run):
        if after_events:
            run.wait_events(after_events)
            time.sleep(0.25)
        else:
            time.sleep(1.5)  # the clips' lead-in: the board is empty
        run.station.kill()
        run.restart_station()
    return case


def stop_in_round(after_events, darts_in=False):
    """ "Board stoppen" after the game got dart `after_events`; the player pulls the darts (the
    clips start again on the empty board) or leaves them in; "Board starten"."""
    def case(run):
        shown = after_dart(run, after_events)
        run.station.result({"command": "stop"}, "stop")
        if darts_in and shown:
            run.darts_in(shown)
        time.sleep(1.0)
        run.station.start_board(run.config)
    return case


def kill_darts_in(after_events, kills=1):
    """A kill after the game got dart `after_events`, the darts left in the board while the
    service is down; with two kills the restarted service is killed again before the next dart."""
    def case(run):
        shown = after_dart(run, after_events)
        for kill in range(kills):
            if kill:
                shown = run.darts_shown()
            run.station.kill()
            if shown:
                run.darts_in(shown)
            run.restart_station()
            if kill + 1 < kills:
                time.sleep(1.5)
    return case


def quick_calibration(run):
    """The quick calibration opened in the middle of a visit, dart 1 in the board: it refuses to
    take that board as its empty board and says why (or, where the board reads empty, freezes for
    its pictures and stops looking); the player pulls the darts meanwhile, the user closes the
    calibration and the board starts again with the saved calibration, as the window does."""
    run.wait_events(1)
    time.sleep(0.25)
    until = time.monotonic() + 10
    while True:
        reply = run.station.ask({"command": "quick_snapshot", "empty_confirmed": True})
        if reply.get("ok") is not True:
            if "Pfeile" not in json.dumps(reply.get("error"), ensure_ascii=False):
                raise Fault(f"the quick calibration failed: {reply.get('error')}")
            run.notes.append("the quick calibration took no pictures with the visit's dart in the board: "
                             + json.dumps(reply.get("error"), ensure_ascii=False))
            break
        if (reply.get("result") or {}).get("status") == "CALIBRATION_FROZEN":
            break
        if time.monotonic() > until:
            raise Fault(f"the quick calibration took no pictures: {reply.get('result')}")
        time.sleep(0.1)
    run.station.result({"command": "stop"}, "stop")
    run.station.start_board(run.config)


def resting_hand(run):
    """Nothing but the player: the cameras show the case's scene (SCENES) over and over, and
    every visit of it must reach the game whole."""


def release_during_play(run):
    """Another player's turn in the web game while a visit is thrown at this board: the visit is
    held for the review. The account's player has the next turn, and while its visit is thrown the
    user presses "Trotzdem senden" on the held one."""
    if not wait_for(lambda: run.finished_takeouts() >= 1, 40, 0.1):
        raise Fault("the first visit did not end in the game")
    run.cloud.play("other_player")
    until = time.monotonic() + 60
    row = None
    while time.monotonic() < until and row is None:
        rows = (run.cloud_status().get("transport_review") or {}).get("reviews") or []
        row = next((r for r in rows if r.get("key")), None)
        time.sleep(0.2)
    if row is None:
        raise Fault("the visit thrown on the other player's turn was not held for review")
    run.cloud.play("own_turn")
    throws = sum(1 for e in run.events() if e["envelope"].get("kind") == "orv.throw")
    if not wait_for(lambda: sum(1 for e in run.events() if e["envelope"].get("kind") == "orv.throw") > throws, 60, 0.05):
        raise Fault("the next visit did not reach the game")
    until = time.monotonic() + 30
    while True:
        pressed = wall_ms()
        reply = run.station.ask({"command": "transport_review", "key": row["key"], "action": "send"})
        if reply.get("ok") is True:
            run.released.add(row["key"])
            run.released_at.setdefault(row["key"], pressed)
            queued = (reply.get("result") or {}).get("queued")
            run.notes.append(f"released held visit {row['key']} ({row.get('reason')}) during play"
                             f"{', waiting for the turn' if queued else ''}")
            return
        if time.monotonic() > until:
            raise Fault(f"the held visit cannot be sent: {json.dumps(reply.get('error'), ensure_ascii=False)}")
        time.sleep(0.2)


def kill_twice(run):
    # The game got dart 2; the restarted run is killed again as soon as the game got its first event.
    run.wait_events(2)
    run.station.kill()
    run.restart_station()
    run.wait_events(len(run.events()) + 1, timeout=60)
    run.station.kill()
    run.restart_station()


def kill_in_start(run):
    # Kills during the start of the service and its replay of the journal, again and again.
    run.wait_events(2)
    for delay in (0.2, 0.7, 1.2):
        run.station.kill()
        run.station.spawn()
        time.sleep(delay)
    run.station.kill()
    run.restart_station()


def kill_cloud(run):
    run.wait_events(2)
    time.sleep(0.2)
    run.cloud.kill()
    time.sleep(2.0)
    run.cloud.start()
    # The restarted double forgot the session: the service signs in again.
    until = time.monotonic() + 60
    while time.monotonic() < until:
        status = run.station.result({"command": "cloud_status"}, "cloud_status")
        if status.get("authenticated") is True and status.get("game_connected") is True:
            return
        if status.get("authenticated") is not True:
            run.station.result({"command": "login", "username": "demo", "password": "demo"}, "login")
            run.station.sign_in_and_start(run.config)
            return
        time.sleep(0.1)
    raise Fault("the station did not reach the restarted cloud")


def first_visit_ended(run):
    if not wait_for(lambda: run.finished_takeouts() >= 1, 40, 0.1):
        raise Fault("the first visit did not end in the game")


def parked_darts(run, mark):
    """The darts the station recognised after `mark` whose round waits parked."""
    try:
        db = run.journal()
        waiting = {r[0] for r in db.execute("SELECT key FROM deferred_rounds WHERE status='waiting'")}
        darts = [r[0] for r in db.execute("SELECT DISTINCT dart_id FROM events WHERE owner=? AND kind LIKE 'dart.%'"
                                          " AND rowid>?", (LOCAL_OWNER, mark))]
        db.close()
    except sqlite3.Error:
        return 0
    return sum(1 for dart in darts if round_of(dart) in waiting)


def wait_parked(run, mark, darts=2, timeout=40):
    if not wait_for(lambda: parked_darts(run, mark) >= darts, timeout, 0.1):
        raise Fault(f"no round with {darts} darts was parked ({parked_darts(run, mark)} darts parked)")
    run.notes.append(f"a round with {parked_darts(run, mark)} darts was parked")


def cloud_out_parked(run):
    """The cloud goes out of reach after the first visit; the next visit is parked ("Würfe
    zurückgehalten"); the service is killed while the cloud is still out. The cloud comes back, the
    station is started again, then closed normally and started once more: the parked round goes
    to the game or into the review, and survives both starts."""
    first_visit_ended(run)
    run.cloud.kill()
    mark = run.journal_mark()
    wait_parked(run, mark)
    time.sleep(0.3)
    run.station.kill()
    run.cloud.start()
    run.restart_station()
    run.station.stop()
    run.restart_station()


def stop_while_parked(run):
    """The game's context is held back from the first visit's takeout on, so the next visit is
    parked; "Board stoppen" while it waits; the context comes again and "Board starten" (the
    darts were pulled while the board was stopped)."""
    if not wait_for(lambda: any(e["envelope"].get("kind") == "orv.takeout" for e in run.events()), 40, 0.05):
        raise Fault("the first visit's takeout did not reach the game")
    run.cloud.script({"context": "hold"})
    mark = run.journal_mark()
    wait_parked(run, mark)
    time.sleep(0.3)
    run.station.result({"command": "stop"}, "stop")
    run.cloud.script({"context": "answer"})
    time.sleep(1.0)
    run.station.start_board(run.config)


def lost_delivery(run):
    """The game loses dart 2's delivery (no acknowledgement, not taken; the board's resends on that
    connection are lost too); the service is killed before dart 3, and the player pulls the darts
    while it is down. After the restart the game-state proof shows that the turn holds dart 1 only:
    dart 2 goes into its turn, or into the review."""
    run.wait_events(1)
    run.cloud.script({"acks": ["lost"]})
    run.wait_events(2)
    lost = run.events()[1]
    data = lost["envelope"].get("data", {})
    run.notes.append(f"the game lost {lost['envelope'].get('kind')} {data.get('dartNumber', data.get('event'))}")
    time.sleep(0.25)
    run.station.kill()
    run.restart_station()


def pulled_while_waiting(how, after_events=2):
    """A kill (and the service started again and signed in) or "Board stoppen" after dart
    `after_events`, the darts left in; the game's context is then held back until it is stale, so
    that the board's start waits for it; meanwhile the player pulls the darts, and the context
    comes when the board has been empty for a second and a half. The board must be read as it is
    then."""
    def case(run):
        shown = after_dart(run, after_events)
        if how == "kill":
            run.station.kill()
            run.station.spawn()
            run.station.hello()
            run.station.sign_in()  # the start needs the board socket linked to the game
        else:
            run.station.result({"command": "stop"}, "stop")
        run.cloud.script({"context": "hold"})
        # The context is fresh for at most 5 s after the last one.
        if not wait_for(lambda: run.cloud_status().get("game_connected") is not True, 15, 0.2):
            raise Fault("the held context stayed fresh")
        pulled_at = run.darts_in(shown, then="pulled", hold_s=5.0)
        run.station.start_board(run.config)
        run.wait_position(pulled_at + int(1.5 * run.truth["fps"]), 40)
        run.cloud.script({"context": "answer"})
    return case


def darts_in_pulled(how, after_events):
    """A kill or "Board stoppen" after the game got dart `after_events`, the darts left in; at the
    start the board shows them, and after 6 s the player pulls them: the visit went on in its turn,
    and its takeout ends it."""
    def case(run):
        shown = after_dart(run, after_events)
        if how == "kill":
            run.station.kill()
            run.darts_in(shown, then="pulled", hold_s=6.0)
            run.restart_station()
        else:
            run.station.result({"command": "stop"}, "stop")
            run.darts_in(shown, then="pulled", hold_s=6.0)
            time.sleep(1.0)
            run.station.start_board(run.config)
    return case


def quick_calibration_darts_in(run):
    """The window's quick calibration after dart 2 with the visit's darts in the board (the user
    confirms the board empty): it must not take that board's pictures as its empty board. Then as
    the window goes on: the three cameras calibrated automatically and, where all three are, the
    calibration saved and the board started with it; else the user closes the calibration and the
    board starts again with the saved one. The darts stay in, and the player throws on."""
    shown = after_dart(run, 2)
    until = time.monotonic() + 10
    reply = {}
    while not OVERDUE.is_set():
        reply = run.station.ask({"command": "quick_snapshot", "empty_confirmed": True})
        status = (reply.get("result") or {}).get("status")
        if reply.get("ok") is not True or status == "CALIBRATION_FROZEN" or time.monotonic() > until:
            break
        time.sleep(0.1)
    config = run.config
    if (reply.get("result") or {}).get("status") == "CALIBRATION_FROZEN":
        run.findings.append(f"the quick calibration took the board with {shown} darts of the visit in it as its"
                            " empty board")
        if all(((run.station.ask({"command": "calibrate", "camera": camera}).get("result") or {})
                .get("calibration") or {}).get("accepted") is True for camera in range(3)):
            saved = run.station.result({"command": "calibration_save", "reviewed": False, "automatic": True},
                                       "calibration_save")
            config = json.loads(Path(saved["path"]).read_text())
            run.findings.append("the quick calibration saved it as the board's calibration")
        else:
            run.notes.append("the quick calibration's automatic calibration did not pass: the user closes it")
    else:
        run.notes.append(f"the quick calibration took no pictures with {shown} darts in the board: "
                         + json.dumps(reply.get("error") or reply.get("result"), ensure_ascii=False))
    shown = run.darts_shown()
    run.station.result({"command": "stop"}, "stop")
    run.darts_in(shown)
    run.station.start_board(config)


def remote_calibration_darts_in(run):
    """The web game's calibration ("Kalibrieren", the board confirmed empty) after dart 2 with the
    visit's darts in the board: it must not take that board as its empty board, nor end the visit.
    Where it does not complete, the board is stopped and started again from the web game. The
    cameras open on the darts still in the board, and the player throws on."""
    shown = after_dart(run, 2)
    run.darts_in(shown)  # for the board's next start; the running cameras play on as they are
    run.commands += 1
    mark = run.journal_mark()
    status, message = run.cloud.command("engine_calibrate", f"calibrate-{run.commands}")
    if status == "completed":
        run.starts.append(dict(run.opening, mark=mark))
        run.findings.append(f"the web game's calibration took the board with {shown} darts of the visit in it"
                            f" as its empty board: {message}")
        return
    run.notes.append(f"the web game's calibration did not complete with {shown} darts in the board: {message}")
    # The user stops the board from the web game and starts it again.
    run.commands += 1
    status, message = run.cloud.command("engine_stop", f"stop-{run.commands}")
    if status != "completed":
        raise Fault(f"remote stop refused: {message}")
    run.remote_start()


def stop_while_parked_cloud_out(run):
    """The cloud goes out of reach after the first visit, and the next visit is parked; "Board
    stoppen" while it waits; the cloud comes back, the station signs in again and "Board starten"
    (the darts were pulled while the board was stopped)."""
    first_visit_ended(run)
    run.cloud.kill()
    mark = run.journal_mark()
    wait_parked(run, mark)
    time.sleep(0.3)
    run.station.result({"command": "stop"}, "stop")
    run.cloud.start()
    run.station.sign_in_and_start(run.config)


# How the game's state fails or is late in the cases that script it (the double's "game_state");
# "failing-2.5s" fails as a game's state out of service did for the testers: 503 after 2.5 s.
GAME_STATES = {"late": {"delay_ms": 3000}, "failing": {"status": 503}, "404": {"status": 404},
               "503": {"status": 503}, "failing-2.5s": {"status": 503, "delay_ms": 2500}}
# How long after the fault the game's state stays so; then it answers at once again.
GAME_STATE_SECONDS = 20.0


def game_state_after_fault(run, state, seconds=GAME_STATE_SECONDS):
    """The game's state fails or answers late (GAME_STATES, or "late-12-15": 12 to 15 s late by
    the run's number) for `seconds` from now, then answers at once again."""
    how = {"delay_ms": 12000 + 1000 * ((run.index - 1) % 4)} if state == "late-12-15" else GAME_STATES[state]
    run.cloud.script({"game_state": how})
    run.cloud.script_later(seconds, {"game_state": "plain"})
    run.notes.append(f"the game's state {json.dumps(how)} for {seconds:.0f} s after the fault")


def stalled_darts(end, state=None, stall_s=30.0):
    """The game receives visit 1's darts 2 and 3 and answers neither for `stall_s` seconds while
    play goes on (the double's `stalled` acknowledgement: not taken and not answered, on this
    connection or a later one), so the visit's takeout waits behind them and the next rounds are
    parked; then the station is closed normally (`end` "close") or killed ("kill"), the stall
    ends, and the station starts again: the game now answers. With `state` the game's state is 3
    s late ("late") or fails ("failing", 503) from the close or kill on (GAME_STATE_SECONDS)."""
    def case(run):
        run.cloud.script({"acks": ["applied", "stalled", "stalled"]})
        run.wait_events(2)
        stalled_at = time.monotonic()
        run.wait_events(3)
        mark = run.journal_mark()
        if wait_for(lambda: parked_darts(run, mark) >= 2, stall_s, 0.1):
            run.notes.append(f"a round with {parked_darts(run, mark)} darts was parked behind the stalled darts")
        else:
            run.notes.append("no round was parked while the game stalled")
        wait_for(lambda: False, stall_s - (time.monotonic() - stalled_at), 0.2)
        if end == "close":
            run.station.stop()
        else:
            run.station.kill()
        run.cloud.script({"stall": "end"})
        if state:
            game_state_after_fault(run, state)
        run.restart_station()
    return case


def never_answered(kills):
    """The game never answers visit 1's dart 2 (the double's `never` acknowledgement: not taken
    and not answered, whatever copy comes); the service is killed once the game received it and
    started again, and killed again as soon as the game received the restarted run's next event
    (or after 10 s without one), `kills` times in all."""
    def case(run):
        run.cloud.script({"acks": ["applied", "never"]})
        run.wait_events(2)
        time.sleep(0.25)
        for kill in range(kills):
            if kill:
                events = len(run.events())
                if not wait_for(lambda: len(run.events()) > events, 10, 0.05):
                    run.notes.append(f"kill {kill + 1}: the game got nothing new in 10 s after the restart")
            run.station.kill()
            run.restart_station()
    return case


# A dart the game leaves unanswered this long goes to the review (the station's own minute); the
# cases wait that long and some seconds more for it: the station holds it at its next resend.
UNANSWERED_S = 60.0
HOLD_SLACK_S = 15.0
# The reason the game gives when it refuses what it stalled on (the double's {"stall": "refuse"}).
LATE_REFUSAL_REASON = "turn_over"


def throw_lines(run, dart):
    """The double's record lines of the throws of `dart`, in order."""
    return [e for e in run.events() if e["envelope"].get("kind") == "orv.throw"
            and str(e["envelope"].get("data", {}).get("engineId", "")) == dart]


def stalled_throws(run, acks):
    """The game stalls on the throws scripted "stalled" (or "never", or "lost") in `acks` (the next
    events' acknowledgements, from the run's first event on): waits until it received them, and
    keeps each as a dart the game received and did not answer. Their dart ids, in order."""
    run.cloud.script({"acks": acks})
    run.wait_events(len(acks))
    darts = []
    said = {"stalled": "stalls on", "never": "never answers", "lost": "loses"}
    for mode, e in zip(acks, run.events()):
        if mode in said:
            dart = str(e["envelope"].get("data", {}).get("engineId", ""))
            run.unanswered[dart] = e["envelope"].get("transportId")
            darts.append(dart)
            data = e["envelope"].get("data", {})
            run.notes.append(f"the game {said[mode]} dart {data.get('dartNumber')} ({data.get('segment')}, {dart})")
    return darts


def wait_held(run, darts):
    """Waits until the station held `darts` for the review (their throw's receipt
    'held_context_changed'), a minute after the game received the first of them and some seconds
    more; a fault after that, or as soon as the service or the double ended meanwhile (saying how:
    a signal from outside the run is no resend of the station's that stopped). A fault at the
    deadline says how often the journal has each dart sent and when last."""
    first = min(throw_lines(run, d)[0]["at_ms"] for d in darts)
    deadline = (first - wall_ms()) / 1000 + UNANSWERED_S + HOLD_SLACK_S
    def held():
        return all(journal_receipt(run, d) == "held_context_changed" for d in darts)
    def ended():
        return not run.station.running() or not run.cloud.running()
    if not wait_for(lambda: held() or ended(), deadline, 0.2) or not held():
        if not run.station.running():
            raise Fault(f"the service ended before it held the darts {darts}: {run.station.ended()}")
        if not run.cloud.running():
            raise Fault(f"the cloud double ended before the service held the darts {darts}: {run.cloud.ended()}")
        raise Fault(f"the darts {darts} the game did not answer were not held for the review within"
                    f" {UNANSWERED_S + HOLD_SLACK_S:.0f} s: {[journal_receipt(run, d) for d in darts]}"
                    f" ({'; '.join(journal_sends(run, d) for d in darts)})")
    run.notes.append(f"held for the review {(max(held_ms(run, d) for d in darts) - first) / 1000:.0f} s after the"
                     " game received the first")


def review_row(run, key, timeout=30):
    """The review row of `key` once the service's status shows it; a fault after `timeout`."""
    until = time.monotonic() + timeout
    while True:
        status = run.summarised_status()
        review = status.get("transport_review") or {}
        row = next((r for r in review.get("reviews") or [] if r.get("key") == key), None)
        if row is not None:
            return status, row
        if time.monotonic() > until or OVERDUE.is_set():
            raise Fault(f"the review shows no row {key} (rows {[r.get('key') for r in review.get('reviews') or []]})")
        time.sleep(0.2)


def decide_review(run, key, action, timeout=60):
    """The user's decision on the review row `key`: "send" ("Trotzdem senden", once the station
    lets it send) or "discard"; a fault when the station refuses it for `timeout`."""
    until = time.monotonic() + timeout
    last = ""
    while time.monotonic() < until and not OVERDUE.is_set():
        status, row = review_row(run, key, max(1.0, until - time.monotonic()))
        review = status.get("transport_review") or {}
        if action == "discard" or (review.get("can_send") is True and row.get("can_send") is not False):
            pressed = wall_ms()
            reply = run.station.ask({"command": "transport_review", "key": key, "action": action})
            if reply.get("ok") is True:
                if action == "send":
                    run.released.add(key)
                    run.released_at.setdefault(key, pressed)
                else:
                    run.discarded.update({d: tid for d, tid in run.unanswered.items() if round_of(d) == key})
                queued = (reply.get("result") or {}).get("queued")
                run.notes.append(f"the user chose {action} on the held visit {key} ({row.get('reason')})"
                                 f"{', waiting for the turn' if queued else ''}")
                return
            last = json.dumps(reply.get("error"), ensure_ascii=False)
        else:
            last = f"{row.get('reason')}: {row.get('reason_text')} (proof {review.get('proof_error')!r})"
        time.sleep(0.2)
    raise Fault(f"the held visit {key} cannot be given the user's {action}: {last}")


def answer_late(run, darts):
    """The game answers the copies it stalled on "applied", late (the double's {"stall":
    "answer"}), in the turns they name; a fault when it had none to answer."""
    answered = run.cloud.answer_stall()
    if answered < len(darts):
        raise Fault(f"the game answered {answered} of the {len(darts)} stalled darts late")
    run.notes.append(f"the game answered the {answered} copies it stalled on \"applied\", late")


def confirm_counted_discard(run, dart):
    """Where the game counts `dart` after the user discarded it (its late answer), the review names
    the copy ("discarded_counted") until the user takes note of it (`confirm_discarded` with its
    transportId); what it names is checked at the end."""
    tid = run.unanswered[dart]
    if not any(e["ack"] == "applied" and e["envelope"].get("transportId") == tid for e in throw_lines(run, dart)):
        run.notes.append(f"the game does not count the discarded dart {dart}")
        return
    confirm_named(run, lambda status: any(e["transport_id"] == tid for e in counted_discards_of(status)),
                  "confirm_discarded", tid, f"the discarded dart {dart} the game counts")


def confirm_named(run, named, action, key, what, timeout=20):
    """The review names `what` (`named(status)` holds while the service's status does); the user
    takes note of it ("Verstanden": `transport_review` with `action` and `key`), and it leaves the
    review. A finding for each step that does not hold."""
    if not wait_for(lambda: named(run.cloud_status()), timeout, 0.5):
        run.findings.append(f"the review does not name {what} within {timeout} s")
        return
    reply = run.station.ask({"command": "transport_review", "action": action, "key": key})
    if reply.get("ok") is not True:
        run.findings.append(f"the user's note of {what} was refused: {json.dumps(reply.get('error'), ensure_ascii=False)}")
        return
    if wait_for(lambda: not named(run.cloud_status()), 10, 0.5):
        run.notes.append(f"the review named {what} until the user took note")
    else:
        run.findings.append(f"the review still names {what} after the user took note")


def refuse_late(run, darts, timeout=20):
    """The game refuses the copies it stalled on, late (the double's {"stall": "refuse"}:
    "rejected", reason "turn_over"); the journal must record each refusal as the copy's receipt
    with its 'late_answer' audit row, and the visit's review row must name each dart as refused,
    with that reason, and no longer as received without an answer."""
    refused = run.cloud.answer_stall(refuse=True)
    if refused < len(darts):
        raise Fault(f"the game refused {refused} of the {len(darts)} stalled darts late")
    run.notes.append(f"the game refused the {refused} copies it stalled on late (\"{LATE_REFUSAL_REASON}\")")
    if not wait_for(lambda: all(journal_receipt(run, d) == "rejected" for d in darts), timeout, 0.2):
        run.findings.append(f"the game's late refusal of {darts} is not the journal's receipt:"
                            f" {[journal_receipt(run, d) for d in darts]}")
        return
    for dart in darts:
        if not late_answer_audited(run, run.unanswered[dart]):
            run.findings.append(f"the game's late refusal of dart {dart} has no 'late_answer' audit row")
    key = round_of(darts[0])
    fields = [throw_lines(run, d)[0]["envelope"].get("data", {}).get("segment") for d in darts]
    found = []
    def named():
        nonlocal found
        review = run.summarised_status().get("transport_review") or {}
        row = next((r for r in review.get("reviews") or [] if r.get("key") == key), None)
        found = refused_faults(row, fields, LATE_REFUSAL_REASON)
        return not found
    if wait_for(named, timeout, 0.5):
        run.notes.append(f"the review row {key} names {', '.join(fields)} as refused by the game"
                         f" (\"{LATE_REFUSAL_REASON}\")")
    else:
        run.findings += found


def late_answer_audited(run, tid):
    """Whether the journal holds a 'late_answer' audit row of the copy `tid`."""
    try:
        db = run.journal()
        n = db.execute("SELECT count(*) FROM transport_audit WHERE reason='late_answer' AND event_key=?",
                       (json_text(tid),)).fetchone()[0]
        db.close()
        return n > 0
    except sqlite3.Error:
        return False


def late_refusal(kill=False):
    """The game stalls on visit 1's dart 2 (not taken, not answered); after a minute the station
    holds it for the review; with `kill` the service is killed then and started again; then the
    game refuses the copy late, its turn being over. The journal records the refusal (audited),
    the review row names the dart as refused and why, and the run releases it at the end as the
    user does with "Trotzdem senden" (a turn of its own)."""
    def case(run):
        darts = stalled_throws(run, ["applied", "stalled"])
        wait_held(run, darts)
        if kill:
            run.station.kill()
            run.restart_station()
            run.notes.append("the service killed once the dart was held, and started again")
        refuse_late(run, darts)
    return case


def confirm_doubled(run, dart):
    """Where the game holds `dart` twice (the user's send after the game had taken the first copy
    late), the review names it ("doubled") until the user confirms it (`confirm_double` with the
    dart id)."""
    copies = {e["envelope"].get("transportId") for e in throw_lines(run, dart) if e["ack"] == "applied"}
    if len(copies) < 2:
        run.notes.append(f"the game holds dart {dart} under {len(copies)} ids")
        return
    confirm_named(run, lambda status: any(e["dart_id"] == dart for e in doubled_of(status)), "confirm_double", dart,
                  f"dart {dart} at the game twice")


def late_after_decision(decision, kill=False):
    """The game stalls on visit 1's dart 2 (not taken, not answered); after a minute the station
    holds it for the review; with `kill` the service is killed then and started again; the user
    sends the held visit with "Trotzdem senden" ("send": the dart goes again as a new revision,
    into a turn of its own) or discards it ("discard"); then the game answers the first copy
    "applied" after all, in its own turn. The journal must record that answer as the copy's
    receipt, and where the game then holds the dart twice, or counts the dart the user discarded,
    the review must name it until the user confirms it."""
    def case(run):
        darts = stalled_throws(run, ["applied", "stalled"])
        wait_held(run, darts)
        if kill:
            run.station.kill()
            run.restart_station()
        if kill:
            run.notes.append("the service killed once the dart was held, and started again")
        key = round_of(darts[0])
        decide_review(run, key, decision)
        if decision == "send":
            first = run.unanswered[darts[0]]
            if not wait_for(lambda: any(e["ack"] == "applied" and e["envelope"].get("transportId") != first
                                        for e in throw_lines(run, darts[0])), 120, 0.2):
                raise Fault(f"the dart {darts[0]} the user sent did not reach the game")
        answer_late(run, darts)
        if decision == "send":
            confirm_doubled(run, darts[0])
        else:
            confirm_counted_discard(run, darts[0])
    return case


def late_after_rebind(kill=False):
    """The game stalls on visit 1's three darts (the review rebinds by itself only a visit of
    which the game took nothing); after a minute the station holds them, and its review rebinds
    the visit by itself once the game's state shows no darts of the turn; with `kill` the service
    is killed then and started again; then the game answers the first copies "applied" after all.
    The station sends such darts again only as the same copies, and the journal must record the
    game's answer as each copy's receipt."""
    def case(run):
        darts = stalled_throws(run, ["stalled", "stalled", "stalled"])
        wait_held(run, darts)
        if wait_for(lambda: all(journal_receipt(run, d) != "held_context_changed" for d in darts), 60, 0.2):
            run.notes.append(f"the review rebound the held visit {round_of(darts[0])} by itself:"
                             f" {[journal_receipt(run, d) for d in darts]}")
        else:
            run.notes.append(f"the review did not rebind the held visit {round_of(darts[0])} by itself in 60 s")
        if kill:
            run.station.kill()
            run.restart_station()
            run.notes.append("the service killed after the review's rebind, and started again")
        answer_late(run, darts)
    return case


def held_ms(run, dart):
    """When the station held `dart`'s newest throw for the review (wall ms: its audit row, else now),
    or None while it is not held."""
    if journal_receipt(run, dart) != "held_context_changed":
        return None
    try:
        db = run.journal()
        found = db.execute("SELECT min(a.created_ms) FROM transport_audit a JOIN events e ON a.event_key="
                           "json_quote(json_extract(e.body,'$.payload.transportId')) WHERE a.reason="
                           "'held_context_changed' AND e.owner<>? AND e.kind='orv.throw' AND e.dart_id=?",
                           (LOCAL_OWNER, dart)).fetchone()[0]
        db.close()
    except sqlite3.Error:
        found = None
    return found if isinstance(found, int) else wall_ms()


def never_answered_restarts(every_s=25.0, kills_after_hold=2, most=6):
    """The game never answers visit 1's dart 2; the service is killed and started again every
    `every_s` seconds from the game's first copy of it on (a crash loop, a user who restarts).
    The wait for an answer counts from the first send over the restarts: the dart must be held for
    the review within about a minute of it, and the rounds after it must reach the game while the
    restarts go on (`kills_after_hold` more kills after the hold, `most` in all)."""
    def case(run):
        dart = stalled_throws(run, ["applied", "never"])[0]
        first = throw_lines(run, dart)[0]["at_ms"]
        held_at = None
        kills = after_hold = 0
        while kills < most and after_hold < kills_after_hold and not OVERDUE.is_set():
            kills += 1
            wait_for(lambda: False, (first + kills * every_s * 1000 - wall_ms()) / 1000, 0.2)
            held_at = held_at or held_ms(run, dart)
            after_hold += held_at is not None
            run.station.kill()
            run.restart_station()
        held_at = held_at or held_ms(run, dart)
        run.notes.append(f"{kills} kills, every {every_s:.0f} s from the game's first copy of dart 2")
        if held_at is None:
            run.findings.append(f"dart {dart}, never answered, was not held for the review in"
                                f" {(wall_ms() - first) / 1000:.0f} s of restarts every {every_s:.0f} s")
            return
        took = (held_at - first) / 1000
        if took > UNANSWERED_S + HOLD_SLACK_S:
            run.findings.append(f"dart {dart}, never answered, was held for the review only {took:.0f} s after its"
                                f" first send (restarts every {every_s:.0f} s)")
        else:
            run.notes.append(f"dart {dart} held for the review {took:.0f} s after its first send")
        later = [e for e in run.events() if e["envelope"].get("kind") == "orv.throw" and e["ack"] == "applied"
                 and round_of(str(e["envelope"].get("data", {}).get("engineId", ""))) != round_of(dart)
                 and isinstance(e.get("at_ms"), int) and e["at_ms"] > held_at]
        if after_hold and not later:
            run.findings.append(f"no dart of a later round reached the game in the {after_hold} restarts after"
                                f" dart {dart} was held")
    return case


def finish_recorded(run):
    """The journal holds a finished takeout for the game."""
    try:
        db = run.journal()
        n = db.execute("SELECT count(*) FROM events WHERE owner<>? AND kind='orv.takeout' AND revision>=2",
                       (LOCAL_OWNER,)).fetchone()[0]
        db.close()
        return n > 0
    except sqlite3.Error:
        return False


def lost_then_state(state, kill_after="dart-2"):
    """The game loses dart 2's delivery (the double's `lost` acknowledgement), so that it is on its
    way at the kill that follows: before dart 3, or (`kill_after` "takeout") once the visit's
    finished takeout is in the journal, waiting behind dart 2. From the kill on the game's state
    fails with 404 or 503, or answers 12 to 15 s late (GAME_STATE_SECONDS), while the station
    starts again."""
    def case(run):
        run.cloud.script({"acks": ["applied", "lost"]})
        run.wait_events(2)
        if kill_after == "takeout":
            if not wait_for(lambda: finish_recorded(run), 20, 0.05):
                raise Fault("the visit's takeout was not recorded")
            run.notes.append("the visit's takeout waits behind the lost dart 2")
        time.sleep(0.25)
        run.station.kill()
        game_state_after_fault(run, state)
        run.restart_station()
    return case


def lost_then_failing_state(dart, seconds):
    """The game loses dart `dart`'s delivery (the double's `lost` acknowledgement: received from
    the station's side and not answered; a later connection's copy is taken), the service is
    killed once the game got it, and from the kill on the game's state fails as one out of service
    does (503 after 2.5 s) for `seconds` while the station starts again. The dart's turn is still
    open: the dart must reach it as the copy the game received, numbered as thrown, whatever the
    game's state does, before the visit's takeout ends the turn (kept_in_turn_faults)."""
    def case(run):
        for lost in stalled_throws(run, ["applied"] * (dart - 1) + ["lost"]):
            run.kept_in_turn[lost] = throw_lines(run, lost)[0]["envelope"]
        time.sleep(0.25)
        run.station.kill()
        game_state_after_fault(run, "failing-2.5s", seconds)
        run.restart_station()
    return case


def next_visit_first_throw(run):
    """The game's record line of the first throw it applied after the first visit's finished
    takeout; None before."""
    events = run.events()
    ends = [i for i, e in enumerate(events) if e["envelope"].get("kind") == "orv.takeout" and e["ack"] == "applied"
            and e["envelope"].get("data", {}).get("event") == "finished"]
    if not ends:
        return None
    return next((e for e in events[ends[0] + 1:] if e["envelope"].get("kind") == "orv.throw" and e["ack"] == "applied"),
                None)


def journal_sends(run, dart):
    """How often the journal has `dart`'s newest throw sent, and how long ago the last send was."""
    try:
        db = run.journal()
        row = db.execute("SELECT t.attempts, t.last_send_ms FROM events e JOIN delivery_times t ON t.event_id=e.rowid"
                         " WHERE e.owner<>? AND e.kind='orv.throw' AND e.dart_id=? ORDER BY e.revision DESC LIMIT 1",
                         (LOCAL_OWNER, dart)).fetchone()
        db.close()
    except sqlite3.Error as error:
        return f"dart {dart}: the journal's sends unreadable ({error})"
    if not row or not row[0] or row[1] is None:
        return f"dart {dart} never sent"
    return f"dart {dart} sent {row[0]} times, the last {(wall_ms() - row[1]) / 1000:.0f} s ago"


def journal_receipt(run, dart, kind="orv.throw"):
    try:
        db = run.journal()
        row = db.execute("SELECT receipt FROM events WHERE owner<>? AND kind=? AND dart_id=? ORDER BY revision DESC"
                         " LIMIT 1", (LOCAL_OWNER, kind, dart)).fetchone()
        db.close()
        return row[0] if row else None
    except sqlite3.Error:
        return None


def event_body(event):
    """An event row's body as the station writes it: its identity in order, then the payload as
    compact JSON with its keys sorted."""
    body = {name: event[name] for name in ("owner", "board", "session", "dart_id", "revision", "kind")}
    body["payload"] = sorted_json(event["payload"])
    return json.dumps(body, separators=(",", ":"), ensure_ascii=False)


def sorted_json(value):
    """A JSON value with the keys of its objects sorted, as the station's JSON keeps them."""
    if isinstance(value, dict):
        return {key: sorted_json(value[key]) for key in sorted(value)}
    if isinstance(value, list):
        return [sorted_json(item) for item in value]
    return value


def transport_id(owner, board, dart, revision, kind):
    """An event's transportId: the SHA-256 of its identity as compact JSON."""
    identity = json.dumps([owner, board, dart, revision, kind], separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(identity.encode()).hexdigest()


def write_correction(path, dart, at_ms):
    """Writes into the journal at `path`, while the service is down, what the station writes when
    its recognition revises `dart` and it sends the revision once: the dart's next local revision
    (`dart.corrected`) and its `orv.throw.correction` with the field and position of another dart
    the journal holds, in the game and turn of the dart's throw and numbered as it, queued and
    sent once at `at_ms`, unanswered. Each body is built as the station builds it, which the
    dart's own rows must bear out (their bodies and transportId made again the same way).
    Returns the dart's field before and after."""
    db = sqlite3.connect(path, isolation_level=None, timeout=10)
    try:
        db.execute("BEGIN IMMEDIATE")
        rows = db.execute("SELECT body FROM events WHERE owner<>? AND dart_id=? AND kind IN"
                          " ('orv.throw','orv.throw.correction') ORDER BY revision", (LOCAL_OWNER, dart)).fetchall()
        local = db.execute("SELECT body FROM events WHERE owner=? AND dart_id=? AND kind LIKE 'dart.%'"
                           " ORDER BY revision DESC LIMIT 1", (LOCAL_OWNER, dart)).fetchone()
        if not rows or local is None:
            raise Fault(f"the journal holds no throw of dart {dart}")
        thrown, seen = json.loads(rows[-1][0]), json.loads(local[0])
        for text, doc in ((rows[-1][0], thrown), (local[0], seen)):
            if event_body(doc) != text:
                raise Fault(f"the case writes an event body otherwise than the station: {text[:120]}")
        if transport_id(thrown["owner"], thrown["board"], dart, thrown["revision"], thrown["kind"]) != \
                thrown["payload"]["transportId"]:
            raise Fault("the case makes a transportId otherwise than the station")
        data = thrown["payload"]["data"]
        other = None
        for (text,) in db.execute("SELECT body FROM events WHERE owner<>? AND kind='orv.throw' ORDER BY rowid",
                                  (LOCAL_OWNER,)):
            doc = json.loads(text)
            if doc["payload"]["data"].get("segment") != data.get("segment"):
                other = doc
                break
        other_seen = other and db.execute("SELECT body FROM events WHERE owner=? AND dart_id=? AND kind LIKE 'dart.%'"
                                          " ORDER BY revision DESC LIMIT 1", (LOCAL_OWNER, other["dart_id"])).fetchone()
        if not other_seen:
            raise Fault("the journal holds no dart of another field")
        other_data, other_payload = other["payload"]["data"], json.loads(other_seen[0])["payload"]
        revised = dict(data)
        for name in ("segment", "bed", "number", "multiplier", "points", "coords", "board_xy_mm",
                     "contact_position_valid"):
            revised[name] = other_data[name]
        observation = dict(seen["payload"])
        for name in ("field", "board_xy_mm", "contact_position_valid"):
            observation[name] = other_payload[name]
        kind = "orv.throw.correction"
        revision = thrown["revision"] + 1
        envelope = dict(thrown["payload"], data=revised, kind=kind, ts=at_ms,
                        transportId=transport_id(thrown["owner"], thrown["board"], dart, revision, kind))
        local_event = dict(seen, revision=seen["revision"] + 1, kind="dart.corrected", payload=observation)
        cloud_event = dict(thrown, revision=revision, kind=kind, payload=envelope)
        for event, receipt in ((local_event, "local"), (cloud_event, None)):
            db.execute("INSERT INTO events(owner,board,session,dart_id,revision,kind,body,receipt)"
                       " VALUES(?,?,?,?,?,?,?,?)",
                       (event["owner"], event["board"], event["session"], event["dart_id"], event["revision"],
                        event["kind"], event_body(event), receipt))
            rowid = db.execute("SELECT last_insert_rowid()").fetchone()[0]
            sent = (at_ms + 1, at_ms + 1, 1) if receipt is None else (None, None, 0)
            db.execute("INSERT INTO delivery_times(event_id,queued_ms,first_send_ms,last_send_ms,attempts)"
                       " VALUES(?,?,?,?,?)", (rowid, at_ms) + sent)
        db.execute("COMMIT")
        return data.get("segment"), revised["segment"]
    finally:
        if db.in_transaction:
            db.execute("ROLLBACK")
        db.close()


def correction_at_kill(run):
    """A correction on its way at a kill. The library never revises a dart it reported, so the
    case writes the correction itself while the service is down: once the game applied dart 1
    of the second visit the service is killed, and its journal gets what the station writes when
    its recognition revises a dart just before the kill (write_correction: the dart's revision
    with another field, in its game and turn, sent once and unanswered). The station starts
    again: the game must end with the corrected field for that dart, or the window names the
    correction."""
    first_visit_ended(run)
    if not wait_for(lambda: next_visit_first_throw(run) is not None, 40, 0.05):
        raise Fault("the game did not get the second visit's first dart")
    dart = str(next_visit_first_throw(run)["envelope"]["data"]["engineId"])
    if not wait_for(lambda: journal_receipt(run, dart) == "applied", 10, 0.05):
        raise Fault(f"the journal did not record dart {dart} as applied")
    at_ms = wall_ms()
    run.station.kill()
    before, after = write_correction(run.base / "data/events.sqlite", dart, at_ms)
    run.notes.append(f"a correction of dart {dart} from {before} to {after}, sent once and unanswered, written into"
                     " the journal while the service was down")
    run.restart_station()


# The clips a case's cameras start with, instead of the round: the calibrations in the middle of
# a visit find its darts in a board that stands still (the player waits after dart 2).
CLIPS = {
    "quick-calibration-darts-in": lambda truths: paused_order(truths, 2, 12.0),
    "remote-calibration-darts-in": lambda truths: paused_order(truths, 2, 12.0),
}

# The clips rendered by boardsim for the cases whose cameras show another scene than the round
# (case: sequence, frames the hand rests): a hand that rests in front of the empty board before
# the visit, its darts a second apart, or on the visit's darts before it pulls them.
SCENES = {
    "hand-rests-on-empty-board-2.5s": ("resting_hand", 75),
    "hand-rests-on-empty-board-5s": ("resting_hand", 150),
    "hand-rests-on-darts-2.5s": ("hand_on_darts", 75),
    "hand-rests-on-darts-5s": ("hand_on_darts", 150),
}

# A scene's clip starts 4 s into the empty board its first frame shows, as after a board's start
# the player throws once the board is ready.
def scene_lead_in(case):
    return lambda truths: [(case, 0)] * 120 + [(case, f) for f in range(truths[case]["frames"])]


CLIPS.update({case: scene_lead_in(case) for case in SCENES})

# Cases in which the user has nothing to decide: the player's own turn all along, the game
# connected when the board reads it, and the darts in the board or pulled in sight of the cameras.
# The station holds no visit of these for the review.
NOTHING_TO_REVIEW = {
    "stop-after-dart-1-darts-in", "stop-after-dart-2-darts-in", "kill-after-dart-1-darts-in",
    "kill-after-dart-2-darts-in", "stop-after-dart-1-darts-in-pulled", "stop-after-dart-3-darts-in-pulled",
    "kill-after-dart-1-darts-in-pulled", "kill-darts-pulled-while-waiting", "stop-darts-pulled-while-waiting",
    "quick-calibration-darts-in", "remote-calibration-darts-in", "lost-dart-2-kill-state-failing-30s",
    "lost-dart-2-kill-state-failing-40s", "lost-dart-1-kill-state-failing-40s", "lost-dart-3-kill-state-failing-40s",
    *SCENES,
}

FULL_DISKS = {"full-disk-6s": 6.0, "full-disk-60s": 60.0}


def full_disk(seconds):
    def case(run):
        # The data folder is a small tmpfs with the journal in it; it fills as the game gets the
        # first dart and stays full for the case's time while the clips go on.
        data = run.base / "data"
        run.wait_events(1)
        filler = data / "filler"
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 65536) > 0:
                pass
        except OSError:
            pass  # full
        finally:
            os.close(fd)
        time.sleep(seconds)
        filler.unlink()
        if not run.station.running():
            run.notes.append("the service ended on the full disk")
            run.restart_station()
            return
        # The station halts until the user's reset ("bitte Reset drücken") when it lost what it saw;
        # the user presses it with the board empty, as the station asks.
        if wait_for(lambda: halted_for_reset(run), 5, 0.2):
            run.notes.append("halted until the reset")
            run.reset_on_empty_board()
    return case


def halted_for_reset(run):
    """The station stopped recognition until the user's reset ("bitte Reset drücken")."""
    fault = run.status().get("recognition_health", {}).get("fault") or {}
    return fault.get("active") is True and fault.get("requires_reset") is True


# The damaged contents of each kind, one per run in turn.
DAMAGE = {
    "inbox-rows": ['{"run":5}', '[]', 'nicht json', '{}'],
    "spill-files": ['{"id":"x","scope":{"run":7},"body":{}}', '{', '[]', '{"id":"y","scope":{},"body":{}}',
                    '{"id":"z","scope":[],"body":"x"}'],
    "preferences": ['{"accepted_legal":', '[]', '\0\0\0', ''],
    "active-config": ["../../../../etc/passwd\n", "", "\0garbage", "/tmp/elsewhere.json"],
    "hardware-id": ["\r\n", "", "abc\r\n", "\0\0"],
}

# Files whose damage the web game's remote start meets: the board starts with the account's active
# calibration, so the start checks them.
REMOTE_START = ("preferences", "active-config")
# The damaged-journal refusal in either language of the service.
JOURNAL_DAMAGED = ("events.sqlite ist beschädigt", "events.sqlite is damaged",
                   "events.sqlite-wal daneben ist beschädigt", "events.sqlite-wal beside it is damaged")


def damage(kind):
    def case(run):
        run.wait_events(5)
        run.station.stop()
        data = run.base / "data"
        profile = next((data / "profiles").iterdir())
        rng = random.Random(run.driver.seed * 1000 + run.index)
        variants = DAMAGE.get(kind, [None])
        variant = variants[(run.index - 1) % len(variants)]
        if kind == "journal-pages":
            garble(data / "events.sqlite", rng)
        elif kind == "journal-truncated":
            with open(data / "events.sqlite", "r+b") as f:
                size = f.seek(0, 2)
                f.truncate(max(4096, size - (1 + (run.index - 1) % 3) * 4096))
        elif kind == "inbox-rows":
            db = sqlite3.connect(data / "events.sqlite")
            db.execute("UPDATE recognition_inbox SET scope=? WHERE rowid IN (SELECT rowid FROM recognition_inbox"
                       " ORDER BY rowid DESC LIMIT 2)", (variant,))
            db.commit()
            db.close()
        elif kind == "spill-files":
            spill = data / f"events.sqlite.inbox-spill-{int(time.time() * 1000)}-0.json"
            spill.write_text(variant)
        elif kind == "preferences":
            (profile / "preferences.json").write_text(variant)
        elif kind == "active-config":
            (profile / "active-config.txt").write_text(variant)
        elif kind == "hardware-id":
            (data / "hardware-id.txt").write_text(variant)
        remote = kind in REMOTE_START
        try:
            run.restart_station(attempts=1, remote=remote)
            if remote:
                run.notes.append(f"the remote start took the damaged {kind} {variant!r}")
            return
        except Fault as fault:
            refusal = str(fault)
        # The user does what the refusal says: repairs or removes the file.
        run.notes.append(f"refused: {refusal}")
        if any(raw in refusal for raw in ("parse_error", "syntax error", "[json.exception")):
            raise Fault(f"the refusal shows the parser's raw text: {refusal}")
        if remote and "remote start refused" not in refusal:
            raise Fault(f"the station did not reach the remote start: {refusal}")
        template = run.base / "template"
        if kind == "preferences":
            shutil.copy(template / profile.relative_to(data) / "preferences.json", profile / "preferences.json")
        elif kind == "active-config":
            shutil.copy(template / profile.relative_to(data) / "active-config.txt", profile / "active-config.txt")
        elif kind == "hardware-id":
            (data / "hardware-id.txt").unlink(missing_ok=True)
        elif kind.startswith("journal") and any(damaged in refusal for damaged in JOURNAL_DAMAGED):
            # The journal and its companions go into another folder; the next start makes a new one.
            aside = run.folder / "journal-set-aside"
            aside.mkdir(exist_ok=True)
            for name in ("events.sqlite", "events.sqlite-wal", "events.sqlite-shm"):
                if (data / name).exists():
                    shutil.move(data / name, aside / name)
        else:
            raise Fault(f"the station does not start again: {refusal}")
        if remote and run.station.running():
            # The service runs and stays signed in: the web game starts the board again.
            run.commands += 1
            status, message = run.cloud.command("engine_start", f"start-{run.commands}")
            if status != "completed":
                raise Fault(f"the remote start after the repair was refused: {message}")
            return
        run.restart_station(remote=remote)
    return case


def garble(path, rng):
    with open(path, "r+b") as f:
        size = f.seek(0, 2)
        pages_n = max(1, size // 4096)
        for _ in range(rng.randint(1, 3)):
            page = rng.randrange(1, pages_n) if pages_n > 1 else 0
            f.seek(page * 4096 + rng.randrange(0, 4000))
            f.write(rng.randbytes(rng.randint(16, 96)))


CASES = {
    "kill-before-dart-1": kill_in_round(0),
    "kill-after-dart-1": kill_in_round(1),
    "kill-after-dart-2": kill_in_round(2),
    "kill-after-dart-3": kill_in_round(3),
    "kill-in-takeout": kill_in_round(4),
    "kill-twice": kill_twice,
    "stop-after-dart-1": stop_in_round(1),
    "stop-after-dart-2": stop_in_round(2),
    "stop-after-dart-1-darts-in": stop_in_round(1, darts_in=True),
    "stop-after-dart-2-darts-in": stop_in_round(2, darts_in=True),
    "kill-after-dart-1-darts-in": kill_darts_in(1),
    "kill-after-dart-2-darts-in": kill_darts_in(2),
    "kill-twice-darts-in": kill_darts_in(1, kills=2),
    "quick-calibration": quick_calibration,
    "quick-calibration-darts-in": quick_calibration_darts_in,
    "remote-calibration-darts-in": remote_calibration_darts_in,
    "cloud-out-parked-kill": cloud_out_parked,
    "stop-while-parked": stop_while_parked,
    "stop-while-parked-cloud-out": stop_while_parked_cloud_out,
    "lost-dart-2-kill": lost_delivery,
    "lost-dart-2-kill-state-404": lost_then_state("404"),
    "lost-dart-2-kill-state-503": lost_then_state("503"),
    "lost-dart-2-kill-state-late": lost_then_state("late-12-15"),
    "lost-dart-2-takeout-kill-state-404": lost_then_state("404", "takeout"),
    "lost-dart-2-takeout-kill-state-503": lost_then_state("503", "takeout"),
    "lost-dart-2-kill-state-failing-30s": lost_then_failing_state(2, 30.0),
    "lost-dart-2-kill-state-failing-40s": lost_then_failing_state(2, 40.0),
    "lost-dart-1-kill-state-failing-40s": lost_then_failing_state(1, 40.0),
    "lost-dart-3-kill-state-failing-40s": lost_then_failing_state(3, 40.0),
    "stalled-darts-2-3-close": stalled_darts("close"),
    "stalled-darts-2-3-close-state-late": stalled_darts("close", "late"),
    "stalled-darts-2-3-close-state-failing": stalled_darts("close", "failing"),
    "stalled-darts-2-3-kill": stalled_darts("kill"),
    "stalled-darts-2-3-kill-state-late": stalled_darts("kill", "late"),
    "stalled-darts-2-3-kill-state-failing": stalled_darts("kill", "failing"),
    "never-dart-2-kill-twice": never_answered(2),
    "never-dart-2-kills": never_answered(4),
    "never-dart-2-kills-every-25s": never_answered_restarts(),
    "stalled-dart-2-send-late-answer": late_after_decision("send"),
    "stalled-dart-2-kill-send-late-answer": late_after_decision("send", kill=True),
    "stalled-dart-2-discard-late-answer": late_after_decision("discard"),
    "stalled-dart-2-kill-discard-late-answer": late_after_decision("discard", kill=True),
    "stalled-dart-2-late-refusal": late_refusal(),
    "stalled-dart-2-kill-late-refusal": late_refusal(kill=True),
    "stalled-visit-rebound-late-answer": late_after_rebind(),
    "stalled-visit-rebound-kill-late-answer": late_after_rebind(kill=True),
    "correction-on-its-way-kill": correction_at_kill,
    "kill-darts-pulled-while-waiting": pulled_while_waiting("kill"),
    "stop-darts-pulled-while-waiting": pulled_while_waiting("stop"),
    "stop-after-dart-1-darts-in-pulled": darts_in_pulled("stop", 1),
    "stop-after-dart-3-darts-in-pulled": darts_in_pulled("stop", 3),
    "kill-after-dart-1-darts-in-pulled": darts_in_pulled("kill", 1),
    "hand-rests-on-empty-board-2.5s": resting_hand,
    "hand-rests-on-empty-board-5s": resting_hand,
    "hand-rests-on-darts-2.5s": resting_hand,
    "hand-rests-on-darts-5s": resting_hand,
    "release-during-play": release_during_play,
    "kill-in-start": kill_in_start,
    "kill-cloud": kill_cloud,
    "full-disk-6s": full_disk(FULL_DISKS["full-disk-6s"]),
    "full-disk-60s": full_disk(FULL_DISKS["full-disk-60s"]),
    "damaged-journal-pages": damage("journal-pages"),
    "damaged-journal-truncated": damage("journal-truncated"),
    "damaged-inbox-rows": damage("inbox-rows"),
    "damaged-spill-files": damage("spill-files"),
    "damaged-preferences": damage("preferences"),
    "damaged-active-config": damage("active-config"),
    "damaged-hardware-id": damage("hardware-id"),
}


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
            sequence, rest = SCENES[case]
            self.clips[case] = self.base / f"clips-{case}"
            shorter[case] = subprocess.Popen([str(self.build / "tools/boardsim/boardsim"), "--out", str(self.clips[case]),
                                              "--sequence", sequence, "--seed", str(args.seed),
                                              "--hand-rest", str(rest)],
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
                    "station_road"], check=True, stdout=subprocess.DEVNULL)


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
