// Detection accuracy of the classic session on rendered boards: each dart lands alone on an
// empty board seen by three raw 1280x720 cameras and goes through the session router as the
// runtime drives it (arm, classic_start, classic_motion until the dart is emitted,
// classic_detect). Prints the share of correct fields, the tip error, the classic_detect wall
// time and the outcome counts.
//
// detection_accuracy [--darts N] [--seed S] [--noise] [--near-share F] [--verbose] [--png DIR]
// With --noise every frame is rendered afresh, each with its own sensor noise and flicker.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boardsim.h"
#include "detail.h"
#include "classic/session_router.h"
#include "common/setup.h"

namespace {

using nlohmann::json;
namespace sim = orv::boardsim;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Radii, from the board's centre, at which the field changes. Both the placing of near-wire darts
// and the measuring of clearance use them, and make_trials draws its ring index from 0 to 5, so a
// change in their number has to be carried over there.
constexpr std::array<double, 6> kRingsMm = {7.0, 17.0, 97.0, 107.0, 160.0, 170.0};
// The radial wires run between these two radii; closer to the centre only the rings separate
// fields.
constexpr double kWireInnerMm = 17.0;
constexpr double kWireOuterMm = 170.0;
// Half the width of the band around a wire. It bounds the offset of darts placed near wires and
// also splits the results in main, whose printed labels spell out the 2 mm as text.
constexpr double kClearMm = 2.0;
constexpr double kFrameStep = 1.0 / 30.0;
constexpr int kMaxDartFrames = 20;    // give up when no emit after this many frames

struct Options {
  int darts = 300;
  unsigned seed = 1;
  bool noise = false;
  double sigma = 2.0;     // the renderer's noise as its sequences use it
  double flicker = 0.012;
  int jitter = 0;  // fixed cameras do not shake; --jitter adds it
  double near_share = 0.25;
  bool verbose = false;
  // Gives each dart a newly armed session; otherwise one session carries on from dart to dart and
  // is reset to the empty board in between.
  bool fresh_session = false;
  bool trace = false;
  std::string png_dir;
};

[[noreturn]] void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--darts N] [--seed S] [--noise [--sigma G] [--flicker F] [--jitter PX]]\n"
               "       [--near-share F] [--verbose] "
               "[--fresh-session] [--trace] [--png DIR]\n",
               program);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves the loop's index past it, so a flag's value is not read as
    // a flag itself. A flag at the end of the line without its value ends in usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(argv[0]);
      return argv[++i];
    };
    try {
      if (a == "--darts") {
        o.darts = std::stoi(value());
      } else if (a == "--seed") {
        o.seed = static_cast<unsigned>(std::stoul(value()));
      } else if (a == "--noise") {
        o.noise = true;
      } else if (a == "--sigma") {
        o.sigma = std::stod(value());
      } else if (a == "--flicker") {
        o.flicker = std::stod(value());
      } else if (a == "--jitter") {
        o.jitter = std::stoi(value());
      } else if (a == "--near-share") {
        o.near_share = std::stod(value());
      } else if (a == "--trace") {
        o.trace = true;
      } else if (a == "--fresh-session") {
        o.fresh_session = true;
      } else if (a == "--verbose") {
        o.verbose = true;
      } else if (a == "--png") {
        o.png_dir = value();
      } else {
        usage(argv[0]);
      }
    } catch (const std::exception&) {
      usage(argv[0]);
    }
  }
  if (o.darts < 1 || o.near_share < 0.0 || o.near_share > 1.0) usage(argv[0]);
  return o;
}

// Distance from a point to the segment a-b.
double segment_distance(cv::Point2d p, cv::Point2d a, cv::Point2d b) {
  // Projects p onto the line through a and b and clamps the position to the segment, so a point
  // beyond an end is measured to that end. The two ends must differ, as the squared length is the
  // divisor.
  const cv::Point2d d = b - a;
  const double t = std::clamp((p - a).dot(d) / d.dot(d), 0.0, 1.0);
  const cv::Point2d q = a + t * d;
  return std::hypot(p.x - q.x, p.y - q.y);
}

// Wire k lies 18 degrees on from wire k - 1. With y pointing down, -90 degrees is straight up, so
// wire 0 at -81 degrees is 9 degrees to the right of it, at about (0.16, -0.99).
cv::Point2d wire_direction(int k) {
  const double a = (-81.0 + 18.0 * k) * kDeg;  // homography frame, y down
  return {std::cos(a), std::sin(a)};
}

// Distance to the nearest ring or radial wire of the scoring boundaries.
double boundary_distance(cv::Point2d p) {
  // Example: a point at (0, -101) is 4 mm from the 97 mm ring and about 15.8 mm from the nearest
  // radial wires, so the result is 4.
  const double r = std::hypot(p.x, p.y);
  double best = 1e9;
  for (double ring : kRingsMm) best = std::min(best, std::fabs(r - ring));
  for (int k = 0; k < 20; ++k) {
    const cv::Point2d u = wire_direction(k);
    best = std::min(best, segment_distance(p, kWireInnerMm * u, kWireOuterMm * u));
  }
  return best;
}

// A dart to throw and what is expected of it. near_wire tells how the tip was drawn, clearance
// what was measured; main sorts by clearance, because a tip drawn over the whole board can land
// beside a wire too.
struct Trial {
  sim::Dart dart;
  bool near_wire = false;
  std::string truth;
  double clearance = 0.0;
};

std::vector<Trial> make_trials(const Options& o) {
  // All draws come from this one generator in a fixed order, so a seed names a series of darts,
  // and a shorter run throws the first darts of a longer one. An added or moved draw changes every
  // dart after it.
  cv::RNG rng(0xda27ull + static_cast<std::uint64_t>(o.seed) * 0x9e3779b97f4a7c15ull);
  std::vector<Trial> trials;
  for (int i = 0; i < o.darts; ++i) {
    Trial t;
    // Spreads the near-wire darts evenly instead of drawing them: with a share of 0.25 the floor
    // rises from 0 to 1 at i = 3, then again at i = 7, so every fourth dart is one.
    t.near_wire = std::floor((i + 1) * o.near_share) > std::floor(i * o.near_share);
    if (t.near_wire) {
      const double offset = rng.uniform(-kClearMm, kClearMm);
      // The upper end is exclusive: 0 to 5 pick a ring, 6 to 25 the radial wires 0 to 19.
      const int which = rng.uniform(0, 26);  // 6 rings, 20 wires
      if (which < 6) {
        const double a = rng.uniform(0.0, 2.0 * kPi);
        const double r = kRingsMm[static_cast<std::size_t>(which)] + offset;
        t.dart.tip_mm = {r * std::cos(a), r * std::sin(a)};
      } else {
        const cv::Point2d u = wire_direction(which - 6);
        const cv::Point2d n(-u.y, u.x);
        // The tip is moved along the wire and then sideways by the offset. Keeping 2 mm from both
        // ends of the wire, from 19 to 168 mm, makes the sideways offset the true distance to this
        // wire.
        const double along = rng.uniform(kWireInnerMm + kClearMm, kWireOuterMm - kClearMm);
        t.dart.tip_mm = along * u + offset * n;
      }
    } else {
      // The square root spreads the tips evenly over the area; a plain uniform radius would crowd
      // them at the centre. A draw of 0.25 gives 85 mm, and the circle of that radius holds a
      // quarter of the area.
      const double r = 170.0 * std::sqrt(rng.uniform(0.0, 1.0));
      const double a = rng.uniform(0.0, 2.0 * kPi);
      t.dart.tip_mm = {r * std::cos(a), r * std::sin(a)};
    }
    t.dart.tilt_deg = rng.uniform(3.0, 14.0);
    t.dart.azimuth_deg = 90.0 + rng.uniform(-55.0, 55.0);
    t.dart.roll_deg = rng.uniform(0.0, 360.0);
    t.dart.style = i % 3;
    t.truth = sim::expected_field(t.dart.tip_mm);
    t.clearance = boundary_distance(t.dart.tip_mm);
    trials.push_back(t);
  }
  return trials;
}

using Triplet = std::array<cv::Mat, 3>;

constexpr double kPointLengthMm = 30.0;  // the renderer's steel point, up to the barrel

// Pixel of the dart's axis `along_mm` from where it enters the board.
cv::Point2d axis_pixel(const sim::SimCamera& camera, const sim::Dart& dart, double along_mm) {
  // The third axis of the dart's frame is its length, so 0 gives the point where it enters the
  // board and kPointLengthMm the front of the barrel.
  const cv::Vec3d p = sim::detail::dart_tip_model(dart) +
                      sim::detail::dart_frame(dart) * cv::Vec3d(0.0, 0.0, along_mm);
  return sim::project(camera, {p[0], p[1], p[2]});
}

// A triplet as the runtime hands it over: full frames and the capture's quarter-size images.
struct Frames {
  Triplet full;
  Triplet reduced;
};

// Takes the triplet over by move and derives the small images from it, 1280x720 becoming 320x180.
// The motion step gets the small ones, the other commands the full ones.
Frames with_reduced(Triplet full) {
  Frames f{std::move(full), {}};
  for (std::size_t c = 0; c < 3; ++c) {
    cv::resize(f.full[c], f.reduced[c], cv::Size(f.full[c].cols / 4, f.full[c].rows / 4), 0, 0,
               cv::INTER_LINEAR);
  }
  return f;
}

class Bench {
 public:
  explicit Bench(const Options& o)
      : options_(o), cameras_(sim::default_cameras(1280, 720, false, o.seed)) {
    if (o.noise) {
      render_.noise_sigma = o.sigma;
      render_.flicker = o.flicker;
      render_.jitter_px = o.jitter;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      // The cameras are made without lens distortion, so one 3x3 matrix maps the board's plane to
      // the picture exactly. These matrices are the calibrations that run hands to the arm
      // command, with no camera models beside them.
      const cv::Matx33d h = sim::board_to_image(cameras_[c]);
      calibrations_.push_back({{h(0, 0), h(0, 1), h(0, 2)},
                               {h(1, 0), h(1, 1), h(1, 2)},
                               {h(2, 0), h(2, 1), h(2, 2)}});
    }
    if (!o.noise) {  // noise-free: one picture of the empty board serves every frame
      Triplet empty;
      parallel(3, [&](int c) { empty[static_cast<std::size_t>(c)] = render(sim::Scene{}, c, 1000003u); });
      empty_ = with_reduced(std::move(empty));
    }
  }

  // Frame `frame` of dart `index`: with noise every frame is rendered afresh (its own noise and
  // flicker), noise-free one picture serves them all.
  Frames dart_frame(const sim::Dart& dart, int index, int frame) const {
    sim::Scene scene;
    scene.darts.push_back(dart);
    const int f = options_.noise ? frame : 0;
    Triplet full;
    parallel(3, [&](int c) {
      // Each dart has a block of 1024 seeds and each frame takes three of them, one per camera.
      // Since a picture follows from its index and frame alone, main can render the same one again
      // for the PNG files.
      full[static_cast<std::size_t>(c)] = render(scene, c, static_cast<unsigned>(index * 1024 + f * 3 + c));
    });
    return with_reduced(std::move(full));
  }

  // Thread t takes the jobs t, t + n, t + 2n and so on: with two threads and three jobs the first
  // does 0 and 2, the second 1. Jobs run at the same time without a lock, so each may write to its
  // own slot only. All threads are joined before the return, which keeps the captured references
  // valid.
  template <typename F>
  static void parallel(int jobs, F&& work) {
    const int n = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
      threads.emplace_back([&, t] {
        for (int j = t; j < jobs; j += n) work(j);
      });
    }
    for (std::thread& t : threads) t.join();
  }

  // What became of one dart. The times stay at -1 and the point stays empty when that stage was
  // not reached, and main leaves such values out of its figures.
  struct Outcome {
    std::string status;  // detect reply status, "NO_EMIT" or the error text
    std::string field;
    std::optional<cv::Point2d> point;
    double detect_ms = -1.0;
    double process_ms = -1.0;  // the engine's own "timing.process_ms"
    std::string method;
    std::string motion_class;  // class of the emitting motion reply
    int dart_frames_to_emit = 0;
    json reply;
  };

  // One dart on an empty board. With a fresh session the engine is armed and started for this
  // dart alone; otherwise the session carries on and a user reset clears the board afterwards.
  Outcome run(const sim::Dart& dart_shape, int index) {
    // The dart's pictures as its frames come (noise-free: the first one is reused).
    std::vector<Frames> rendered;
    // Renders frames on demand, up to the one asked for. The reference is valid until a later call
    // makes the vector grow, so each use ends before the next frame is requested.
    const auto dart = [&](int f) -> const Frames& {
      const int wanted = options_.noise ? f : 0;
      while (static_cast<int>(rendered.size()) <= wanted) {
        rendered.push_back(dart_frame(dart_shape, index, static_cast<int>(rendered.size())));
      }
      return rendered[static_cast<std::size_t>(wanted)];
    };
    Outcome out;
    // A session is made when each dart is to have its own, at the first dart, and after a failed
    // settling or reset has dropped the old one.
    if (options_.fresh_session || !session_) {
      session_ = std::make_unique<orv::classic::Session>();
      after_pending_ = false;
      // This refers to empty_, which settle overwrites when noise is on; arm and classic_start
      // therefore both use it before settle runs.
      const Frames& first = next_empty();
      json reply = call({{"command", "arm"}, {"calibrations", calibrations_}}, first.full);
      if (reply.value("status", "") != "READY") return fail(out, "ARM:" + reply.dump());
      reply = call({{"command", "classic_start"}, {"fps", 30}, {"lens_pipeline", "RAW"},
                    {"camera_models", nullptr}},
                   first.full);
      if (reply.value("status", "") != "STARTUP_READY") return fail(out, "START:" + reply.dump());
      // The engine names the frames it wants to wait for, and 30 more are allowed. If it does not
      // become ready in that time, the session is dropped so that the next dart starts with a new
      // one.
      if (!settle(reply.value("wait_frames", 0) + 30)) {
        session_.reset();
        return fail(out, "NEVER_READY");
      }
    }
    bool emitted = false;
    json reply;
    for (int i = 0; i < kMaxDartFrames && !emitted; ++i) {
      const Frames& frames = dart(i);
      reply = step(frames);
      out.dart_frames_to_emit = i + 1;
      emitted = reply.value("emit", false);
      if (emitted) {
        out.motion_class = reply.value("class", "");
        // Detection gets the full-size pictures of the very frame whose reduced images made the
        // motion step emit, with the same time stamps and the class that step reported.
        reply = call({{"command", "classic_detect"}, {"times", {time_, time_, time_}},
                      {"frame_interval", kFrameStep}, {"fps", 30},
                      {"classic_event", out.motion_class}},
                     frames.full);
        // Has to be read at once, as the next router call overwrites it.
        out.detect_ms = last_call_ms_;
        // A candidate makes the next step send classic_after before its motion command.
        after_pending_ = reply.value("status", "") == "DART_CANDIDATE";
      }
    }
    out.reply = reply;
    if (!emitted) {
      fail(out, "NO_EMIT");
    } else if (reply.contains("error")) {
      fail(out, "ERROR:" + reply["error"].dump());
    } else {
      out.status = reply.value("status", "");
      if (reply.contains("timing")) out.process_ms = reply["timing"].value("process_ms", -1.0);
      // For any other status the field stays empty and the point unset, so main counts the dart as
      // one without a point.
      if (out.status == "DART_CANDIDATE" && reply.contains("entry")) {
        const json& entry = reply["entry"];
        out.field = entry["field"].value("nominal_field", "");
        out.method = entry.value("method", "");
        const json& xy = entry["board_xy_nominal_mm"];
        if (xy.is_array()) out.point = cv::Point2d(xy[0].get<double>(), xy[1].get<double>());
      }
    }
    if (!options_.fresh_session) {
      // The dart stays for its wait, then the user resets the board to empty.
      for (int i = 0; i < 3; ++i) step(dart(out.dart_frames_to_emit + i));
      // The reset does not go through step, which otherwise moves the clock, so the time is
      // advanced here by hand.
      time_ += kFrameStep;
      const json reset = call({{"command", "reset_reference"}, {"user_requested", true},
                               {"times", {time_, time_, time_}}},
                              next_empty().full);
      const std::string status = reset.value("status", "");
      // The board only has to settle if the reset was accepted. If either fails, this dart's
      // outcome stands and the session is dropped, so the failure does not carry over to the next
      // dart.
      if ((status != "EMPTY_RESET" && status != "STARTUP_READY") || !settle(60)) {
        std::fprintf(stderr, "reset failed (%s), starting a fresh session\n", status.c_str());
        session_.reset();
      }
    }
    return out;
  }

  // With noise on, each call renders a new empty board over the previous one, so an earlier
  // reference then shows the new pictures.
  const Triplet& empty() { return next_empty().full; }
  const std::array<sim::SimCamera, 3>& cameras() const { return cameras_; }

 private:
  cv::Mat render(const sim::Scene& scene, int camera, unsigned seed) const {
    sim::RenderOptions r = render_;
    // The run's seed shifts all picture seeds, so another --seed changes the noise as well as the
    // darts.
    r.seed = options_.seed * 7919u + seed;
    return sim::render_view(cameras_[static_cast<std::size_t>(camera)], scene, r);
  }

  // The empty board's picture for the next frame: with noise rendered afresh every time.
  const Frames& next_empty() {
    if (options_.noise) {
      // Each empty frame uses three seeds, one per camera: the first 1000003 to 1000005, the
      // second 1000006 to 1000008.
      const auto seed = 1000003u + static_cast<unsigned>(empty_index_++) * 3u;
      Triplet empty;
      parallel(3, [&](int c) { empty[static_cast<std::size_t>(c)] = render(sim::Scene{}, c, seed + static_cast<unsigned>(c)); });
      empty_ = with_reduced(std::move(empty));
    }
    return empty_;
  }

  // One poll of the runtime: the pending after images, the motion step on quarter-size images
  // and, on a stable board, the stable images. Returns the motion reply.
  json step(const Frames& frames) {
    // The after images belong to the dart found before, so they are sent ahead of this poll's
    // motion command, and the flag is cleared so that they go out once.
    if (after_pending_) {
      call({{"command", "classic_after"}}, frames.full);
      after_pending_ = false;
    }
    // All three cameras get the same time, one thirtieth of a second after the last, so the engine
    // sees an even 30 fps however long rendering takes.
    time_ += kFrameStep;
    json reply = call({{"command", "classic_motion"}, {"times", {time_, time_, time_}},
                       {"frame_interval", kFrameStep}, {"fps", 30}, {"stable_frames", 3}},
                      frames.reduced);
    if (reply.value("class", "") == "STABLE") call({{"command", "classic_stable"}}, frames.full);
    if (options_.trace) {
      // The conditional yields a temporary, a copy of the state or an empty object, and the const
      // reference keeps it alive to the end of the block.
      const json& m = reply.contains("motion_state") ? reply["motion_state"] : json::object();
      std::printf("    t %.3f motion: status %s class %s emit %d wait_reason %s blocks %s\n", time_,
                  reply.value("status", "-").c_str(), reply.value("class", "-").c_str(),
                  reply.value("emit", false), m.value("wait_reason", "-").c_str(),
                  m.contains("block_reasons") ? m["block_reasons"].dump().c_str() : "-");
      if (m.contains("camStates") && m["camStates"].is_array()) {
        for (const json& cam : m["camStates"]) {
          json brief = json::object();
          for (const char* key : {"boardPixels", "backgroundPixels", "isStable", "isDart",
                                  "minBoardPixels", "thresholds"}) {
            if (cam.contains(key)) brief[key] = cam[key];
          }
          std::printf("      %s\n", brief.dump().c_str());
        }
      }
    }
    return reply;
  }

  // Empty-board polls until the engine is ready for the next throw.
  bool settle(int limit) {
    for (int i = 0; i < limit; ++i) {
      const json reply = step(next_empty());
      // The order matters: motion_state is looked up only after the status is READY, because
      // operator[] on a const json requires the key to exist.
      if (reply.value("status", "") == "READY" &&
          reply["motion_state"].value("ready_for_next_throw", false)) {
        return true;
      }
    }
    return false;
  }

  static Outcome fail(Outcome& out, std::string status) {
    out.status = std::move(status);
    return out;
  }

  json call(json command, const Triplet& images) {
    json descriptors = json::array();
    for (const cv::Mat& m : images) {
      // The images travel as bare addresses inside the JSON text. Nothing here keeps them alive,
      // so the caller's pictures must outlive the call. The length assumes three bytes per pixel
      // without gaps between rows: 2764800 for a full frame, 172800 for a reduced one.
      descriptors.push_back({{"pointer", reinterpret_cast<std::uintptr_t>(m.data)},
                             {"width", m.cols},
                             {"height", m.rows},
                             {"length", m.total() * 3}});
    }
    command["images"] = descriptors;
    const std::string text = command.dump();
    // Only the router call lies between the two clock readings; writing the command and parsing
    // the reply are left out of the time.
    const auto t0 = std::chrono::steady_clock::now();
    const std::string& reply = orv::classic::handle_session_command(*session_, text.c_str());
    last_call_ms_ =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return json::parse(reply);
  }

  Options options_;
  std::array<sim::SimCamera, 3> cameras_;
  sim::RenderOptions render_;
  json calibrations_ = json::array();
  Frames empty_;
  std::size_t empty_index_ = 0;
  std::unique_ptr<orv::classic::Session> session_;
  double time_ = 100.0;
  bool after_pending_ = false;
  double last_call_ms_ = 0.0;  // wall time of the last router call, reply text ready
};

// Interpolates between neighbouring samples: for five values and q = 0.95 the position is 3.8, so
// the result lies 80 % of the way from the fourth to the fifth. No samples give NaN, which the
// report prints as it is.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

std::string share(int part, int whole) {
  char text[64];
  // An empty group prints as 0 % (0/0) instead of dividing by zero.
  std::snprintf(text, sizeof text, "%6.2f %% (%d/%d)", whole > 0 ? 100.0 * part / whole : 0.0,
                part, whole);
  return text;
}

// Per-camera findings of the election record, one line each.
void print_cameras(const json& reply, const std::array<sim::SimCamera, 3>& cameras,
                   const sim::Dart& dart) {
  const cv::Point2d tip = dart.tip_mm;
  if (!reply.contains("classic")) return;
  const json& classic = reply["classic"];
  std::printf("    election: method %s point %s\n", classic.value("method", "?").c_str(),
              classic.contains("point") ? classic["point"].dump().c_str() : "-");
  if (!classic.contains("cameras")) return;
  int c = 0;
  // The camera's index is counted along with the loop. This json type iterates its objects sorted
  // by key, so the camera names have to sort in the order of the cameras array. The counter is
  // raised in the next line, hence the c - 1 below it.
  for (const auto& [name, f] : classic["cameras"].items()) {
    const cv::Matx33d h = sim::board_to_image(cameras[static_cast<std::size_t>(c++)]);
    const cv::Vec3d q = h * cv::Vec3d(tip.x, tip.y, 1.0);
    const cv::Point2d barrel =
        axis_pixel(cameras[static_cast<std::size_t>(c - 1)], dart, kPointLengthMm);
    json brief = {{"true_px", {q[0] / q[2], q[1] / q[2]}}, {"barrel_px", {barrel.x, barrel.y}}};
    for (const char* key : {"error", "segment_id", "image_point", "point", "vote_error_mm",
                            "tip_only", "new_pixels", "moved_pixels"}) {
      if (f.is_object() && f.contains(key)) brief[key] = f[key];
    }
    std::printf("    %s %s\n", name.c_str(), brief.dump().c_str());
  }
}

// Writes one picture per camera: on the left the dart with the true tip circled in green and the
// found one in red, on the right what changed against the empty board.
void save_pngs(const std::string& dir, int index, const Triplet& empty, const Triplet& dart,
               const std::array<sim::SimCamera, 3>& cameras, cv::Point2d tip,
               const std::optional<cv::Point2d>& found) {
  for (std::size_t c = 0; c < 3; ++c) {
    cv::Mat side;
    // The circles are drawn on a copy, so they do not show up in the difference image.
    cv::Mat marked = dart[c].clone();
    const cv::Matx33d h = sim::board_to_image(cameras[c]);
    auto pixel = [&](cv::Point2d p) {
      const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
      return cv::Point(cvRound(q[0] / q[2]), cvRound(q[1] / q[2]));
    };
    cv::circle(marked, pixel(tip), 4, cv::Scalar(0, 255, 0), 1);
    if (found) cv::circle(marked, pixel(*found), 4, cv::Scalar(0, 0, 255), 1);
    cv::Mat diff;
    cv::absdiff(empty[c], dart[c], diff);
    // The crop reaches further above the tip than below it: a tip at (640, 300) gives x from 520
    // to 759 and y from 140 to 359. The intersection cuts it to the picture when the tip is near
    // an edge.
    const cv::Rect crop = cv::Rect(pixel(tip) - cv::Point(120, 160), cv::Size(240, 220)) &
                          cv::Rect(0, 0, marked.cols, marked.rows);
    // Faint changes are made four times brighter; the values saturate, so a difference of 64 or
    // more becomes full white in its channel.
    cv::hconcat(marked(crop), diff(crop) * 4, side);
    cv::resize(side, side, {}, 3.0, 3.0, cv::INTER_NEAREST);
    cv::imwrite(dir + "/dart" + std::to_string(index) + "_cam" + std::to_string(c + 1) + ".png",
                side);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  orv::runtime::ensure_single_threaded_opencv();
  const std::vector<Trial> trials = make_trials(options);
  Bench bench(options);
  std::printf("detection accuracy: %d darts, seed %u, 1280x720, %.0f %% near wires, ",
              options.darts, options.seed, 100.0 * options.near_share);
  if (options.noise) {
    std::printf("noise sigma %.1f, flicker %.3f, jitter %d px\n", options.sigma, options.flicker,
                options.jitter);
  } else {
    std::printf("noise-free\n");
  }

  int correct = 0, clear = 0, clear_correct = 0, near = 0, near_correct = 0, no_point = 0;
  std::vector<double> errors, detect_ms, process_ms, px_to_tip, px_to_barrel;
  std::map<std::string, int> statuses, methods, emit_frames, motion_classes;
  for (int index = 0; index < options.darts; ++index) {
    {
      const Trial& trial = trials[static_cast<std::size_t>(index)];
      const Bench::Outcome out = bench.run(trial.dart, index);
      // Error texts follow a colon and differ from dart to dart, so the tally uses the part before
      // it: "ERROR:..." counts as ERROR. A status without a colon is kept whole.
      ++statuses[out.status.substr(0, out.status.find(':'))];
      if (!out.motion_class.empty()) ++motion_classes[out.motion_class];
      if (out.status == "DART_CANDIDATE") {
        ++methods[out.method];
        ++emit_frames[std::to_string(out.dart_frames_to_emit)];
      }
      if (out.detect_ms >= 0.0) detect_ms.push_back(out.detect_ms);
      if (out.process_ms >= 0.0) process_ms.push_back(out.process_ms);
      double error = -1.0;
      if (out.point) {
        error = std::hypot(out.point->x - trial.dart.tip_mm.x, out.point->y - trial.dart.tip_mm.y);
        errors.push_back(error);
      } else {
        ++no_point;
      }
      if (out.reply.contains("classic") && out.reply["classic"].contains("cameras")) {
        // Pairs findings with cameras by position, which rests on the same key order as in
        // print_cameras.
        std::size_t c = 0;
        for (const auto& [name, f] : out.reply["classic"]["cameras"].items()) {
          const sim::SimCamera& camera = bench.cameras()[c++];
          if (!f.is_object() || !f.contains("image_point")) continue;
          const cv::Point2d found(f["image_point"][0].get<double>(),
                                  f["image_point"][1].get<double>());
          // The finding is measured against both ends of the steel point. A median close to the
          // barrel's front and far from the tip shows that the point itself is being missed.
          const cv::Point2d tip = axis_pixel(camera, trial.dart, 0.0);
          const cv::Point2d barrel = axis_pixel(camera, trial.dart, kPointLengthMm);
          px_to_tip.push_back(std::hypot(found.x - tip.x, found.y - tip.y));
          px_to_barrel.push_back(std::hypot(found.x - barrel.x, found.y - barrel.y));
        }
      }
      const bool ok = out.field == trial.truth;
      // A clearance of exactly 2 mm counts as near. Each dart falls in one of the two groups, so
      // their counts add up to all darts.
      const bool is_clear = trial.clearance > kClearMm;
      correct += ok;
      if (is_clear) {
        ++clear;
        clear_correct += ok;
      } else {
        ++near;
        near_correct += ok;
      }
      if (!ok && (options.verbose || !options.png_dir.empty())) {
        std::printf("  dart %d: tip (%.2f, %.2f) r %.1f clearance %.2f truth %s got %s status %s",
                    index, trial.dart.tip_mm.x, trial.dart.tip_mm.y,
                    std::hypot(trial.dart.tip_mm.x, trial.dart.tip_mm.y), trial.clearance,
                    trial.truth.c_str(), out.field.empty() ? "-" : out.field.c_str(),
                    out.status.substr(0, 120).c_str());
        if (error >= 0.0) std::printf(" error %.2f mm", error);
        std::printf(" tilt %.1f az %.0f\n", trial.dart.tilt_deg, trial.dart.azimuth_deg);
        if (options.verbose) print_cameras(out.reply, bench.cameras(), trial.dart);
        if (!options.png_dir.empty()) {
          // The emitting frame is rendered again from its index, which gives the picture that
          // detection was handed. Without an emit it is the last frame tried, and if the session
          // did not even start, the maximum makes it frame 0.
          save_pngs(options.png_dir, index, bench.empty(),
                    bench.dart_frame(trial.dart, index, std::max(out.dart_frames_to_emit, 1) - 1).full,
                    bench.cameras(), trial.dart.tip_mm, out.point);
        }
      }
    }
  }

  const int n = options.darts;
  std::printf("\ncorrect fields, all darts:            %s\n", share(correct, n).c_str());
  // The targets are only printed beside the results; the exit code does not depend on them.
  std::printf("correct fields, > 2 mm from a wire:   %s   (target >= %s)\n",
              share(clear_correct, clear).c_str(), options.noise ? "97 %" : "99 %");
  std::printf("correct fields, <= 2 mm from a wire:  %s\n", share(near_correct, near).c_str());
  std::printf("tip error (mm), %zu darts with a point: median %.2f, p95 %.2f   (target median <= 2)\n",
              errors.size(), percentile(errors, 0.5), percentile(errors, 0.95));
  std::printf("darts without a point: %d\n", no_point);
  std::printf("per-camera tip pixel, %zu findings: median %.1f px from the true tip, %.1f px from "
              "the front of the barrel (%.0f mm up the axis)\n",
              px_to_tip.size(), percentile(px_to_tip, 0.5), percentile(px_to_barrel, 0.5),
              kPointLengthMm);
  std::printf("classic_detect wall time (ms), %zu calls: median %.1f, p95 %.1f   (target median < 40)\n",
              detect_ms.size(), percentile(detect_ms, 0.5), percentile(detect_ms, 0.95));
  std::printf("  of which the engine's own process_ms: median %.1f, p95 %.1f\n",
              percentile(process_ms, 0.5), percentile(process_ms, 0.95));
  std::printf("outcomes:");
  for (const auto& [status, count] : statuses) std::printf("  %s %d", status.c_str(), count);
  std::printf("\nemitting motion classes:");
  for (const auto& [name, count] : motion_classes) std::printf("  %s %d", name.c_str(), count);
  std::printf("\nmethods:");
  for (const auto& [method, count] : methods) std::printf("  %s %d", method.c_str(), count);
  std::printf("\ndart frames until emit:");
  for (const auto& [frames, count] : emit_frames) std::printf("  %s: %d", frames.c_str(), count);
  std::printf("\n");
  return 0;
}
