#!/usr/bin/env python3
"""Runs the station's faults from outside and checks what the game got.

The real recognition service (orvane-native --service-stdio) scores a rendered round from three
virtual cameras into the cloud double's web game (tools/cloud_double --game --record), both as
processes of their own. Each case does one fault: a SIGKILL of the service before, between or
after the darts of a visit or during the takeout, during its start-up and replay, a SIGKILL of
the cloud double, a full data folder (a small tmpfs) during a round, or a damaged stored file
(events.sqlite pages, inbox rows, spill files, preferences.json, active-config.txt,
hardware-id.txt). The station is then started again, as often as needed, and one more round is
thrown. Afterwards the journal and the double's record of what its game received are checked:

  - the station starts again (the service starts, signs in and starts the board);
  - no dart is lost: every throw the journal recorded reached the game, or the journal says why
    not (held for review, given up at a restart);
  - no dart is delivered twice under two ids, and none into another visit: each throw arrives in
    the turn it was recorded for, numbered 1, 2, 3 as the game holds that turn;
  - the game's checks found nothing wrong in any envelope.

  fault_runs.py [--build DIR] [--runs N] [--cases NAME,...] [--seed N] [--keep] [--list]

Needs the default build (orvane-native, cloud_double, station_road) and, for the full-disk case,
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
    """The cloud double as a process: its web game, with its record of what it received."""

    def __init__(self, run, port):
        self.run = run
        self.port = port
        self.proc = None

    def start(self):
        args = [str(self.run.build / "tools/cloud_double/cloud_double"), "--dir", str(self.run.base / "cloud"),
                "--port", str(self.port), "--account", "demo:demo:1", "--game", "--keep-ca",
                "--record", str(self.run.record)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=open(self.run.folder / "cloud.err", "a"),
                                     text=True)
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

    def sign_in_and_start(self, config, timeout=60):
        """Signs in unless the stored session holds, waits for the game, starts the board."""
        until = time.monotonic() + timeout
        logged_in = taken_over = False
        while True:
            status = self.result({"command": "cloud_status"}, "cloud_status")
            if status.get("authenticated") is True and status.get("game_connected") is True:
                break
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
        self.result({"command": "start", "config": config}, "start")


def read_record(path):
    out = []
    if path.exists():
        for line in path.read_text().splitlines():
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
        self.cloud = Cloud(self, driver.port)
        self.station = Station(self)
        self.config = driver.config

    # What the game holds.
    def events(self):
        return read_record(self.record)

    def finished_takeouts(self):
        return sum(1 for e in self.events() if e["envelope"].get("kind") == "orv.takeout"
                   and e["envelope"].get("data", {}).get("event") == "finished" and e["ack"] == "applied")

    def wait_events(self, count, timeout=40):
        return wait_for(lambda: len(self.events()) >= count, timeout)

    def fresh_data(self, mounted):
        data = self.base / "data"
        if data.is_mount():
            subprocess.run(["umount", str(data)], check=False)
        shutil.rmtree(data, ignore_errors=True)
        if mounted:
            # A small tmpfs as the data folder: what the template holds and 64 MiB more. The round's
            # reports (reference pictures) and an automatic dump take a few MiB of it: with less,
            # they fill what the case frees again and the disk stays full.
            data.mkdir()
            template = self.base / "template"
            size = sum(f.stat().st_size for f in template.rglob("*") if f.is_file()) + (64 << 20)
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", str(data)], check=True)
        shutil.copytree(self.base / "template", data, symlinks=True, dirs_exist_ok=True)

    def begin(self):
        self.fresh_data(self.case == "full-disk")
        self.cloud.start()
        self.station.spawn()
        self.station.hello()
        self.station.sign_in_and_start(self.config)

    def restart_station(self, attempts=4):
        """Starts the station again until it takes a round's start; a fault after the given tries."""
        last = None
        for _ in range(attempts):
            self.station.kill()
            try:
                self.station.spawn()
                self.station.hello()
                self.station.sign_in_and_start(self.config)
                return
            except Fault as fault:
                last = fault
                self.notes.append(f"start failed: {fault}")
        raise Fault(f"the station does not start again: {last}")

    def one_more_round(self, timeout=60):
        """Waits until a finished takeout is applied after now (the clips replay the round)."""
        before = self.finished_takeouts()
        if not wait_for(lambda: self.finished_takeouts() > before or not self.station.running(), timeout, 0.1):
            raise Fault("no round reached the game after the fault")
        if not self.station.running():
            raise Fault(f"the service ended: {self.station.err_tail()}")

    def finish(self):
        time.sleep(1.0)  # the last acknowledgements reach the journal
        self.station.stop()
        self.cloud.stop()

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


def check(run):
    """What the journal and the game's record show against the rules; a list of faults."""
    faults = []
    record = run.events()
    for e in record:
        if e["problems"]:
            faults.append(f"the game found problems: {e['problems']} in {e['envelope'].get('kind')}")
        if e["ack"] != "applied":
            faults.append(f"the game answered {e['ack']} to {e['envelope'].get('kind')}")
    # Throws per turn, as the game held them.
    turns = {}
    for e in record:
        env = e["envelope"]
        if env.get("kind") != "orv.throw" or e["ack"] != "applied":
            continue
        key = json.dumps(e["turn"])
        if env.get("turnId") != e["turn"]:
            faults.append(f"a throw of turn {env.get('turnId')} went into the game's turn {e['turn']}")
        turns.setdefault(key, []).append(env["data"]["dartNumber"])
    for key, numbers in turns.items():
        if numbers != list(range(1, len(numbers) + 1)) or len(numbers) > 3:
            faults.append(f"turn {key} holds darts numbered {numbers}")
    received = {e["envelope"]["transportId"]: e for e in record}
    try:
        db = run.journal()
        rows = db.execute("SELECT dart_id, revision, kind, receipt, json_extract(body,'$.payload.transportId') AS tid,"
                          " json_extract(body,'$.payload.turnId') AS turn FROM events WHERE owner<>? AND kind LIKE"
                          " 'orv.%' ORDER BY rowid", (LOCAL_OWNER,)).fetchall()
        db.close()
    except sqlite3.Error as error:
        return faults + [f"the journal does not open: {error}"]
    ids_per_dart = {}
    given_up = held = 0
    # A journal moved aside as the station said: the new one is whole and checked as any other;
    # what the game got before is in the old file only.
    set_aside = (run.folder / "journal-set-aside").exists()
    damaged_in_place = run.case.startswith("damaged-journal") and not set_aside
    only_in_old = 0
    for row in rows:
        tid, receipt = row["tid"], row["receipt"]
        if row["kind"] == "orv.throw":
            if tid in received:
                ids_per_dart.setdefault(row["dart_id"], set()).add(tid)
            elif receipt == "discarded_on_restart":
                given_up += 1
            elif receipt in HELD:
                held += 1
            elif damaged_in_place:
                run.notes.append(f"throw {row['dart_id']} ({receipt or 'pending'}) not in the game's record"
                                 " (its row was damaged)")
            else:
                faults.append(f"throw {row['dart_id']} ({receipt or 'pending'}) never reached the game")
        if tid in received and receipt not in ("applied", "duplicate"):
            run.notes.append(f"{row['kind']} {row['dart_id']} applied by the game, journal receipt {receipt}")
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
    if held:
        run.notes.append(f"{held} throws held for review")
    return faults


# The cases. Each gets a started station with a signed-in board and leaves it running (or
# starts it again) for the round that follows the fault.

def kill_in_round(after_events):
    def case(run):
        if after_events:
            if not run.wait_events(after_events):
                raise Fault(f"the round did not reach {after_events} events")
        else:
            time.sleep(random.uniform(0.2, 3.0))  # the clips' lead-in: the board is empty
        time.sleep(random.uniform(0.0, 0.5))
        run.station.kill()
        run.restart_station()
    return case


def kill_in_start(run):
    # Kills during the start of the service and its replay of the journal, again and again.
    run.wait_events(2)
    for _ in range(3):
        run.station.kill()
        run.station.spawn()
        time.sleep(random.uniform(0.0, 1.5))
    run.station.kill()
    run.restart_station()


def kill_cloud(run):
    run.wait_events(random.randint(1, 4))
    time.sleep(random.uniform(0.0, 0.4))
    run.cloud.kill()
    time.sleep(random.uniform(0.5, 3.0))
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


def full_disk(run):
    # The data folder is a small tmpfs with the journal in it; it fills during the round.
    data = run.base / "data"
    before = len(run.events())
    run.wait_events(before + random.randint(0, 2))
    filler = data / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 65536) > 0:
            pass
    except OSError:
        pass  # full
    finally:
        os.close(fd)
    time.sleep(random.uniform(3.0, 9.0))  # darts land while nothing can be stored
    filler.unlink()
    # The reset takes the cameras' pictures as the new empty board, so the user presses it when
    # the station halts for it ("bitte Reset drücken") and not otherwise: pressed while darts or a
    # hand are at the board (the clips replay the round all the time, and a takeout stored late
    # says nothing about the board now), later pictures differ from that reference and the board
    # stays at "Bewegung am Board" or in the takeout.
    if run.station.running() and halted_for_reset(run):
        run.notes.append("halted until the reset")
        run.station.result({"command": "reset_reference", "user_requested": True}, "reset")
    if not run.station.running():
        run.notes.append("the service ended on the full disk")
        run.restart_station()


def station_status(run):
    return run.station.result({"command": "status"}, "status") or {}


def halted_for_reset(run):
    """The station stopped recognition until the user's reset ("bitte Reset drücken")."""
    fault = station_status(run).get("recognition_health", {}).get("fault") or {}
    return fault.get("active") is True and fault.get("requires_reset") is True


def damage(kind):
    def case(run):
        run.wait_events(5)
        run.station.stop()
        data = run.base / "data"
        profile = next((data / "profiles").iterdir())
        if kind == "journal-pages":
            garble(data / "events.sqlite", pages=True)
        elif kind == "journal-truncated":
            with open(data / "events.sqlite", "r+b") as f:
                size = f.seek(0, 2)
                f.truncate(max(4096, size - random.randint(1, 3) * 4096))
        elif kind == "inbox-rows":
            db = sqlite3.connect(data / "events.sqlite")
            db.execute("UPDATE recognition_inbox SET scope=? WHERE rowid IN (SELECT rowid FROM recognition_inbox"
                       " ORDER BY random() LIMIT 2)", (random.choice(['{"run":5}', '[]', 'nicht json', '{}']),))
            db.commit()
            db.close()
        elif kind == "spill-files":
            spill = data / f"events.sqlite.inbox-spill-{int(time.time() * 1000)}-0.json"
            spill.write_text(random.choice(['{"id":"x","scope":{"run":7},"body":{}}', '{', '[]',
                                            '{"id":"y","scope":{},"body":{}}', '{"id":"z","scope":[],"body":"x"}']))
        elif kind == "preferences":
            (profile / "preferences.json").write_text(random.choice(['{"accepted_legal":', '[]', '\0\0\0', '']))
        elif kind == "active-config":
            (profile / "active-config.txt").write_text(random.choice(["../../../../etc/passwd\n", "",
                                                                       "\0garbage", "/tmp/elsewhere.json"]))
        elif kind == "hardware-id":
            (data / "hardware-id.txt").write_text(random.choice(["\r\n", "", "abc\r\n", "\0\0"]))
        try:
            run.restart_station(attempts=1)
            return
        except Fault as fault:
            refusal = str(fault)
        # The user does what the refusal says: repairs or removes the file.
        run.notes.append(f"refused: {refusal}")
        if any(raw in refusal for raw in ("parse_error", "syntax error", "[json.exception")):
            raise Fault(f"the refusal shows the parser's raw text: {refusal}")
        template = run.base / "template"
        if kind == "preferences":
            shutil.copy(template / profile.relative_to(data) / "preferences.json", profile / "preferences.json")
        elif kind == "active-config":
            shutil.copy(template / profile.relative_to(data) / "active-config.txt", profile / "active-config.txt")
        elif kind == "hardware-id":
            (data / "hardware-id.txt").unlink(missing_ok=True)
        elif kind.startswith("journal") and "events.sqlite ist beschädigt" in refusal:
            # The journal and its companions go into another folder; the next start makes a new one.
            aside = run.folder / "journal-set-aside"
            aside.mkdir(exist_ok=True)
            for name in ("events.sqlite", "events.sqlite-wal", "events.sqlite-shm"):
                if (data / name).exists():
                    shutil.move(data / name, aside / name)
        else:
            raise Fault(f"the station does not start again: {refusal}")
        run.restart_station()
    return case


def garble(path, pages):
    with open(path, "r+b") as f:
        size = f.seek(0, 2)
        pages_n = max(1, size // 4096)
        for _ in range(random.randint(1, 3)):
            page = random.randrange(1, pages_n) if pages_n > 1 else 0
            f.seek(page * 4096 + random.randrange(0, 4000))
            f.write(os.urandom(random.randint(16, 96)))


CASES = {
    "kill-before-dart-1": kill_in_round(0),
    "kill-after-dart-1": kill_in_round(1),
    "kill-after-dart-2": kill_in_round(2),
    "kill-after-dart-3": kill_in_round(3),
    "kill-in-takeout": kill_in_round(4),
    "kill-in-start": kill_in_start,
    "kill-cloud": kill_cloud,
    "full-disk": full_disk,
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
        laid = subprocess.run([str(self.build / "tools/station_road/station_road"), "--lay-out",
                               str(self.base / "layout"), "--seed", str(args.seed)],
                              capture_output=True, text=True)
        if laid.returncode != 0:
            raise SystemExit(f"station_road --lay-out: {laid.stderr.strip()}")
        self.config = json.loads(laid.stdout)
        (self.base / "layout/cameras").rename(self.base / "cameras")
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
        try:
            run.begin()
            CASES[case](run)
            run.one_more_round()
            run.finish()
            faults = check(run)
        except Fault as fault:
            faults = [str(fault)]
            try:
                run.finish()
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
    if "full-disk" in cases and os.geteuid() != 0:
        parser.error("the full-disk case mounts a tmpfs: run as root, or leave it out")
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
