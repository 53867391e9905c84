#!/usr/bin/env python3
"""Runs the station's faults from outside and checks what the game got.

The real recognition service (orvane-native --service-stdio) scores a rendered round from three
virtual cameras into the cloud double's web game (tools/cloud_double --game --record), both as
processes of their own. The clips replay one visit (three darts, the hand, the empty board) over
and over. Each case does one fault at a fixed point of the play: a SIGKILL of the service before,
between or after the darts of a visit or during the takeout, two kills in a row, kills during its
start-up and replay, a SIGKILL of the cloud double, a full data folder (a small tmpfs) for 6 s or
60 s from the first dart on, with the reset pressed on an empty board when the station halts for
it, or a damaged stored file (events.sqlite pages, inbox rows, spill files, preferences.json and
active-config.txt through the web game's remote start, hardware-id.txt). The station is then
started again, as often as needed, and two more visits are thrown. Afterwards the journal, the
station's status and the double's record of what its game received are checked:

  - the station starts again (the service starts, signs in and starts the board);
  - every dart the station saw (its local dart events) and every throw the journal recorded
    reached the game once, in its own turn, numbered 1, 2, 3 as the game holds that turn; a dart given up at a restart is noted (the clips start over with the
    next run, which throws the visit again); a dart held back passes only where the station's
    status shows it for review and the user's "send" releases it into the game;
  - no visit waits unseen: a parked round that never reached the game is a fault;
  - nothing is marked applied in the journal that the game did not apply;
  - the game's checks found nothing wrong in any envelope.

  fault_runs.py [--build DIR] [--runs N] [--cases NAME,...] [--seed N] [--keep] [--list]

Needs the default build (orvane-native, cloud_double, station_road) and, for the full-disk cases,
root (mount -t tmpfs). Prints one line per run and a table of outcomes per case; exits 1 when any
run found a fault.
"""

import argparse
import json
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
HELD = {"held_context_changed", "held_game_changed", "held_foreign_turn", "held_reset_unresolved",
        "held_closed_unresolved", "superseded_rebound", "superseded_reset", "expired", "quarantined"}


class Fault(Exception):
    """A step of a run that went wrong (the station did not start, sign in, or take a round)."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    """The cloud double as a process: its web game, with its record of what it received, and the
    web game's remote board commands, sent through its standard input."""

    def __init__(self, run, port):
        self.run = run
        self.port = port
        self.proc = None
        self.results = []

    def start(self):
        args = [str(self.run.build / "tools/cloud_double/cloud_double"), "--dir", str(self.run.base / "cloud"),
                "--port", str(self.port), "--account", "demo:demo:1", "--game", "--keep-ca",
                "--record", str(self.run.record)]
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

    def command(self, kind, request_id, timeout=90):
        """Sends a remote board command as the web game does; its final result (status, message)."""
        message = {"type": kind, "requestId": request_id, "expiresAt": int(time.time() * 1000) + 120_000}
        if kind in ("engine_reset", "engine_calibrate"):
            message["emptyConfirmed"] = True
        try:
            self.proc.stdin.write(json.dumps(message) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise Fault("the cloud double ended")
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            line = self.lines.next(min(0.5, until - time.monotonic()))
            if line is None:
                raise Fault("the cloud double ended")
            if line.startswith("board_command_result "):
                result = json.loads(line.split(" ", 1)[1])
                self.results.append(result)
                if result.get("requestId") == request_id and result.get("status") in ("completed", "failed"):
                    return result.get("status"), result.get("message", "")
        raise Fault(f"no final result of the remote {kind}")

    def play(self, move):
        """The web game moves on by itself: "other_player" takes the turn, "own_turn" gives the
        account's player the next one."""
        try:
            self.proc.stdin.write(json.dumps({"game": move}) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise Fault("the cloud double ended")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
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
        text = (self.run.folder / f"service-{self.starts}.err").read_text(errors="replace")
        return " | ".join(text.strip().splitlines()[-3:])

    def ask(self, request, timeout=70):
        self.next_id += 1
        request = dict(request, id=self.next_id)
        try:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            raise Fault(f"the service ended: {self.err_tail()}")
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            line = self.lines.next(until - time.monotonic())
            if line is None:
                raise Fault(f"the service ended: {self.err_tail()}")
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
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if not self.running():
            return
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
            if time.monotonic() > until:
                raise Fault(f"not linked to the game: {json.dumps(status.get('state'), ensure_ascii=False)}")
            time.sleep(0.05)

    def sign_in_and_start(self, config, timeout=60):
        """Signs in, waits for the game and starts the board from the window."""
        self.sign_in(timeout)
        self.result({"command": "start", "config": config}, "start")

    def sign_in_and_start_remotely(self, timeout=60):
        """Signs in, waits for the game, and the web game starts the board with the account's active
        calibration: the start's checks of preferences.json and active-config.txt run. A refusal
        is a Fault with the board's text."""
        self.sign_in(timeout)
        self.run.commands += 1
        status, message = self.run.cloud.command("engine_start", f"start-{self.run.commands}")
        if status != "completed":
            raise Fault(f"remote start refused: {message}")


def chunks_of(data, start, end):
    """The RIFF chunks between two offsets: (id, offset, size) each."""
    out = []
    while start + 8 <= end:
        cid, size = data[start:start + 4], struct.unpack("<I", data[start + 4:start + 8])[0]
        out.append((cid, start, size))
        start += 8 + size + (size & 1)
    return out


def rearranged_clip(source, target, order):
    """Writes the Motion-JPEG AVI `source` as `target` with its frames in `order` (indexes of the
    source's frames, repeats allowed): the same packets, so every frame decodes to the same
    picture as before."""
    data = source.read_bytes()
    top = chunks_of(data, 12, len(data))
    movi = next(c for c in top if c[0] == b"LIST" and data[c[1] + 8:c[1] + 12] == b"movi")
    frames = [data[o + 8:o + 8 + n] for cid, o, n in chunks_of(data, movi[1] + 12, movi[1] + 8 + movi[2])
              if cid == b"00dc"]
    body, index = bytearray(b"movi"), bytearray()
    for i in order:
        packet = frames[i]
        index += b"00dc" + struct.pack("<III", 0x10, len(body), len(packet))
        body += b"00dc" + struct.pack("<I", len(packet)) + packet + (b"\0" if len(packet) & 1 else b"")
    head = bytearray(data[:movi[1]])
    count = struct.pack("<I", len(order))
    for name, at in ((b"avih", 16), (b"strh", 32), (b"dmlh", 0)):
        pos = head.find(name)
        if pos >= 0:
            head[pos + 8 + at:pos + 12 + at] = count
    out = head + b"LIST" + struct.pack("<I", len(body)) + body + b"idx1" + struct.pack("<I", len(index)) + index
    out[4:8] = struct.pack("<I", len(out) - 8)
    target.write_bytes(bytes(out))


def darts_in_order(truth, darts):
    """The clip's frames for a board that shows its first `darts` darts when the cameras open: a
    few seconds of those darts in the board (the frames between the last of them and the next
    one, repeated), then the rest of the visit and the clip from its start. Every visit of the
    loop stays whole: the clip's end (those darts in the board) runs on into its start."""
    lands = sorted(d["lands"] for d in truth["darts"])
    hand = min(e["frame"] for e in truth["events"] if e["kind"] == "hand_in")
    following = lands[darts] if darts < len(lands) else hand
    first, last = lands[darts - 1] + 1, following - 1
    hold = list(range(first, last)) * max(1, int(3.5 * truth["fps"]) // max(1, last - first))
    return hold + list(range(following, truth["frames"])) + list(range(0, following))


def read_record(path):
    """The double's record; a last line it is still writing is left for the next read."""
    out = []
    if path.exists():
        text = path.read_text()
        for line in text.split("\n")[:-1] if not text.endswith("\n") else text.splitlines():
            if line.strip():
                out.append(json.loads(line))
    return out


def wait_for(predicate, timeout, step=0.02):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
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
        self.folder = driver.base / "runs" / f"{case}-{index}"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.record = self.folder / "record.jsonl"
        self.notes = []
        self.commands = 0
        self.released = set()
        self.clip_order = None  # the cameras' clip as rendered
        self.cloud = Cloud(self, driver.port)
        self.station = Station(self)
        self.config = driver.config
        self.truth = driver.truth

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
        frame = self.clip_frame()
        if frame is None:
            raise Fault("the cameras' frame is not known")
        return sum(1 for d in self.truth["darts"] if d["lands"] <= frame and (d["leaves"] < 0 or frame < d["leaves"]))

    def darts_in(self, darts):
        """The cameras show the board with the visit's first `darts` darts in it when they next
        open: the player left them in while the station was not looking."""
        order = darts_in_order(self.truth, darts)
        self.clip_order = order
        for clip in sorted((self.base / "clips").glob("*.avi")):
            part = self.base / "cameras" / (clip.name + ".part")
            rearranged_clip(clip, part, order)
            part.replace(self.base / "cameras" / clip.name)
        self.notes.append(f"the cameras open on the board with {darts} darts in it")

    def begin(self):
        for clip in (self.base / "clips").glob("*.avi"):
            shutil.copy(clip, self.base / "cameras" / clip.name)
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
            raise Fault(f"the service ended: {self.station.err_tail()}")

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
        """What the window's poll shows of the game: the transport and the review of held visits."""
        return self.station.result({"command": "cloud_status"}, "cloud_status") or {}

    def clip_frame(self):
        """The frame of the clip the cameras show now, from the first camera's newest frame."""
        cameras = self.status().get("cameras") or []
        if not cameras:
            return None
        number, paced = cameras[0].get("latest_frame_number"), cameras[0].get("paced_frames")
        if not isinstance(number, int) or number <= 0 or not isinstance(paced, int):
            return None
        # The frame of the rendered round that the cameras' clip shows there.
        order = self.clip_order or list(range(self.truth["frames"]))
        return order[(number - 1 + paced) % len(order)]

    def reset_on_empty_board(self):
        """Presses "Reset · neue Referenz" as a user would: with the board empty. It takes the
        pictures of that moment as the empty board, so it waits for the clips' lead-in."""
        first_dart = min(d["lands"] for d in self.truth["darts"])
        until = time.monotonic() + 3 * self.truth["frames"] / self.truth["fps"]
        while time.monotonic() < until:
            frame = self.clip_frame()
            if frame is not None and frame < first_dart - 60:  # two seconds of empty board at least
                self.station.result({"command": "reset_reference", "user_requested": True}, "reset")
                return
            time.sleep(0.05)
        raise Fault("the cameras never showed the empty board")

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

    def release_held(self, timeout=60):
        """Releases what the station holds back, as the user does with "Trotzdem senden" on the play
        page; a held visit that the status does not show, or that cannot be sent, is a fault."""
        until = time.monotonic() + timeout
        last = ""
        while time.monotonic() < until:
            status = self.cloud_status()
            review = status.get("transport_review") or {}
            rows = [r for r in review.get("reviews") or [] if r.get("key") and r.get("key") not in self.released]
            if not rows:
                return
            row = rows[0]
            if review.get("can_send") is True and row.get("can_send") is not False:
                reply = self.station.ask({"command": "transport_review", "key": row["key"], "action": "send"})
                if reply.get("ok") is True:
                    self.released.add(row["key"])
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
        """Releases what the station holds back, then stops the station and the double."""
        time.sleep(1.0)  # the last acknowledgements reach the journal
        try:
            if self.station.running():
                try:
                    self.answer_question()
                    self.release_held()
                    wait_for(lambda: not self.undelivered(), 20, 0.2)
                finally:
                    try:
                        self.unseen = self.unseen_holds()
                    except Fault as fault:
                        self.unseen = [f"no status at the end: {fault}"]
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

    def unseen_holds(self):
        """What the journal holds back from the game while the station's status shows nothing."""
        try:
            db = self.journal()
            rounds = db.execute("SELECT key,status FROM deferred_rounds WHERE status='waiting' OR status LIKE 'held_%'"
                                ).fetchall()
            db.close()
        except sqlite3.Error:
            return []
        if not rounds:
            return []
        status = self.cloud_status()
        review = status.get("transport_review") or {}
        shown = review.get("requires_review") is True or (status.get("transport") or {}).get("waiting_rounds")
        if shown:
            return []
        return [f"round {r['key']} ({r['status']}) never reached the game and the station shows nothing"
                for r in rounds]

    def cleanup(self):
        self.station.kill()
        self.cloud.kill()
        data = self.base / "data"
        if self.driver.keep:
            shutil.copytree(data, self.folder / "data", symlinks=True, dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("filler"))
        if data.is_mount():
            subprocess.run(["umount", str(data)], check=False)
        if not self.driver.keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def journal(self):
        db = sqlite3.connect(f"file:{self.base / 'data/events.sqlite'}?mode=ro", uri=True, timeout=10)
        db.row_factory = sqlite3.Row
        return db


def turn_faults(record, fields):
    """What the game holds against the visits: each game turn holds the darts of one visit,
    numbered 1..n with no repeat and with the fields of the clip's darts 1..n (the clips throw the
    same visit each time, so a turn that holds darts of two visits shows fields out of order); no
    visit is split over turns; a takeout ends the turn it names, and a turn is ended once."""
    faults = []
    turn = [1, 1, 1, 0]
    darts = {}  # game turn -> dart number -> segment, in the order the game applied them
    visits = {}  # the station's visit (run and round of its dart ids) -> the game turns it went to
    ended = {}
    for e in record:
        env, data = e["envelope"], e["envelope"].get("data", {})
        key = json.dumps(turn)
        if e["ack"] == "applied" and env.get("kind") in ("orv.throw", "orv.throw.correction"):
            if env.get("turnId") != turn:
                faults.append(f"a throw of turn {env.get('turnId')} went into the game's turn {turn}")
            numbers = darts.setdefault(key, [])
            if env["kind"] == "orv.throw":
                numbers.append((data.get("dartNumber"), data.get("segment")))
            else:
                numbers[:] = [(n, data.get("segment") if n == data.get("dartNumber") else f) for n, f in numbers]
            engine = str(data.get("engineId", ""))
            visits.setdefault(engine.rsplit(":", 1)[0], set()).add(key)
        if e["ack"] == "applied" and env.get("kind") == "orv.takeout" and data.get("event") == "finished":
            if env.get("turnId") != turn:
                faults.append(f"the takeout {data.get('takeoutId')} of turn {env.get('turnId')} ended the game's turn"
                              f" {turn}")
            ended[key] = ended.get(key, 0) + 1
        turn = e["turn"]
    for key, held in darts.items():
        numbers = [n for n, _ in held]
        if numbers != list(range(1, len(numbers) + 1)) or len(numbers) > 3:
            faults.append(f"turn {key} holds darts numbered {numbers}")
        elif [f for _, f in held] != fields[:len(held)]:
            faults.append(f"turn {key} holds {[f for _, f in held]}, not one visit's {fields[:len(held)]}")
    for visit, keys in visits.items():
        if len(keys) > 1:
            faults.append(f"the visit {visit} went into the turns {sorted(keys)}")
    for key, count in ended.items():
        if count > 1:
            faults.append(f"turn {key} was ended {count} times")
    return faults


def check(run):
    """What the journal and the game's record show against the rules; a list of faults."""
    faults = list(getattr(run, "unseen", []))
    record = run.events()
    for e in record:
        if e["problems"]:
            faults.append(f"the game found problems: {e['problems']} in {e['envelope'].get('kind')}")
    faults += turn_faults(read_record(run.record),
                          [d["field"] for d in sorted(run.truth["darts"], key=lambda d: d["lands"])])
    received = {e["envelope"]["transportId"]: e for e in record}
    applied = {tid for tid, e in received.items() if e["ack"] in ("applied", "duplicate")}
    try:
        db = run.journal()
        rows = db.execute("SELECT dart_id, revision, kind, receipt, json_extract(body,'$.payload.transportId') AS tid,"
                          " json_extract(body,'$.payload.turnId') AS turn FROM events WHERE owner<>? AND kind LIKE"
                          " 'orv.%' ORDER BY rowid", (LOCAL_OWNER,)).fetchall()
        db.close()
    except sqlite3.Error as error:
        return faults + [f"the journal does not open: {error}"]
    ids_per_dart = {}
    given_up = 0
    # A journal moved aside as the station said: the new one is whole and checked as any other;
    # what the game got before is in the old file only.
    set_aside = (run.folder / "journal-set-aside").exists()
    damaged_in_place = run.case.startswith("damaged-journal") and not set_aside
    only_in_old = 0
    darts = {}  # dart id -> the receipts of its throws, and whether the game took one of them
    for row in rows:
        tid, receipt = row["tid"], row["receipt"]
        if row["kind"] == "orv.throw":
            taken = tid in applied
            entry = darts.setdefault(row["dart_id"], {"taken": False, "receipts": []})
            entry["taken"] = entry["taken"] or taken
            entry["receipts"].append(receipt or "pending")
            if tid in received:
                ids_per_dart.setdefault(row["dart_id"], set()).add(tid)
        if receipt == "applied" and tid not in applied and not damaged_in_place:
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} is applied in the journal, "
                          "not in the game")
        game = received[tid]["ack"] if tid in received else None
        if game in ("applied", "duplicate") and receipt not in ("applied", "duplicate"):
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} was {game} by the game, "
                          f"the journal says {receipt or 'pending'}")
        elif game == "rejected" and receipt in ("applied", "duplicate", "board_only"):
            faults.append(f"{row['kind']} {row['dart_id']} revision {row['revision']} was rejected by the game, "
                          f"the journal says {receipt}")
    # Darts the station saw that never became a throw for the game: a round parked for a later
    # turn that never got there.
    try:
        db = run.journal()
        seen = [r[0] for r in db.execute("SELECT dart_id FROM events WHERE owner=? AND kind LIKE 'dart.%'"
                                         " GROUP BY dart_id ORDER BY min(rowid)", (LOCAL_OWNER,))]
        parked = dict(db.execute("SELECT key, status FROM deferred_rounds").fetchall())
        db.close()
    except sqlite3.Error as error:
        return faults + [f"the journal does not open: {error}"]
    for dart in seen:
        if dart in darts:
            continue
        status = parked.get(dart.rsplit(":", 1)[0])
        if status == "discarded_on_restart":
            given_up += 1
        elif damaged_in_place:
            run.notes.append(f"dart {dart} seen, not sent (its row was damaged)")
        else:
            faults.append(f"dart {dart} was seen but never sent to the game (its round: {status or 'not parked'})")
    for dart, entry in darts.items():
        if entry["taken"]:
            continue
        if all(r == "discarded_on_restart" for r in entry["receipts"]):
            given_up += 1
        elif damaged_in_place:
            run.notes.append(f"throw {dart} ({entry['receipts']}) not in the game's record (its row was damaged)")
        else:
            faults.append(f"throw {dart} ({', '.join(entry['receipts'])}) never reached the game")
    for dart, ids in ids_per_dart.items():
        if len(ids) > 1:
            faults.append(f"dart {dart} reached the game under {len(ids)} ids")
    journal_ids = {row["tid"] for row in rows}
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
    if given_up:
        run.notes.append(f"{given_up} throws given up at a restart")
    return faults


# The cases. Each gets a started station with a signed-in board and leaves it running (or
# starts it again) for the visits that follow the fault. The points are fixed: the events the
# game got since the start, and fixed waits after them.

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
        run.wait_events(after_events)
        time.sleep(0.25)
        shown = run.darts_shown()
        run.station.result({"command": "stop"}, "stop")
        if darts_in and shown:
            run.darts_in(shown)
        time.sleep(1.0)
        run.station.result({"command": "start", "config": run.config}, "start")
    return case


def kill_darts_in(after_events, kills=1):
    """A kill after the game got dart `after_events`, the darts left in the board while the
    service is down; with two kills the restarted service is killed again before the next dart."""
    def case(run):
        run.wait_events(after_events)
        time.sleep(0.25)
        for kill in range(kills):
            shown = run.darts_shown()
            run.station.kill()
            if shown:
                run.darts_in(shown)
            run.restart_station()
            if kill + 1 < kills:
                time.sleep(1.5)
    return case


def quick_calibration(run):
    """The quick calibration opened in the middle of a visit: the board freezes for its pictures
    and stops looking; the player pulls the darts meanwhile, the user closes the calibration and
    the board starts again with the saved calibration, as the window does."""
    run.wait_events(1)
    time.sleep(0.25)
    until = time.monotonic() + 10
    while True:
        frozen = run.station.result({"command": "quick_snapshot", "empty_confirmed": True}, "quick_snapshot")
        if (frozen or {}).get("status") == "CALIBRATION_FROZEN":
            break
        if time.monotonic() > until:
            raise Fault(f"the quick calibration took no pictures: {frozen}")
        time.sleep(0.1)
    run.station.result({"command": "stop"}, "stop")
    run.station.result({"command": "start", "config": run.config}, "start")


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
        reply = run.station.ask({"command": "transport_review", "key": row["key"], "action": "send"})
        if reply.get("ok") is True:
            run.released.add(row["key"])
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
        self.base = Path(tempfile.mkdtemp(prefix="orv-fault-runs-"))
        for name in ("run", "config", "xdg", "runs"):
            (self.base / name).mkdir()
        os.chmod(self.base / "run", 0o700)
        self.port = free_port()
        self.seed = args.seed
        laid = subprocess.run([str(self.build / "tools/station_road/station_road"), "--lay-out",
                               str(self.base / "layout"), "--seed", str(args.seed)],
                              capture_output=True, text=True)
        if laid.returncode != 0:
            raise SystemExit(f"station_road --lay-out: {laid.stderr.strip()}")
        self.config = json.loads(laid.stdout)
        (self.base / "layout/cameras").rename(self.base / "cameras")
        # The clips as rendered; a run that shows the board with darts left in changes the
        # cameras' copies, and the next run starts from these again.
        (self.base / "clips").mkdir()
        for clip in (self.base / "cameras").glob("*.avi"):
            shutil.copy(clip, self.base / "clips" / clip.name)
        # What the clips show: their frames, and when each dart lands and leaves.
        self.truth = json.loads((self.base / "cameras/ground_truth.json").read_text())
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
            run.cleanup()
        took = time.monotonic() - started
        line = f"{case} #{index}: {'ok' if not faults else 'FAULT'} ({took:.0f} s)"
        for fault in faults:
            line += f"\n    fault: {fault}"
        for note in run.notes:
            line += f"\n    note: {note}"
        print(line, flush=True)
        return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build/default"))
    parser.add_argument("--runs", type=int, default=1, help="runs of each case")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--seed", type=int, default=1, help="the rendered round")
    parser.add_argument("--keep", action="store_true", help="keep each run's folder")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    cases = [c for c in args.cases.split(",") if c]
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        parser.error(f"unknown cases {unknown} (--list names them)")
    if any(c in FULL_DISKS for c in cases) and os.geteuid() != 0:
        parser.error("the full-disk cases mount a tmpfs: run as root, or leave them out")
    driver = Driver(args)
    print(f"fault runs in {driver.base}", flush=True)
    table = {}
    for case in cases:
        for i in range(1, args.runs + 1):
            faults = driver.run_case(case, i)
            ok, bad = table.get(case, (0, 0))
            table[case] = (ok + (not faults), bad + bool(faults))
    print("\ncase                          ok  fault")
    for case, (ok, bad) in table.items():
        print(f"{case:28} {ok:4} {bad:6}")
    if not args.keep:
        shutil.rmtree(driver.base, ignore_errors=True)
    return 1 if any(bad for _, bad in table.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
