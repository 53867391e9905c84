"""The cases of the station's own faults: kills and stops of the service in and around a visit
(the darts left in or pulled), kills in its start, the cloud double killed or out of reach while
rounds are parked, the game's context held back, a lost delivery, calibrations in the middle of a
visit, a hand that rests at the board, another player's turn."""

import json
import sqlite3
import time
from pathlib import Path

from processes import Fault, OVERDUE, wait_for, wall_ms
from checks import LOCAL_OWNER, round_of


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


def only_the_player(run):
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
