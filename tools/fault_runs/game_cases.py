"""The cases of the game's faults: its state failing or late, deliveries it stalls on, loses or never
answers, its late answers and refusals after the station held a dart for the review, and the
user's decisions in the review."""

import json
import sqlite3
import time

from processes import Fault, OVERDUE, wait_for, wall_ms
from checks import LOCAL_OWNER, counted_discards_of, doubled_of, json_text, refused_faults, round_of
from station_cases import parked_darts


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


def kill_and_restart(run, when):
    """The service killed `when` (said in the run's notes) and started again."""
    run.station.kill()
    run.restart_station()
    run.notes.append(f"the service killed {when}, and started again")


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
            kill_and_restart(run, "once the dart was held")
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
            kill_and_restart(run, "once the dart was held")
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
            kill_and_restart(run, "after the review's rebind")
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
