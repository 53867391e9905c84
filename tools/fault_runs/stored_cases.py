"""The cases of what the station stores: a correction written into the journal at a kill, a full data
folder, and damaged stored files."""

import hashlib
import json
import os
import random
import shutil
import sqlite3
import time

from processes import Fault, wait_for, wall_ms
from checks import LOCAL_OWNER
from station_cases import first_visit_ended
from game_cases import journal_receipt, next_visit_first_throw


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
