/*
 * Folds the per-camera findings into any/all votes, advances the run counters from them, picks the
 * class and only then updates the latches. A latch set in one call therefore first influences the
 * class of a later call. The exception is a hand that has left a board without darts: that clears
 * the latches and turns the class into STABLE within the same call.
 */
#include "classic/motion_classifier.h"

#include <algorithm>

#include "classic/parameters.h"

namespace orv::classic {

nlohmann::json classify_motion(MotionClassifier& c, const CameraMotion (&cameras)[3],
                               std::int32_t darts, std::int32_t stable_needed, std::int32_t fps,
                               bool frozen) {
  // Only the frame limits are read from the profile, and they depend on fps and stable_needed, not
  // on the board or image size passed here. At 30 fps with stable_needed 10 they are 10 hand
  // frames and 30 takeout frames. Throws when fps or stable_needed is below 1.
  const LegacyParameters profile = derive_legacy_parameters(400.0, 1280, 720, fps, stable_needed);
  const std::int32_t hand_frames_needed = profile.takeoutMinHandFrames;
  const std::int32_t takeout_frames_needed = profile.takeoutMinCompletedFrames;
  const std::int32_t hand_free_needed = std::max(fps / 3, 3);

  bool all_stable = true, any_hand = false, any_dart = false, all_takeout = true;
  int takeout_cameras = 0;
  for (const CameraMotion& m : cameras) {
    all_stable = all_stable && m.isStable;
    any_hand = any_hand || m.isHand;
    any_dart = any_dart || m.isDart;
    all_takeout = all_takeout && m.isTakeout;
    takeout_cameras += m.isTakeout ? 1 : 0;
  }
  c.hand_free_frames = any_hand ? 0 : std::min(c.hand_free_frames + 1, kMaxHandFreeFrames);
  bool dart_now = any_dart && !any_hand;
  const char* cls = "NONE";
  c.stable_count = all_stable ? std::min(c.stable_count + 1, stable_needed) : 0;

  // A wait holds the hand, dart and takeout counters instead of resetting them, while the stable
  // and hand-free counts above keep running.
  if (frozen) {
    any_hand = false;
    dart_now = false;
    all_takeout = false;
    takeout_cameras = 0;
  } else {
    c.hand_frames = any_hand ? c.hand_frames + 1 : 0;
    c.dart_frames = dart_now ? c.dart_frames + 1 : 0;
    c.takeout_frames = takeout_cameras >= 2 ? c.takeout_frames + 1 : 0;
  }

  const bool stable_enough = c.stable_count >= stable_needed;
  if (!c.hand_confirmed &&
      ((darts == 3 && c.hand_frames == 1) || c.hand_frames == hand_frames_needed)) {
    cls = "HAND";
  } else if (darts > 0 && c.hand_free_frames >= hand_free_needed &&
             ((all_takeout && c.hand_confirmed && !any_hand) ||
              (c.takeout_completed && stable_enough))) {
    cls = "TAKEOUT";
  } else if (!c.hand_confirmed && c.dart_confirmed) {
    // A confirmed dart stays NONE until the board rests, which also keeps STABLE from being
    // reported ahead of it.
    if (stable_enough) cls = "DART";
  } else if (stable_enough && !c.hand_confirmed && !dart_now && !any_hand) {
    cls = "STABLE";
  }

  bool hand_released = false;
  if (!frozen) {
    if (darts < 3 && c.dart_frames == 2) c.dart_confirmed = true;
    if (darts == 3 && c.hand_frames == 1) {
      c.hand_confirmed = true;
    } else if (c.hand_frames == hand_frames_needed) {
      c.hand_confirmed = true;
    }
    if (c.takeout_frames == takeout_frames_needed) c.takeout_completed = true;

    // TAKEOUT needs at least one dart, so on an empty board this step is what ends a confirmed
    // hand; otherwise the latch would keep blocking STABLE.
    if (c.hand_confirmed && darts == 0 && !any_hand && stable_enough) {
      c.dart_frames = c.hand_frames = c.takeout_frames = 0;
      c.dart_confirmed = c.hand_confirmed = c.takeout_completed = false;
      cls = "STABLE";
      hand_released = true;
    }
  }

  return {{"class", cls},
          {"darts", darts},
          {"frameCounts",
           {{"stable", c.stable_count},
            {"dart", c.dart_frames},
            {"hand", c.hand_frames},
            {"takeout", c.takeout_frames},
            {"handFree", c.hand_free_frames}}},
          {"frameFlags",
           {{"dart", c.dart_confirmed}, {"hand", c.hand_confirmed}, {"takeout", c.takeout_completed}}},
          {"fresh", true},
          {"handReleased", hand_released},
          {"isStable", all_stable},
          {"isHand", any_hand},
          {"isDart", dart_now},
          {"isTakeoutPartial", takeout_cameras >= 2},
          {"isTakeoutFull", all_takeout}};
}

}  // namespace orv::classic
