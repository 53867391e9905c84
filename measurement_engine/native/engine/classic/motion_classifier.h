// The motion classifier: turns the three cameras' motion findings of one frame triplet into one
// class for the board ("HAND", "TAKEOUT", "DART", "STABLE" or "NONE"), with frame counters and
// latched flags that run across calls. Owned by the engine state; not thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace orv::classic {

struct CameraMotion {
  bool isStable = true;
  bool isHand = false;
  bool isDart = false;
  bool isTakeout = false;
  std::int32_t boardPixels = 0;
  std::int32_t backgroundPixels = 0;
};

struct MotionClassifier {
  std::int32_t stable_count = 0;
  std::int32_t dart_frames = 0;
  std::int32_t hand_frames = 0;
  std::int32_t takeout_frames = 0;
  std::int32_t hand_free_frames = 0;
  bool dart_confirmed = false;
  bool hand_confirmed = false;
  bool takeout_completed = false;
};

constexpr std::int32_t kMaxHandFreeFrames = 1048576;

// Classifies one triplet and updates the classifier. darts: darts counted on the board;
// stable_needed: the stable frames a class needs; frozen: a wait countdown is running.
nlohmann::json classify_motion(MotionClassifier& classifier, const CameraMotion (&cameras)[3],
                               std::int32_t darts, std::int32_t stable_needed, std::int32_t fps,
                               bool frozen);

}  // namespace orv::classic
