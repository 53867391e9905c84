// Sequences of frames with their events, the ground truth, and writing videos and files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "boardsim.h"
#include "detail.h"
#include "mjpeg_avi.h"

namespace orv::boardsim {

using detail::kDeg;

namespace {

constexpr int kGapFrames = 20;    // between darts: the engine decides and waits in between
constexpr int kEndFrames = 20;
constexpr int kAfterPullFrames = 45;  // the player walks back to the line before the next throw
constexpr int kSecondFrames = 30;     // one second at 30 fps: darts of a visit thrown at a steady pace

// Pairs each kind with its public name. Both lookups below scan the table in order, so a kind left
// out of it reads as "unknown" and cannot be found by name.
struct KindName {
  SequenceKind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {SequenceKind::Round, "round"},         {SequenceKind::Bouncer, "bouncer"},
    {SequenceKind::PullOne, "pull_one"},    {SequenceKind::EmptyHand, "empty_hand"},
    {SequenceKind::NearWire, "near_wire"},  {SequenceKind::Hidden, "hidden"},
    {SequenceKind::Stacked, "stacked"},     {SequenceKind::RestingHand, "resting_hand"},
    {SequenceKind::HandOnDarts, "hand_on_darts"}, {SequenceKind::Visit, "visit"},
};

// Distance of a homography-frame point to the nearest wire, mm.
double wire_distance(cv::Point2d p) {
  // The smallest of the distances to the six ring wires and, where there are any, to the nearest
  // radial wire. For the point (0, -100) the ring at 97 is 3 mm away and the radial wires 100 *
  // sin 9° = 15.6 mm, so the result is 3.
  const double r = std::hypot(p.x, p.y);
  double d = 1e9;
  for (double ring : {7.0, 17.0, 97.0, 107.0, 160.0, 170.0}) d = std::min(d, std::abs(r - ring));
  // Radial wires run from the outer bull ring to the outer double ring; inside or outside that
  // span just the rings count.
  if (r >= 17.0 && r <= 170.0) {
    // Angle clockwise from the top, less 9 because the radial wires lie at 9, 27, 45 degrees and
    // so on. Rounding to a multiple of 18 then leaves delta between -9 and 9, measured from the
    // nearest wire.
    const double alpha = std::fmod(std::atan2(p.x, -p.y) / kDeg + 360.0, 360.0) - 9.0;
    const double delta = alpha - 18.0 * std::round(alpha / 18.0);
    d = std::min(d, r * std::abs(std::sin(delta * kDeg)));
  }
  return d;
}

// Homography frame: x to the right, y down, so the top of the board has negative y. polar(100, 0)
// is (0, -100) and polar(100, 90) is (100, 0).
cv::Point2d polar(double r, double alpha_deg) {  // alpha clockwise from the top
  return {r * std::sin(alpha_deg * kDeg), -r * std::cos(alpha_deg * kDeg)};
}

class Builder {
 public:
  // The random generator starts from the seed alone, not from the kind: with equal options, Round
  // and PullOne of one seed begin with the same three darts. Any draw added or reordered changes
  // everything drawn after it.
  Builder(SequenceKind kind, unsigned seed, const SequenceOptions& options)
      : rng_(0xb0a2d5ull + static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull) {
    seq_.name = sequence_name(kind);
    seq_.seed = seed;
    seq_.cameras = default_cameras(options.width, options.height, options.distortion, seed);
    // A clean sequence keeps the default render settings and ignores jitter_px.
    if (!options.clean) {
      seq_.render.noise_sigma = 2.0;
      seq_.render.flicker = 0.012;
      seq_.render.jitter_px = options.jitter_px;
    }
  }

  cv::RNG& rng() { return rng_; }
  const SimCamera& camera(int c) const { return seq_.cameras[static_cast<std::size_t>(c)]; }
  int frame() const { return static_cast<int>(seq_.frames.size()); }

  // A dart in the board, clear of wires and of the darts already there.
  Dart random_dart(double max_radius = 165.0) {
    // Draws until a dart passes, with no limit on attempts, so the board must have room left for
    // one more dart that fits.
    for (;;) {
      // The square root spreads the tips evenly over the area; a plain uniform radius would crowd
      // them at the centre. The lower bound 0.0005 keeps r above about 0.022 * max_radius, 3.7 mm
      // for 165.
      const double r = max_radius * std::sqrt(rng_.uniform(0.0005, 1.0));
      const cv::Point2d tip = polar(r, rng_.uniform(0.0, 360.0));
      if (wire_distance(tip) < 2.0) continue;
      // The values are tip, tilt, azimuth, roll, tip height and style. A braced list is evaluated
      // left to right, so the draws have a fixed order and a seed gives the same dart again.
      const Dart dart = styled({tip, rng_.uniform(3.0, 14.0), 90.0 + rng_.uniform(-55.0, 55.0),
                                rng_.uniform(0.0, 90.0), 0.0, 0});
      if (fits({dart})) return dart;
    }
  }

  // The new darts keep 14 mm from each other and from the darts already there, every camera
  // sees their points, and they hide no point that was in sight.
  bool fits(const std::vector<Dart>& added) const {
    // Tests the whole group in one go: `before` is the board as it stands, `scene` grows by each
    // added dart, so the added darts are also measured against one another.
    const Scene before = current();
    Scene scene = before;
    for (const Dart& d : added) {
      for (const Dart& other : scene.darts) {
        if (cv::norm(other.tip_mm - d.tip_mm) < 14.0) return false;
      }
      scene.darts.push_back(d);
    }
    for (int c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < scene.darts.size(); ++i) {
        if (tip_visible(camera(c), scene, i)) continue;
        // Reached when the point is out of sight. That rules the group out for a new dart, or for
        // an old one that was in sight before. An old dart that was already hidden may stay
        // hidden, which is what lets a third dart land after a hidden pair.
        if (i >= before.darts.size() || tip_visible(camera(c), before, i)) return false;
      }
    }
    return true;
  }

  Dart styled(Dart d) {
    // Styles go round 0, 1, 2 by the number of darts placed so far, removed ones included. Call it
    // just before the dart lands, or it gets the style of another position.
    d.style = static_cast<int>(seq_.darts.size() % 3);
    return d;
  }

  void hold(int frames) {
    for (int i = 0; i < frames; ++i) seq_.frames.push_back(current());
  }

  // The dart stays from the next frame added on.
  int place(const Dart& dart) {
    // Ids count from 1 and are the index into seq_.darts plus one; active_ holds the index. This
    // adds no frame, so `lands` is the number of a frame yet to come, and one has to follow before
    // finish() looks it up.
    DartTruth truth;
    truth.id = static_cast<int>(seq_.darts.size()) + 1;
    truth.dart = dart;
    truth.field = expected_field(dart.tip_mm);
    truth.lands = frame();
    // Filled in by finish(), once the landing frame exists.
    truth.tip_visible = {false, false, false};
    seq_.darts.push_back(truth);
    active_.push_back(static_cast<int>(seq_.darts.size()) - 1);
    seq_.events.push_back({frame(), "dart", truth.id});
    return truth.id;
  }

  // The dart stays from this frame on; `frames` frames are added.
  int land(const Dart& dart, int frames = kGapFrames) {
    const int id = place(dart);
    hold(frames);
    return id;
  }

  // A dart that stays three frames, is seen falling for one and is gone after.
  void bounce(const Dart& dart) {
    // With a landing at frame 30 the dart stands in frames 30 to 32, leaves at 33 and is seen
    // falling in that same frame 33.
    land(dart, 3);
    DartTruth& truth = seq_.darts.back();
    truth.bouncer = true;
    remove(truth.id);
    // remove() has just pushed its event as the last one; it is renamed here, so nothing may push
    // an event in between.
    seq_.events.back().kind = "bounce_out";
    Scene falling = current();
    Dart fall = dart;
    // y points down in this frame, so the dart is 25 mm lower. The falling dart goes into this one
    // scene and not into active_, which is why the next hold() shows the board without it.
    fall.tip_mm.y += 25.0;
    fall.tip_height_mm = 22.0;
    fall.tilt_deg = 60.0;  // point first, tail up and away from the board
    fall.azimuth_deg = 90.0;
    falling.darts.push_back(fall);
    seq_.frames.push_back(falling);
    // One less, as the falling frame is part of the gap.
    hold(kGapFrames - 1);
  }

  // A hand comes in from below the board (entry_deg: the side it comes from, model frame), stops
  // at each of `stops` in turn and goes back; the dart remove_ids[i] leaves when the hand is at
  // stops[i]. 14-23 frames in all (more when it has many stops), and `rest` frames more for which
  // the hand stays perfectly still where it first stops.
  void hand(const std::vector<cv::Point3d>& stops, double entry_deg,
            const std::vector<int>& remove_ids, int rest_frames = 0, const Dart* lands_leaving = nullptr) {
    // Needs at least one stop, since the way in and the way out use the first and the last.
    const int n = static_cast<int>(stops.size());
    // The integer draw excludes 24. The floor of 10 + 3 * n gives a pull of three darts at least
    // 19 frames, so that each stop gets a frame of its own and the division between stops below is
    // never by zero.
    const int frames = std::max(rng_.uniform(14, 24), 10 + 3 * n);
    // Start and end of the path as an offset from the stop, in the model frame where y points up:
    // an entry of 270 degrees gives (0, -420, 90), below the board and further out from it.
    const cv::Point3d away(420.0 * std::cos(entry_deg * kDeg), 420.0 * std::sin(entry_deg * kDeg),
                           90.0);
    const double heading = entry_deg + 180.0 + rng_.uniform(-12.0, 12.0);
    const int in = frames * 35 / 100, out = frames * 35 / 100;
    const int rest = frames - in - out;
    // Smoothstep: it starts and ends at zero speed, so the hand eases into and out of each stop.
    // 0.25 gives 0.156, 0.5 gives 0.5.
    auto smooth = [](double f) { return f * f * (3.0 - 2.0 * f); };
    auto at_stop = [&](int k) {  // frame (within the pass) at which the hand is at stop k
      // One stop sits in the middle of the rest phase; several are spread from its first to its
      // last frame. With 20 frames and 3 stops, in = 7, out = 7 and rest = 6, so the stops fall at
      // 7, 9 and 12.
      return n == 1 ? in + rest / 2 : in + k * (rest - 1) / (n - 1);
    };
    seq_.events.push_back({frame(), "hand_in", 0});
    for (int k = 0; k < frames; ++k) {
      cv::Point3d palm;
      if (k < in) {
        // Adding one above and below keeps f strictly between 0 and 1: the first frame already
        // shows the hand on its way, and the stop itself is left to the rest phase.
        const double f = smooth(static_cast<double>(k + 1) / (in + 1));
        palm = stops.front() + away * (1.0 - f);
      } else if (k >= in + rest) {
        const double f = smooth(static_cast<double>(k - in - rest + 1) / (out + 1));
        palm = stops.back() + away * f;
      } else {
        // The last stop reached by frame k; the palm is then eased from there to the next one.
        int stop = 0;
        while (stop + 1 < n && at_stop(stop + 1) <= k) ++stop;
        palm = stops[static_cast<std::size_t>(stop)];
        if (stop + 1 < n) {
          const double f = static_cast<double>(k - at_stop(stop)) / (at_stop(stop + 1) - at_stop(stop));
          palm += (stops[static_cast<std::size_t>(stop) + 1] - palm) * smooth(f);
        }
      }
      // These frames are extra and do not advance k. They go in before the removal below, so the
      // dart's `leaves` and later events count them in.
      if (k == in) {  // the rest comes before the hand takes anything
        Scene resting = current();
        resting.hands.push_back({palm, heading});
        for (int r = 0; r < rest_frames; ++r) seq_.frames.push_back(resting);
      }
      for (int i = 0; i < static_cast<int>(remove_ids.size()); ++i) {
        // Removed before the scene is taken, so this frame already shows the board without the
        // dart. With more ids than stops, the remaining darts leave together at the last stop.
        if (k == at_stop(std::min(i, n - 1))) remove(remove_ids[static_cast<std::size_t>(i)]);
      }
      // A third of the way out, with hand and new dart in the same frame. For the 20-frame pass
      // above that is k = 7 + 6 + 2 = 15.
      if (lands_leaving != nullptr && k == in + rest + out / 3) place(*lands_leaving);
      Scene scene = current();
      scene.hands.push_back({palm, heading});
      seq_.frames.push_back(scene);
    }
    // hand_out carries the number of the first frame without the hand, as hand_in does for the
    // first frame with it.
    seq_.events.push_back({frame(), "hand_out", 0});
  }

  void remove(int id) {
    // Just the active list shrinks. The entry in seq_.darts stays, so ids and indices remain
    // valid; `leaves` is the first frame without the dart.
    active_.erase(std::remove(active_.begin(), active_.end(), id - 1), active_.end());
    seq_.darts[static_cast<std::size_t>(id - 1)].leaves = frame();
    seq_.events.push_back({frame(), "dart_removed", id});
  }

  // A copy in landing order, which pull() can go through while remove() changes active_.
  std::vector<int> active_ids() const {
    std::vector<int> ids;
    for (int i : active_) ids.push_back(i + 1);
    return ids;
  }

  // Where the palm is when the fingers close round the dart's barrel.
  cv::Point3d reach(int id, double entry_deg) const {
    const Dart& d = seq_.darts[static_cast<std::size_t>(id - 1)].dart;
    // 50 mm up the dart's own axis from its point. The palm is put 60 mm from there towards the
    // side the hand comes from and 25 mm further out.
    const cv::Vec3d barrel = detail::dart_tip_model(d) + detail::dart_frame(d) * cv::Vec3d(0, 0, 50);
    return {barrel[0] + 60.0 * std::cos(entry_deg * kDeg),
            barrel[1] + 60.0 * std::sin(entry_deg * kDeg), barrel[2] + 25.0};
  }

  double entry() { return 270.0 + rng_.uniform(-20.0, 20.0); }

  // A hand pulls the given darts one after another, resting first at the first of them for
  // `rest_frames` frames.
  void pull(const std::vector<int>& ids, int rest_frames = 0) {
    // One angle serves both reach() and hand(), so the palm offset at each dart lies on the side
    // from which the arm enters. stops[i] belongs to ids[i].
    const double from = entry();
    std::vector<cv::Point3d> stops;
    for (int id : ids) stops.push_back(reach(id, from));
    hand(stops, from, ids, rest_frames);
  }

  // Darts stand in landing order, so a new dart is at the end. Hands are added by the caller to
  // its own copy.
  Scene current() const {
    Scene scene;
    for (int i : active_) scene.darts.push_back(seq_.darts[static_cast<std::size_t>(i)].dart);
    return scene;
  }

  Sequence finish() {
    // Comes first: it guarantees that the frame in which the last dart lands exists before it is
    // indexed below.
    hold(kEndFrames);
    for (DartTruth& truth : seq_.darts) {
      // Visibility is judged in the landing frame, with the darts that were in the board by then;
      // darts that land later do not change it.
      const Scene& scene = seq_.frames[static_cast<std::size_t>(truth.lands)];
      for (std::size_t i = 0; i < scene.darts.size(); ++i) {
        const Dart& d = scene.darts[i];
        // Scenes hold copies of the same dart, so exact comparison finds it. A raised tip marks a
        // falling dart, which is not the one that landed.
        if (d.tip_mm != truth.dart.tip_mm || d.tip_height_mm != 0.0) continue;
        for (int c = 0; c < 3; ++c) truth.tip_visible[c] = tip_visible(camera(c), scene, i);
      }
    }
    // Stable, so events of the same frame stay in the order in which they happened.
    std::stable_sort(seq_.events.begin(), seq_.events.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    // Moves the sequence out, so the builder is spent after this call.
    return std::move(seq_);
  }

 private:
  Sequence seq_;
  cv::RNG rng_;
  std::vector<int> active_;  // indices into seq_.darts of darts in the board
};

// A dart within 1 mm of a wire: kind 0..3 rings (170, 160, 107, 97), 4 radial, 5 outer bull ring.
Dart near_wire_dart(Builder& b, int kind) {
  constexpr double kRings[] = {170.0, 160.0, 107.0, 97.0};
  cv::RNG& rng = b.rng();
  for (;;) {
    const double offset = rng.uniform(-1.0, 1.0);
    cv::Point2d tip;
    if (kind == 4) {
      // One of the 20 radial wires. Here the angle is taken from the x axis with y down, so -81 is
      // the wire 9 degrees clockwise from the top.
      const int wire = rng.uniform(0, 20);
      const double r = rng.uniform(25.0, 155.0);
      const double a = (-81.0 + 18.0 * wire) * kDeg;  // homography frame
      // r runs along the wire and offset at right angles to it, so the tip is |offset| mm from the
      // wire at any radius.
      tip = cv::Point2d(r * std::cos(a) - offset * std::sin(a), r * std::sin(a) + offset * std::cos(a));
      double ring_gap = 1e9;
      for (double ring : {97.0, 107.0, 160.0}) ring_gap = std::min(ring_gap, std::abs(r - ring));
      // At least 3 mm from these rings, so that the radial wire is the one the dart is close to.
      // The other rings are out of reach for r between 25 and 155.
      if (ring_gap < 3.0) continue;
    } else {
      const double ring = kind == 5 ? 17.0 : kRings[kind];
      const double alpha = rng.uniform(0.0, 360.0);
      // Angle to the nearest radial wire, from -9 to 9 degrees.
      const double beta = alpha - 9.0 - 18.0 * std::round((alpha - 9.0) / 18.0);
      // Clear of the radial wires (the segments are only 5 mm wide at the bull ring).
      if (std::abs(beta) * kDeg * ring < (ring > 17.0 ? 2.0 : 1.2)) continue;
      tip = polar(ring + offset, alpha);
    }
    const Dart dart = b.styled({tip, rng.uniform(3.0, 12.0), 90.0 + rng.uniform(-45.0, 45.0),
                                rng.uniform(0.0, 90.0), 0.0, 0});
    if (b.fits({dart})) return dart;
  }
}

// Two darts where the first one's barrel stands in front of the second one's point as seen from
// one camera; the other two cameras see both points.
std::array<Dart, 2> hidden_pair(Builder& b) {
  cv::RNG& rng = b.rng();
  for (int attempt = 0;; ++attempt) {
    const int hidden_from = rng.uniform(0, 3);
    Dart behind = b.random_dart(140.0);
    behind.tilt_deg = rng.uniform(2.0, 8.0);
    const cv::Vec3d C = detail::camera_centre(b.camera(hidden_from));
    // 1 mm up the dart's axis rather than the tip itself; the line of sight from here to the
    // camera is the one to be blocked.
    const cv::Vec3d point =
        detail::dart_tip_model(behind) + detail::dart_frame(behind) * cv::Vec3d(0, 0, 1.0);
    Dart front{{0, 0}, rng.uniform(2.0, 6.0), 90.0 + rng.uniform(-30.0, 30.0),
               rng.uniform(0.0, 90.0), 0.0, 0};
    // The axis depends on the angles alone, so it can be worked out before the tip is known.
    const cv::Vec3d axis = detail::dart_frame(front) * cv::Vec3d(0, 0, 1);
    // Each height puts another part of the front dart in the line of sight, which gives four tries
    // before new darts are drawn.
    for (double height : {48.0, 44.0, 54.0, 40.0}) {
      // Where the line of sight passes `height` above the board, the front dart's barrel.
      const cv::Vec3d q = point + (height - point[2]) / (C[2] - point[2]) * (C - point);
      // Back down the dart's axis from q to z = 0, which gives the tip on the board. The next line
      // turns y round, from the model frame (up) to the homography frame (down).
      const cv::Vec3d tip = q - (height / axis[2]) * axis;
      front.tip_mm = cv::Point2d(tip[0], -tip[1]);
      if (std::hypot(front.tip_mm.x, front.tip_mm.y) > 160.0) continue;
      if (wire_distance(front.tip_mm) < 2.0 || cv::norm(front.tip_mm - behind.tip_mm) < 14.0) {
        continue;
      }
      Scene scene{{front, behind}, {}};
      bool ok = true;
      for (int c = 0; c < 3; ++c) {
        // Index 1 is the dart behind: it must be out of sight for hidden_from and in sight for the
        // other two. The front dart's point must be seen by all three.
        ok = ok && tip_visible(b.camera(c), scene, 1) == (c != hidden_from);
        ok = ok && tip_visible(b.camera(c), scene, 0);
      }
      // Hidden with a margin: points 2 mm around it are hidden as well.
      for (const cv::Point2d shift : {cv::Point2d(2, 0), cv::Point2d(-2, 0), cv::Point2d(0, 2),
                                      cv::Point2d(0, -2)}) {
        Scene moved = scene;
        moved.darts[1].tip_mm += shift;
        ok = ok && !tip_visible(b.camera(hidden_from), moved, 1);
      }
      if (ok) return {front, behind};
    }
    // Ends the search with an exception when the cameras leave no such pair, instead of looping
    // forever.
    if (attempt > 2000) throw std::runtime_error("no dart pair hides a point from one camera");
  }
}

}  // namespace

std::vector<std::string> sequence_names() {
  std::vector<std::string> names;
  for (const KindName& k : kKinds) names.emplace_back(k.name);
  return names;
}

// The match is exact, upper and lower case included.
std::optional<SequenceKind> sequence_kind(std::string_view name) {
  for (const KindName& k : kKinds) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

std::string sequence_name(SequenceKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "unknown";
}

Sequence make_sequence(SequenceKind kind, unsigned seed, const SequenceOptions& options) {
  Builder b(kind, seed, options);
  // At least one frame of the empty board, even for a lead-in of 0 or less; start_config() takes
  // its reference images from the first frame.
  b.hold(std::max(options.lead_in_frames, 1));
  switch (kind) {
    case SequenceKind::Round:
      for (int i = 0; i < 3; ++i) b.land(b.random_dart());
      b.pull(b.active_ids());
      break;
    case SequenceKind::Bouncer:
      b.land(b.random_dart());
      b.bounce(b.random_dart());
      b.land(b.random_dart());
      break;
    case SequenceKind::PullOne: {
      b.land(b.random_dart());
      const int second = b.land(b.random_dart());
      b.land(b.random_dart());
      b.pull({second});
      break;
    }
    case SequenceKind::EmptyHand: {
      b.land(b.random_dart());
      // A hand that reaches in 120 mm from the centre and 150 mm in front of the board and takes
      // nothing. The sign of y changes because hand() expects the model frame.
      const cv::Point2d away = polar(120.0, b.rng().uniform(0.0, 360.0));
      b.hand({{away.x, -away.y, 150.0}}, b.entry(), {});
      break;
    }
    case SequenceKind::NearWire:
      for (int round = 0; round < 2; ++round) {
        // Six kinds over two rounds, each once: 170, radial and 107, then 97, 160 and the bull
        // ring. The board is cleared after the first round; the second round's darts stay in to
        // the end.
        const int kinds[2][3] = {{0, 4, 2}, {3, 1, 5}};
        for (int k : kinds[round]) b.land(near_wire_dart(b, k));
        if (round == 0) {
          b.pull(b.active_ids());
          b.hold(kAfterPullFrames);
        }
      }
      break;
    case SequenceKind::Hidden: {
      const std::array<Dart, 2> pair = hidden_pair(b);
      // The front dart lands first, so the second one's point is hidden from the moment it lands
      // and finish() records it so. Both were styled on an empty board; styling again gives 0 and
      // 1.
      b.land(b.styled(pair[0]));
      b.land(b.styled(pair[1]));
      b.land(b.random_dart());
      break;
    }
    case SequenceKind::Stacked: {
      Dart below, above;
      for (;;) {
        below = b.random_dart(150.0);
        above = below;
        // Smaller y is higher up on the board. fits() would refuse pairs closer than 14 mm, so
        // this loop does its own checks of wires and sight.
        above.tip_mm.y -= b.rng().uniform(12.0, 18.0);
        above.tilt_deg = b.rng().uniform(3.0, 12.0);
        above.azimuth_deg = 90.0 + b.rng().uniform(-45.0, 45.0);
        above.roll_deg = b.rng().uniform(0.0, 90.0);
        // The copy has the first dart's style 0; as the second dart it gets the next one.
        above.style = 1;
        if (wire_distance(above.tip_mm) < 2.0 || std::hypot(below.tip_mm.x, below.tip_mm.y) < 25.0) {
          continue;
        }
        // 12-18 mm apart, closer than other darts may land; both points stay in sight.
        Scene pair{{below, above}, {}};
        bool seen = true;
        for (int c = 0; c < 3; ++c) {
          seen = seen && tip_visible(b.camera(c), pair, 0) && tip_visible(b.camera(c), pair, 1);
        }
        if (seen) break;
      }
      b.land(below);
      b.land(above);
      b.land(b.random_dart());
      break;
    }
    case SequenceKind::RestingHand: {
      // A player holds the empty board at its lower edge (or leans on it while talking), then
      // throws a visit.
      const cv::Point2d at = polar(b.rng().uniform(185.0, 215.0), 180.0 + b.rng().uniform(-40.0, 40.0));
      if (options.dart_while_hand_leaves) {
        // The visit's first dart lands while the hand is still on its way out.
        const cv::Point3d palm(at.x, -at.y, b.rng().uniform(50.0, 90.0));
        const double from = b.entry();
        const Dart first = b.random_dart();
        // hand() uses the pointer during the call and place() copies the dart, so a local is
        // enough. Its position was drawn beforehand, against the empty board.
        b.hand({palm}, from, {}, std::max(options.hand_rest_frames, 0), &first);
        b.hold(kSecondFrames);
        for (int i = 0; i < 2; ++i) b.land(b.random_dart(), kSecondFrames);
      } else {
        b.hand({{at.x, -at.y, b.rng().uniform(50.0, 90.0)}}, b.entry(), {}, std::max(options.hand_rest_frames, 0));
        b.hold(kSecondFrames);
        for (int i = 0; i < 3; ++i) b.land(b.random_dart(), kSecondFrames);
      }
      b.pull(b.active_ids());
      break;
    }
    case SequenceKind::HandOnDarts:
      for (int i = 0; i < 3; ++i) b.land(b.random_dart(), kSecondFrames);
      // Unlike Visit, the hand first rests at the first dart; all three are still in the board
      // during that time.
      b.pull(b.active_ids(), std::max(options.hand_rest_frames, 0));
      break;
    case SequenceKind::Visit:
      for (int i = 0; i < 3; ++i) b.land(b.random_dart(), kSecondFrames);
      b.pull(b.active_ids());
      break;
  }
  return b.finish();
}

// Frames keep their number and their hands. A kept dart landed before the dropped ones, so its
// recorded visibility still holds. The tips have to be collected before the list of darts is cut.
void keep_first_darts(Sequence& sequence, int darts) {
  std::vector<cv::Point2d> dropped;
  for (const DartTruth& truth : sequence.darts) {
    if (truth.id > darts) dropped.push_back(truth.dart.tip_mm);
  }
  // Darts keep 14 mm from each other, so a tip names its dart.
  for (Scene& scene : sequence.frames) {
    std::erase_if(scene.darts, [&](const Dart& d) {
      return std::find(dropped.begin(), dropped.end(), d.tip_mm) != dropped.end();
    });
  }
  std::erase_if(sequence.darts, [&](const DartTruth& truth) { return truth.id > darts; });
  // Events without a dart carry 0 and stay.
  std::erase_if(sequence.events, [&](const Event& e) { return e.dart > darts; });
}

namespace {

void add_event(Sequence& sequence, Event event) {
  // Needs events sorted by frame, as finish() leaves them, and puts the new one after those of the
  // same frame: 20 goes into 10, 20, 20, 30 just before the 30.
  const auto after = std::upper_bound(sequence.events.begin(), sequence.events.end(), event.frame,
                                      [](int frame, const Event& e) { return frame < e.frame; });
  sequence.events.insert(after, std::move(event));
}

}  // namespace

// Applies from frame `from` to the end and multiplies, so calls add up: 0.5 twice gives 0.25. The
// event keeps `from` as given, even outside the clip.
void change_light(Sequence& sequence, int from, double gain) {
  for (std::size_t f = static_cast<std::size_t>(std::max(from, 0)); f < sequence.frames.size(); ++f) {
    sequence.frames[f].light *= gain;
  }
  add_event(sequence, {from, "light_changed", 0, 0});
}

void move_camera(Sequence& sequence, int from, int camera, cv::Point by) {
  // Cameras are counted from 0 here and clamped to 0..2, but from 1 in the event, where 0 means no
  // camera.
  const auto c = static_cast<std::size_t>(std::clamp(camera, 0, 2));
  for (std::size_t f = static_cast<std::size_t>(std::max(from, 0)); f < sequence.frames.size(); ++f) {
    sequence.frames[f].camera_shift[c] += by;
  }
  add_event(sequence, {from, "camera_moved", 0, static_cast<int>(c) + 1});
}

cv::Mat render_frame(const Sequence& sequence, int frame, int camera) {
  RenderOptions options = sequence.render;
  const Scene& scene = sequence.frames[static_cast<std::size_t>(frame)];
  options.light = scene.light;
  options.shift = scene.camera_shift[static_cast<std::size_t>(camera)];
  // The seed fills the upper half, the frame sits above the two low bits, the camera in them:
  // frame 5 of camera 2 adds 5 * 4 + 2 = 22. The steps below are the splitmix64 finaliser, which
  // scatters neighbouring values. Nothing depends on earlier calls, so frames can be rendered in
  // any order and in parallel.
  uint64_t z = (static_cast<uint64_t>(sequence.seed) << 32) ^
               (static_cast<uint64_t>(frame) << 2) ^ static_cast<uint64_t>(camera);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;  // one frame and camera, one seed
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  options.seed = static_cast<unsigned>(z ^ (z >> 31));
  return render_view(sequence.cameras[static_cast<std::size_t>(camera)], scene, options);
}

nlohmann::json ground_truth(const Sequence& sequence, double fps) {
  using nlohmann::json;
  // Flat and row by row, whereas the homography below is written as three nested rows.
  auto matrix = [](const auto& m, int rows, int cols) {
    json out = json::array();
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) out.push_back(m(i, j));
    }
    return out;
  };
  auto vec = [](const auto& v, int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back(v[i]);
    return out;
  };
  json cameras = json::array();
  const std::vector<cv::Point3d> crossings = crossing_points();
  for (std::size_t c = 0; c < sequence.cameras.size(); ++c) {
    const SimCamera& cam = sequence.cameras[c];
    const cv::Matx33d H = board_to_image(cam);
    json homography = json::array();
    for (int i = 0; i < 3; ++i) homography.push_back({H(i, 0), H(i, 1), H(i, 2)});
    json projected = json::array();
    for (const cv::Point3d& p : crossings) {
      const cv::Point2d q = project(cam, p);
      projected.push_back({q.x, q.y});
    }
    const cv::Point2d bull = project(cam, {0, 0, 0});
    // Intrinsics and pose are the simulated camera's own values. The counters, the error and the
    // timings are constants, as nothing is detected or timed here.
    json model = {{"ok", true},
                  {"breite", cam.width},
                  {"hoehe", cam.height},
                  {"K", matrix(cam.K, 3, 3)},
                  {"dist", vec(cam.dist, 5)},
                  {"rvec", vec(cam.rvec, 3)},
                  {"tvec", vec(cam.tvec, 3)},
                  {"ampel", "gruen"},
                  {"zwanzig_sicher", true},
                  {"kreuzungen_erkannt", 0},
                  {"kreuzungen_passend", 0},
                  {"rms_px", 0},
                  {"farbe", 0},
                  {"ms_modell", 0},
                  {"ms_gesamt", 0},
                  {"grund", ""}};
    cameras.push_back({{"camera", c + 1},
                       {"video", fmt::format("cam{}.avi", c + 1)},
                       {"model", model},
                       {"homography", homography},
                       {"crossings", projected},
                       {"bull", {bull.x, bull.y}}});
  }
  json darts = json::array();
  for (const DartTruth& t : sequence.darts) {
    darts.push_back({{"id", t.id},
                     {"tip_mm", {t.dart.tip_mm.x, t.dart.tip_mm.y}},
                     {"field", t.field},
                     {"lands", t.lands},
                     {"leaves", t.leaves < 0 ? json(nullptr) : json(t.leaves)},
                     {"bouncer", t.bouncer},
                     {"tilt_deg", t.dart.tilt_deg},
                     {"azimuth_deg", t.dart.azimuth_deg},
                     {"tip_visible", t.tip_visible}});
  }
  json events = json::array();
  for (const Event& e : sequence.events) {
    json event = {{"frame", e.frame}, {"kind", e.kind}};
    if (e.dart > 0) event["dart"] = e.dart;
    if (e.camera > 0) event["camera"] = e.camera;
    // change_light() and move_camera() accept a frame outside the clip; such an event is written
    // without its value, as there is no frame to read it from.
    const bool in_clip = e.frame >= 0 && e.frame < static_cast<int>(sequence.frames.size());
    // The light in effect at that frame, with all changes up to then, not the gain of this one
    // event. The camera shift below is a total too.
    if (in_clip && e.kind == "light_changed") event["light"] = sequence.frames[static_cast<std::size_t>(e.frame)].light;
    if (in_clip && e.kind == "camera_moved") {
      const cv::Point at =
          sequence.frames[static_cast<std::size_t>(e.frame)].camera_shift[static_cast<std::size_t>(e.camera - 1)];
      event["camera_shift_px"] = {at.x, at.y};
    }
    events.push_back(event);
  }
  return {{"generator", "boardsim"},
          {"sequence", sequence.name},
          {"seed", sequence.seed},
          {"fps", fps},
          {"frames", sequence.frames.size()},
          {"width", sequence.cameras[0].width},
          {"wire_radii_mm", wire_radii()},
          {"height", sequence.cameras[0].height},
          {"cameras", cameras},
          {"darts", darts},
          {"events", events}};
}

namespace {

namespace fs = std::filesystem;

// Reads errno, so call it right after the failed call, before close or unlink can change it.
std::string errno_text(const std::string& what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

std::string fsync_path(const fs::path& path, bool directory) {
  // A directory can be opened for reading only, and fsync accepts such a descriptor. Syncing a
  // folder is what makes renames inside it last through a power cut.
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return errno_text("cannot open", path);
  const int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? std::string() : errno_text("cannot sync", path);
}

// Temporary name beside the target, written, synced and renamed.
std::string write_atomic(const fs::path& target, const void* data, std::size_t size) {
  // In the target's own folder, because rename is atomic only within one file system.
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".partial");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text("cannot create", temp);
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    // write may take less than it was given: of 10 bytes it may accept 4, and the loop goes on
    // with the other 6. EINTR just means try again.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = errno_text("cannot write", temp);
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string error = errno_text("cannot sync", temp);
    ::unlink(temp.c_str());
    return error;
  }
  // Replaces an existing target in one step, so a reader finds either the old file or the complete
  // new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string error = errno_text("cannot rename", temp);
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}

}  // namespace

// Returns an empty string on success and otherwise the reason. Sizes and rate are checked before
// anything is created on disk.
std::string write_sequence(const std::string& folder, const Sequence& sequence,
                           const WriteOptions& options) {
  const int W = sequence.cameras[0].width, H = sequence.cameras[0].height;
  if (W <= 0 || H <= 0 || W % 16 != 0 || H % 16 != 0) {
    return fmt::format("frame size {}x{}: both sides must be positive multiples of 16", W, H);
  }
  // Written as a negation so that NaN, for which every comparison is false, is refused as well.
  if (!(options.fps > 0.0 && options.fps <= 240.0)) {
    return fmt::format("frame rate {} is not in (0, 240]", options.fps);
  }
  if (sequence.frames.empty()) return "the sequence has no frames";
  const fs::path dir(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fmt::format("cannot create {}: {}", folder, ec.message());
  if (options.png) {
    fs::create_directories(dir / "png", ec);
    if (ec) return fmt::format("cannot create {}: {}", (dir / "png").string(), ec.message());
  }

  // Each frame goes through libjpeg-turbo into its clip whole (OpenCV 4.6's own MJPG writer cut
  // the end off some frames' data); the partial files keep .avi.
  std::array<fs::path, 3> partial, target;
  std::array<testclips::MjpegAviWriter, 3> writers;
  // Run on each failure from here on up to the clips' renames. Passing ec keeps fs::remove from
  // throwing, also for a camera whose path is not set yet.
  auto discard = [&] {
    for (int c = 0; c < 3; ++c) {
      writers[c].abandon();
      fs::remove(partial[c], ec);
    }
  };
  for (int c = 0; c < 3; ++c) {
    target[c] = dir / fmt::format("cam{}.avi", c + 1);
    partial[c] = dir / fmt::format(".cam{}.partial.avi", c + 1);
    if (std::string error = writers[c].open(partial[c].string(), W, H, options.fps); !error.empty()) {
      discard();
      return error;
    }
  }
  for (int f = 0; f < static_cast<int>(sequence.frames.size()); ++f) {
    std::array<std::vector<uchar>, 3> pngs;
    std::array<bool, 3> encoded{true, true, true};
    std::array<std::string, 3> written;
    // One task per camera, each touching its own writer and its own array slots, so no lock is
    // needed. The call returns when all three are done, which keeps the frames of a clip in order.
    // Errors are collected and handled after it.
    cv::parallel_for_(cv::Range(0, 3), [&](const cv::Range& cams) {
      for (int c = cams.start; c < cams.end; ++c) {
        const cv::Mat image = render_frame(sequence, f, c);
        written[c] = writers[c].write(image);
        if (options.png) {
          encoded[c] = cv::imencode(".png", image, pngs[c], {cv::IMWRITE_PNG_COMPRESSION, 1});
        }
      }
    });
    for (int c = 0; c < 3; ++c) {
      if (!written[c].empty()) {
        discard();
        return written[c];
      }
      if (!options.png) continue;
      if (!encoded[c]) {
        discard();
        return fmt::format("cannot encode frame {} of camera {}", f, c + 1);
      }
      const std::string error = write_atomic(
          dir / "png" / fmt::format("cam{}_{:04d}.png", c + 1, f), pngs[c].data(), pngs[c].size());
      if (!error.empty()) {
        discard();
        return error;
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    // The order matters: the clip is completed, then synced, and only then given its final name,
    // so cam1.avi never names a half-written clip.
    std::string error = writers[c].finish();
    if (error.empty()) error = fsync_path(partial[c], false);
    if (error.empty() && ::rename(partial[c].c_str(), target[c].c_str()) != 0) {
      error = errno_text("cannot rename", partial[c]);
    }
    if (!error.empty()) {
      discard();
      return error;
    }
  }
  nlohmann::json truth = ground_truth(sequence, options.fps);
  if (options.png) truth["png"] = "png/cam{camera}_{frame:04}.png";
  // Invalid UTF-8 in a string is replaced; the default handler would throw.
  const std::string text =
      truth.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Written after the three clips have their final names. The folder is synced last, which covers
  // the renames of the clips and of this file.
  std::string error = write_atomic(dir / "ground_truth.json", text.data(), text.size());
  if (error.empty()) error = fsync_path(dir, true);
  return error;
}

// Run it after write_sequence() on the same folder, as it reads the clips back. Entry i of
// devices, references and calibrations belongs to the same camera. Throws if a clip cannot be read
// or an image not written.
nlohmann::json start_config(const std::string& folder, const Sequence& sequence, int fps) {
  using nlohmann::json;
  json devices = json::array(), references = json::array(), calibrations = json::array();
  for (std::size_t c = 0; c < sequence.cameras.size(); ++c) {
    const std::string clip = (std::filesystem::path(folder) / fmt::format("cam{}.avi", c + 1)).string();
    cv::Mat first;
    // The first frame, the empty board. Taken from the clip and not rendered anew, it has gone
    // through the same JPEG compression as the frames it will be compared with.
    cv::VideoCapture(clip).read(first);
    if (first.empty()) throw std::runtime_error("cannot read " + clip);
    const std::string reference = (std::filesystem::path(folder) / fmt::format("empty-{}.png", c + 1)).string();
    if (!cv::imwrite(reference, first)) throw std::runtime_error("cannot write " + reference);
    devices.push_back(clip);
    references.push_back(reference);
    // Maps board to image, in rows, the same matrix that ground_truth() writes as the homography.
    const cv::Matx33d h = board_to_image(sequence.cameras[c]);
    calibrations.push_back({{h(0, 0), h(0, 1), h(0, 2)}, {h(1, 0), h(1, 1), h(1, 2)}, {h(2, 0), h(2, 1), h(2, 2)}});
  }
  return {{"devices", devices},     {"width", sequence.cameras[0].width},   {"height", sequence.cameras[0].height},
          {"fps", fps},             {"references", references},             {"calibrations", calibrations}};
}

}  // namespace orv::boardsim
