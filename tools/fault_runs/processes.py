"""The run's children and its waits: the recognition service (orvane-native --service-stdio) and the
cloud double as processes of their own, driven over their pipes, the double's record of what its
game received, and the bounded waits that end at once when a run went over its time."""

import json
import os
import queue
import signal
import socket
import subprocess
import threading
import time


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
