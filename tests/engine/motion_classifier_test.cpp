/*
 * Feeds made-up camera flags, frame by frame, into the motion classifier and checks the class it
 * returns for each triplet. Frames are written as three-letter strings that become per-camera
 * flags, and a helper plays a sequence through one classifier object. All counters live in that
 * object, so a test can play a hand first and then go on with the frames that follow it. Timing is
 * counted in frames and scales with the frame rate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/motion_classifier.h"

using namespace orv::classic;

namespace {

// One frame of the three cameras, written as three letters: '.' stable, '~' unstable and
// nothing else, 'h' hand, 'd' dart (unstable), 't' takeout (stable).
struct Frame {
  const char* cameras;
  bool frozen = false;
};

// '~' sets no flag at all, and so would any unlisted letter. A takeout letter also counts as
// stable, so takeout frames advance the stable count as well.
CameraMotion camera_of(char c) {
  CameraMotion m;
  m.isStable = c == '.' || c == 't';
  m.isHand = c == 'h';
  m.isDart = c == 'd';
  m.isTakeout = c == 't';
  return m;
}

// The classifier is taken by reference and keeps its counters, so successive calls continue one
// sequence. Each frame string needs at least three letters, as they are read by index.
std::vector<std::string> run(MotionClassifier& classifier, const std::vector<Frame>& frames,
                             int darts, int stable_needed = 3, int fps = 30) {
  std::vector<std::string> classes;
  for (const Frame& f : frames) {
    const CameraMotion cameras[3] = {camera_of(f.cameras[0]), camera_of(f.cameras[1]),
                                     camera_of(f.cameras[2])};
    classes.push_back(
        classify_motion(classifier, cameras, darts, stable_needed, fps, f.frozen)["class"]);
  }
  return classes;
}

using Classes = std::vector<std::string>;

TEST(MotionClassifier, ClassSequences) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    int darts;
    Classes expected;
  };
  // With three stable frames needed, a quiet board turns STABLE on its third frame. A dart seen in
  // two frames is reported on the third stable frame after it, the fifth in all. A hand needs
  // three frames with one dart on the board but one frame with three darts, and is reported once.
  const Case cases[] = {
      {"quiet board", {{"..."}, {"..."}, {"..."}, {"..."}}, 0, {"NONE", "NONE", "STABLE", "STABLE"}},
      {"hand confirms once", {{"h.."}, {"h.."}, {"h.."}, {"h.."}}, 1, {"NONE", "NONE", "HAND", "NONE"}},
      {"hand with three darts", {{".h."}, {".h."}}, 3, {"HAND", "NONE"}},
      {"dart then settles",
       {{"d~~"}, {"d~~"}, {"..."}, {"..."}, {"..."}},
       0,
       {"NONE", "NONE", "NONE", "NONE", "DART"}},
      {"no fourth dart", {{"d~~"}, {"d~~"}, {"..."}, {"..."}, {"..."}}, 3,
       {"NONE", "NONE", "NONE", "NONE", "STABLE"}},
      {"one dart frame is not enough", {{"d.."}, {"..."}, {"..."}, {"..."}}, 0,
       {"NONE", "NONE", "NONE", "STABLE"}},
      {"frozen hides the hand",
       {{"h..", true}, {"h..", true}, {"h..", true}, {"h..", true}},
       1,
       {"NONE", "NONE", "NONE", "NONE"}},
  };
  for (const Case& c : cases) {
    // A fresh classifier for each case keeps counters from leaking between rows.
    MotionClassifier classifier;
    EXPECT_EQ(run(classifier, c.frames, c.darts), c.expected) << c.what;
    // The count stops at the number of stable frames needed, 3 by default here, however long the
    // board stays quiet.
    EXPECT_LE(classifier.stable_count, 3) << c.what;
  }
}

TEST(MotionClassifier, HandReleasedWithoutDartsGivesStable) {
  MotionClassifier classifier;
  run(classifier, {{"h.."}, {"h.."}, {"h.."}}, 0);
  ASSERT_TRUE(classifier.hand_confirmed);
  const CameraMotion quiet[3] = {};
  nlohmann::json doc;
  // doc keeps the last reply, so the checks below look at the third quiet frame, the one on which
  // the hand is released.
  for (int i = 0; i < 3; ++i) doc = classify_motion(classifier, quiet, 0, 3, 30, false);
  EXPECT_EQ(doc["class"], "STABLE");
  EXPECT_EQ(doc["handReleased"], true);
  EXPECT_EQ(doc["frameFlags"], (nlohmann::json{{"dart", false}, {"hand", false}, {"takeout", false}}));
  EXPECT_EQ(doc["frameCounts"]["stable"], 3);
}

TEST(MotionClassifier, TakeoutAfterConfirmedHandWhenAllDartsAreGone) {
  MotionClassifier classifier;
  run(classifier, {{"h.."}, {"h.."}, {"h.."}}, 2);
  // The hand leaves; all cameras see the darts gone; ten hand-free frames are needed at 30 fps.
  std::vector<Frame> gone(10, Frame{"ttt"});
  const Classes classes = run(classifier, gone, 2);
  EXPECT_EQ(classes.back(), "TAKEOUT");
  // Together with the check above, this shows that the takeout comes on the tenth frame exactly,
  // neither earlier nor repeated.
  EXPECT_EQ(std::count(classes.begin(), classes.end(), "TAKEOUT"), 1);
}

TEST(MotionClassifier, TakeoutCompletedByTwoCamerasOverTheFrameRate) {
  MotionClassifier classifier;
  // The third camera stays unstable, so no frame here is stable in all three. Thirty frames, one
  // second at 30 fps, complete the takeout, but it is reported only after three quiet frames.
  std::vector<Frame> partial(30, Frame{"tt~"});
  run(classifier, partial, 1);
  EXPECT_TRUE(classifier.takeout_completed);
  const Classes after = run(classifier, {{"..."}, {"..."}, {"..."}}, 1);
  EXPECT_EQ(after, (Classes{"NONE", "NONE", "TAKEOUT"}));
}

TEST(MotionClassifier, HighFrameRatesAndCaps) {
  MotionClassifier classifier;
  // At 120 fps the hand-free frames for a takeout are 40, the completing frames 60.
  run(classifier, std::vector<Frame>(60, Frame{"tt."}), 1, 3, 120);
  EXPECT_TRUE(classifier.takeout_completed);
  // The index from find is 0 when the first of these frames reports the takeout; if none did, it
  // would be 45.
  Classes classes = run(classifier, std::vector<Frame>(45, Frame{"..."}), 1, 3, 120);
  // Sixty hand-free, stable frames have passed (40 are needed): the next quiet frame decides.
  EXPECT_EQ(std::find(classes.begin(), classes.end(), "TAKEOUT") - classes.begin(), 0);

  MotionClassifier idle;
  // Starts one below the cap, so the second quiet frame would pass it if the counter were not
  // held.
  idle.hand_free_frames = kMaxHandFreeFrames - 1;
  run(idle, {{"..."}, {"..."}}, 0);
  EXPECT_EQ(idle.hand_free_frames, kMaxHandFreeFrames);
  run(idle, {{"h.."}, {"h..", true}}, 0);
  EXPECT_EQ(idle.hand_free_frames, 0);  // a hand resets it, frozen or not
}

}  // namespace
