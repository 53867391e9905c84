"""One run of one case: its data folder, the station and the cloud double it starts, what the
cameras show, and what it reads of the journal, the station's status and the game."""

import json
import shutil
import sqlite3
import subprocess
import time

from processes import Cloud, Fault, OVERDUE, Station, read_record, wait_for, wall_ms
from clips import composed_clip, scene_order
from checks import LOCAL_OWNER, counted_discards_of, doubled_of, held_without_cause
from stored_cases import FULL_DISKS
from cases import CLIPS, NOTHING_TO_REVIEW, SCENES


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
