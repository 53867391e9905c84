"""The cases by name (their code: station_cases, game_cases, stored_cases), what their cameras show
and what the user has to decide in them. Each case gets a started station with a signed-in board
and leaves it running (or starts it again) for the visits that follow the fault. The points are
fixed: the events the game got since the start, and fixed waits after them."""

from clips import paused_order
from station_cases import (
    cloud_out_parked, darts_in_pulled, kill_cloud, kill_darts_in, kill_in_round, kill_in_start, kill_twice,
    lost_delivery, pulled_while_waiting, quick_calibration, quick_calibration_darts_in, release_during_play,
    remote_calibration_darts_in, only_the_player, stop_in_round, stop_while_parked, stop_while_parked_cloud_out)
from game_cases import (
    late_after_decision, late_after_rebind, late_refusal, lost_then_failing_state, lost_then_state, never_answered,
    never_answered_restarts, stalled_darts)
from stored_cases import FULL_DISKS, correction_at_kill, damage, full_disk


# The clips a case's cameras start with, instead of the round: the calibrations in the middle of
# a visit find its darts in a board that stands still (the player waits after dart 2).
CLIPS = {
    "quick-calibration-darts-in": lambda truths: paused_order(truths, 2, 12.0),
    "remote-calibration-darts-in": lambda truths: paused_order(truths, 2, 12.0),
}

# The clips rendered by boardsim for the cases whose cameras show another scene than the round
# (case: sequence, frames the hand rests, further options): a hand that rests in front of the empty
# board before the visit, its darts a second apart, or on the visit's darts before it pulls them;
# the room's light switched on or off, or a camera knocked, between the darts of a visit or while
# they are in the board (a visit's darts land at frames 30, 60 and 90, the pull comes at 120). The
# clip plays over and over, so the room changes back before each visit too.
SCENES = {
    "hand-rests-on-empty-board-2.5s": ("resting_hand", 75, ()),
    "hand-rests-on-empty-board-5s": ("resting_hand", 150, ()),
    "hand-rests-on-darts-2.5s": ("hand_on_darts", 75, ()),
    "hand-rests-on-darts-5s": ("hand_on_darts", 150, ()),
    "light-on-between-darts": ("visit", 0, ("--light", "48:1.12")),
    "light-off-with-darts-in": ("visit", 0, ("--light", "108:0.88")),
    "camera-knocked-between-darts": ("visit", 0, ("--move-camera", "48:2:2:1")),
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
    "hand-rests-on-empty-board-2.5s": only_the_player,
    "hand-rests-on-empty-board-5s": only_the_player,
    "hand-rests-on-darts-2.5s": only_the_player,
    "hand-rests-on-darts-5s": only_the_player,
    "light-on-between-darts": only_the_player,
    "light-off-with-darts-in": only_the_player,
    "camera-knocked-between-darts": only_the_player,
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
