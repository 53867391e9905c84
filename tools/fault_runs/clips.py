"""The cameras' clips put together packet for packet from rendered Motion-JPEG AVIs, and the orders
of their frames for the scenes the cases need (darts left in the board at a start, then thrown on
or pulled, a player who waits after a dart)."""

import math
import struct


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
