// boardsim: renders a dart board as three cameras see it, with darts, hands and takeouts at
// known positions, and writes the frames, one MJPG video per camera and a ground-truth JSON.
//
// Frames, all in millimetres with the bull at the origin:
// - model frame: x right, y up towards the 20, z out of the board towards the cameras; a camera's
//   rvec/tvec map model-frame points into the camera (OpenCV's pinhole and k1,k2,p1,p2,k3 model);
// - homography frame: x right, y down (the 20 at negative y). Its point (x, y) is (x, -y, 0) of
//   the model frame. Dart tips and expected fields are given in this frame.
//
// Everything here is a plain value and deterministic: the same seed gives the same pixels. All
// functions may be called from any thread; render_view caches each camera's ray table and empty
// board picture process-wide (eight cameras, the least recently used dropped first) behind one
// lock, and each camera's last scene before its noise, so that a scene held still is drawn once. The first picture of a camera costs a few hundred milliseconds, later ones a few.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::boardsim {

struct SimCamera {
  cv::Matx33d K;
  cv::Vec<double, 5> dist;  // k1, k2, p1, p2, k3
  cv::Vec3d rvec;           // model frame -> camera
  cv::Vec3d tvec;           // mm
  int width = 0;
  int height = 0;
};

// Three cameras about 120 degrees apart around the board, 35-50 degrees above the board plane,
// image-down pointing towards the wall: darts point up in the picture. At 1280x720 the double
// ring is 300-420 px high and the whole board is in the picture. The seed varies each pose,
// focal length and principal point a little; `distortion` adds barrel distortion (k1 < 0).
std::array<SimCamera, 3> default_cameras(int width = 1280, int height = 720,
                                         bool distortion = false, unsigned seed = 1);

// Raw (distorted) pixel of a model-frame point.
cv::Point2d project(const SimCamera& camera, const cv::Point3d& model_point);

// Homography frame (mm) -> undistorted pixels: K [r1, -r2, t], scaled so that H(2,2) = 1.
cv::Matx33d board_to_image(const SimCamera& camera);

// The 100 model-frame crossings of the radial wires (angles 81 - 18 w degrees, w = 0..19) with
// the circles of radius 15.9, 99, 107, 162 and 170 mm; index = ring * 20 + wire.
std::vector<cv::Point3d> crossing_points();

// Radii of the painted ring wires as on a real board: 6.35, 15.9, 99, 107, 162 and 170 mm (bull,
// outer bull, treble, double). Fields are painted up to their wires; the radial wires run from
// 15.9 to 170 mm. Scoring (expected_field) keeps the engine's radii 7, 17, 97, 107, 160, 170.
std::array<double, 6> wire_radii();

// "BULL", "25", "S20", "T20", "D20", ..., "MISS" for a homography-frame point; a point exactly
// on a radial wire belongs to the segment clockwise of it.
std::string expected_field(cv::Point2d board_mm);

// Segment order clockwise from the top.
inline constexpr std::array<int, 20> kSegments = {20, 1,  18, 4, 13, 6,  10, 15, 2,  17,
                                                  3,  19, 7,  16, 8, 11, 14, 9,  12, 5};

// The keypoints that a perfect board detector reports for the empty board: the bull (class 0),
// the 100 wire crossings (class 1) and the centres of the 20 printed numbers (class 2 + k for the
// k-th segment clockwise from the 20), each inside the picture, in that order; then disturbed.
struct KeypointTruth {
  cv::Point2d pixel;  // raw (distorted) pixel
  int cls = 0;
  float score = 0.0f;
};

struct KeypointNoise {
  double sigma_px = 0.0;  // Gaussian noise on every position
  double dropout = 0.0;   // share of keypoints left out
  int outliers = 0;       // crossings at random places of the picture
  int false_numbers = 0;  // number labels of random classes at random places
  bool numbers = true;    // report the printed numbers
  unsigned seed = 0;
};

std::vector<KeypointTruth> board_keypoints(const SimCamera& camera, const KeypointNoise& noise = {});

struct Dart {
  cv::Point2d tip_mm;          // homography frame: where the axis enters the board
  double tilt_deg = 0.0;       // axis against the board normal, 0..15 for a dart in the board
  double azimuth_deg = 90.0;   // direction the tail leans to, model frame, CCW from +x (90: up)
  double roll_deg = 0.0;       // turn of the flights about the axis
  double tip_height_mm = 0.0;  // > 0: the tip is off the board (a falling dart)
  int style = 0;               // colours of shaft and flight
};

// A hand with its forearm, palm facing the board.
struct Hand {
  cv::Point3d palm_mm;       // model frame, centre of the palm (z > 0)
  double heading_deg = 0.0;  // model-frame direction the fingers point, CCW from +x
};

struct Scene {
  std::vector<Dart> darts;
  std::vector<Hand> hands;
  // The room around the board: the light on this frame (1: as at the start; a lamp switched on
  // or off changes it at once) and each camera's lasting shift of its whole picture in pixels
  // (a knocked camera). Applied after the scene is drawn, before jitter, flicker and noise.
  double light = 1.0;
  std::array<cv::Point, 3> camera_shift{};
};

struct RenderOptions {
  bool supersample = true;   // 2x2 samples per pixel
  double noise_sigma = 0.0;  // sensor noise (near Gaussian), grey levels
  double flicker = 0.0;      // standard deviation of the frame's brightness gain
  int jitter_px = 0;         // the whole picture moves by up to this many pixels
  unsigned seed = 0;         // drives noise, flicker and jitter
  double light = 1.0;        // the room's light: a gain on the whole picture
  cv::Point shift{};         // the camera's lasting shift of its whole picture, pixels
};

// One camera's picture (BGR, width x height; empty for a camera without pixels). Without
// supersampling, parts thinner than a pixel may drop out.
cv::Mat render_view(const SimCamera& camera, const Scene& scene, const RenderOptions& options);

// True when the dart's point, 1 mm above the board, lies inside the camera's picture and no other
// dart or hand of the scene stands between it and the camera.
bool tip_visible(const SimCamera& camera, const Scene& scene, std::size_t dart);

enum class SequenceKind {
  Round,      // empty board, three darts one by one, a hand takes them out
  Bouncer,    // the second dart falls out after a few frames
  PullOne,    // three darts, a hand pulls out the second only
  EmptyHand,  // one dart, a hand comes and goes without touching anything
  NearWire,   // darts within 1 mm of ring and radial wires, two rounds
  Hidden,     // the first dart's barrel hides the second dart's point from one camera
  Stacked,    // the second dart lands 12-18 mm above the first (towards the 20)
  RestingHand,  // a hand rests still in front of the empty board, then three darts 1 s apart, a pull
  HandOnDarts,  // three darts 1 s apart, a hand rests still on them before it pulls them
  Visit,        // three darts 1 s apart, a pull a second later
};

std::vector<std::string> sequence_names();
std::optional<SequenceKind> sequence_kind(std::string_view name);
std::string sequence_name(SequenceKind kind);

struct DartTruth {
  int id = 0;  // 1, 2, ... in landing order
  Dart dart;
  std::string field;
  int lands = 0;                    // first frame with the dart in the board
  int leaves = -1;                  // first frame without it again; -1: stays to the end
  bool bouncer = false;             // falls out by itself
  std::array<bool, 3> tip_visible{};  // per camera, in the frame it lands
};

struct Event {
  int frame = 0;
  // "dart", "bounce_out", "dart_removed", "hand_in", "hand_out", "light_changed",
  // "camera_moved"
  std::string kind;
  int dart = 0;      // DartTruth::id, 0 for other events
  int camera = 0;    // 1..3 for "camera_moved"
};

struct SequenceOptions {
  int width = 1280;
  int height = 720;
  bool distortion = false;
  bool clean = false;  // no noise, flicker or jitter
  // Whole-picture shake per frame and camera. Cameras on a fixed mount do not shake, and a
  // shaking picture never settles for the engine's stability test, so it is off unless asked.
  int jitter_px = 0;
  // Empty-board frames before the first dart. A capture replaying the clip needs more of them
  // than the engine alone: the cameras' own start-up check comes first.
  int lead_in_frames = 30;
  // How long the hand of RestingHand and HandOnDarts stays perfectly still (2.5 s at 30 fps).
  int hand_rest_frames = 75;
  // RestingHand: the visit's first dart lands while the hand is still leaving.
  bool dart_while_hand_leaves = false;
};

struct Sequence {
  std::string name;
  unsigned seed = 0;
  std::array<SimCamera, 3> cameras;
  std::vector<Scene> frames;
  std::vector<DartTruth> darts;
  std::vector<Event> events;  // in frame order
  RenderOptions render;       // its seed is replaced per frame and camera
};

// Throws std::runtime_error only if the seed allows no scene of that kind (not seen so far).
Sequence make_sequence(SequenceKind kind, unsigned seed, const SequenceOptions& options = {});

// The sequence with its first `darts` darts only: the later ones never land, their truth and
// events are gone, and every frame, each hand pass included, stays as it was (the hand still
// reaches where they would be). The frames before the first dart left out are the same scenes,
// so they render the same pictures.
void keep_first_darts(Sequence& sequence, int darts);

// From frame `from` on, the room's light is `gain` times what it was (a lamp switched on or off
// at once). Frames before `from` keep theirs.
void change_light(Sequence& sequence, int from, double gain);

// From frame `from` on, camera 0..2's whole picture is moved by `by` pixels more (the camera was
// knocked and stays so).
void move_camera(Sequence& sequence, int from, int camera, cv::Point by);

// Frame `frame` of camera 0..2, with the sequence's noise, flicker and jitter.
cv::Mat render_frame(const Sequence& sequence, int frame, int camera);

// Homographies, camera models (the library's keys), projected crossings and bull, darts, events.
nlohmann::json ground_truth(const Sequence& sequence, double fps);

struct WriteOptions {
  double fps = 30.0;
  bool png = false;  // also png/camN_FFFF.png
};

// Writes cam1.avi..cam3.avi (MJPG, each frame whole through libjpeg-turbo), ground_truth.json and
// optionally the PNG frames into `folder` (created if missing). Returns the error text, empty on
// success.
std::string write_sequence(const std::string& folder, const Sequence& sequence,
                           const WriteOptions& options);

// The runtime's "start" configuration for clips that write_sequence put into `folder`: the clips
// as the three devices, their first decoded frames (written there as empty-N.png) as the
// empty-board references, the renderer's board-to-image matrices as the calibration.
nlohmann::json start_config(const std::string& folder, const Sequence& sequence, int fps);

}  // namespace orv::boardsim
