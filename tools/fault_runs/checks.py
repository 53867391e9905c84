"""The checks of a run's end: the journal, the station's status and the double's record of what its
game received, against the rules (see fault_runs.py); each returns its faults (and notes)."""

import json
import sqlite3

from processes import read_record


# The journal's owners: the account's, and the station's own (its local dart events).
OWNER = "1"
LOCAL_OWNER = "UNASSIGNED_LOCAL"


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
