// Runtime: one scoring station behind orv_runtime_call. It opens the three camera slots,
// drives a classic session with their frames and answers the host's JSON commands.
//
// Threads: the host drives a runtime from one thread at a time (commands and previews alike);
// the runtime has no lock of its own. Its two members with threads of their own lock their
// own state: the round-report recorder (writer thread "orv-rundenberichte") and the frame
// history. `settle_s` and `measured_fps` are atomics because other threads read them.
//
// Time: every time the runtime takes comes from `clock` (seconds of the library's monotonic
// clock, the clock of the capture times); a test may replace it before the first command, as
// it may replace `open_cameras`.
//
// Ownership: the runtime owns the classic session and closes exactly the camera slots it
// opened (the slots themselves are process-wide).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/board_geometry.h"
#include "calibration/calibration_report.h"
#include "capture/camera_slot.h"
#include "classic/session.h"
#include "common/json_history.h"
#include "reports/motion_sample.h"
#include "reports/recorder.h"

namespace orv::runtime {

using nlohmann::json;

// Bounded history of synchronised reduced triplets, with its own lock.
class FrameHistory {
 public:
  static constexpr std::uint64_t kBudgetBytes = 134217728;  // 128 MiB
  static constexpr double kTolerance = 0.06;                // capture-time spread, s
  static constexpr std::size_t kMaxEntries = 96;
  static constexpr double kMaxSpanSeconds = 1.25;
  static constexpr int kMaxWidth = 640;

  bool push(const reports::MotionSample& triplet);
  void clear();
  void stop() { stop_requested_.store(true); }
  std::size_t size() const;
  std::uint64_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;                   // guarded by mutex_
  std::deque<reports::MotionSample> entries_;      // guarded by mutex_
  std::uint64_t bytes_ = 0;                        // guarded by mutex_
  std::atomic<bool> stop_requested_{false};
};

// The runtime's own per-camera motion counters; only ever reset (the status shows them).
struct MotionState {
  struct Camera {
    std::int32_t sequence = -1;
    std::array<std::int32_t, 4> frames{};  // hand, dart, stable, takeout
    double time = -1.0;
    std::int32_t board_pixels = 0;
    std::int32_t background_pixels = 0;
    std::int32_t connected_hand_pixels = 0;
    std::int32_t min_board_pixels = 1;
    std::int32_t min_hand_background_pixels = 1;
    double board_height_px = 0.0;
    cv::Size motion_size{0, 0};
    bool hand = false;
    bool quiet = false;
    std::array<bool, 4> reached{};
  };
  std::array<Camera, 3> cameras;
  std::string state = "stable";
  std::array<std::int32_t, 5> camera_counts{};

  void reset() { *this = MotionState{}; }
};

json motion_state_json(const MotionState& state, int darts);

// Seconds of the library's monotonic clock (the clock of the capture times).
double now_seconds();

// Capture API preference: 700 when ORV_COMPARE_CAMERA_ADAPTER is exactly "directshow", else
// 1400. Read at every call.
int capture_adapter_override();
json config_signature(const json& config);
json capture_config_json(const json& config);
json fixed_scope_json();

struct Runtime {
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The router: parses, routes, stores the reply text and returns it.
  const std::string& call(const char* text);

  // Commands.
  json start(const json& config);
  json preview_start(const json& config);
  json restart();
  void stop_capture();
  json poll();
  json reset_reference(const json& request);
  json reset_begin(const json& request);
  json confirm_empty(const json& request);
  // Freezes the current triplet as new references. With `still_required` (the board runs and its
  // steps watch it) only frames of a board the motion check saw still for kStillSteps steps, with
  // no hand at it, are taken; else {"status": "WAIT_BOARD_STILL"}.
  json quick_snapshot(const std::string& folder, bool empty_confirmed, bool still_required = true);
  // Whether the current frames are those of the last step and the board stood still up to them.
  bool board_still() const;
  json calibration_snapshot(const std::string& folder);
  json set_surround(const json& request);
  json calibrate(const json& request);
  json manual_calibration(const json& request);
  json calibration_result();
  json calibration_edit_saved(const json& request);
  json calibration_prepare_start(const json& config);
  json calibration_model_check();
  // Offers a saved calibration to the cameras of a fresh snapshot (never fails).
  void apply_calibration_seed(const json& seed);
  json status_json();
  json motion_dump();
  json diagnostic_snapshot(const std::string& folder);
  // {"darts": [[x, y] mm, ...]}: whether those darts are still in the board as it last stood
  // still since the start, before any dart thrown since (dart_presence, with "takeout_seen":
  // false), or WAIT_STILL_BOARD until the board stands still; {"status": "BOARD_EMPTY",
  // "takeout_seen": true} once the engine saw a takeout since the start. With "current": true the
  // board as it stands now, WAIT_STILL_BOARD unless it is still (board_still).
  json check_darts(const json& request);
  // {"darts": [[x, y] mm, ...]}: the visit whose darts these are goes on, so the engine counts
  // them as its own and their pull is the visit's takeout. {"status": "DARTS_CARRIED",
  // "carried", "darts"} (the darts the engine counts now, three at most), "CARRIED_AT_ENGINE_START"
  // before the engine's start (carried then), or "TAKEOUT_SEEN" (nothing carried) once the engine
  // saw a takeout since the start.
  json visit_goes_on(const json& request);
  // Hands the darts to the engine with their places in each camera's picture.
  json carry_darts(const std::vector<cv::Point2d>& darts);
  // Keeps the board's pictures whenever it has stood still again for a few steps since it
  // moved, until a dart is thrown since the start.
  void keep_still_board();
  // The current frames as check_darts compares them (half size, grey); false when one is gone.
  bool still_pictures(std::array<cv::Mat, 3>& out) const;

  // Parts of the poll. Takes the newest frame of each camera without waiting: a capture error's
  // reply when a camera fails.
  std::optional<json> take_triplet(bool classic);
  // WAIT_NEW_FRAMES until the triplet holds frames newer than the last step's (in classic mode
  // one camera may lag a little); notes the step's time otherwise.
  std::optional<json> wait_for_fresh_triplet(bool classic, double now);
  // The set-up preview's reply: counts the quiet triplets of its motion masks.
  json count_quiet_triplets();
  json recognition_step(double now, double poll_start, double oldest, double newest);
  // The pictures of one recognition step: the reduced triplet, its capture times and frame
  // numbers, and the full triplet once a part of the step needed it.
  struct StepPictures {
    std::vector<cv::Mat> reduced;
    std::vector<cv::Mat> full;
    json times;
    json sequences;
  };
  // The recognition step after the engine's motion step `motion`.
  json recognition_step_after(json& motion, StepPictures& pictures, double now, double poll_start, double oldest,
                              double newest, double frame_interval);
  // Parts of the recognition step. The full pictures of the taken triplet (false when one cannot
  // be had).
  bool need_full_pictures(StepPictures& pictures);
  // The engine's start once every camera passed its start-up check, and the engine's step after a
  // dart's decision: a reply when the step ends here.
  std::optional<json> prepare_engine(StepPictures& pictures);
  // Adds the wait timing to the engine's motion reply and keeps its motion state in the history;
  // the motion state (null when the reply has none).
  json note_motion_state(json& motion, double oldest, double newest);
  // The longest gap between steps since the board was last stable.
  void note_step_gap(const std::string& cls, double newest);
  // Follows the steps after a start that could not decide all that came to rest in the board
  // during the set-up (start_watch, armed by arm_start_watch with its reason); note_start_unsure
  // ends the watch and marks the first decision since as one that may have missed a dart.
  void arm_start_watch(const char* reason, double since);
  void watch_start(double newest);
  void note_start_unsure(json& result);
  // The triplet the engine's references hold now stands for the board before the next event.
  void keep_stable_triplet();
  // A stable step: memory handed back, frames pinned, the stable triplet handed in or kept;
  // false when the full pictures are gone.
  bool quiet_step(StepPictures& pictures, double now);
  // A hand at the board: the takeout in progress, or the engine's reply for a hand without darts.
  json hand_step(const json& motion, const json& state, StepPictures& pictures, double now);
  // When the motion step asks for it (a camera's whole board changed and holds still again), the
  // full pictures of the step decide whether the room changed (classic_room); what it did is kept
  // in room_notes for the step's reply.
  void follow_room(StepPictures& pictures);
  // The step's reply with room_notes: in its detection's result, or as a detection of its own
  // ("BACKGROUND_REFRESH") when the step has none; room_notes is emptied.
  json with_room_notes(json reply, const json& motion, const StepPictures& pictures);
  // The engine's event decision, its timing and its round-report record.
  json decide_event(const std::string& cls, StepPictures& pictures, double now, double poll_start, double oldest,
                    double newest, double frame_interval);
  json reset_reference_from_frames();
  void adopt_references(const std::array<cv::Mat, 3>& images);
  std::string quiet_wait_text() const;

  // The classic bridge: sends {"command": name, "images": descriptors, ...extra} to the
  // session; a reply holding "error" raises with the whole reply as its text.
  json call_classic(const std::string& name, const std::vector<cv::Mat>& images,
                    json extra = json::object(), const std::vector<cv::Mat>* motion_images = nullptr);

  // The full pictures of the taken triplet in full_frames (decoded on the camera workers when
  // they came as packets); false when one cannot be had.
  bool complete_full_frames();
  // The same for any triplet.
  static bool complete_triplet(std::array<capture::TakenFrame, 3>& frames);
  // Runs task(0), (1), (2) on the camera workers at once, or one after another on this thread
  // when the workers cannot be had.
  static void each_camera(const std::function<void(int camera)>& task);
  // Hands a pending stable triplet to the session (classic_stable).
  void hand_in_stable();
  // Tells the slots this runtime opened whether their readers add full pictures (on a change).
  void want_full_frames(bool wanted);
  // Tells the slots this runtime opened whether their readers may leave packets undecoded (the
  // board is quiet and ready for a throw).
  void want_quiet_skip(bool wanted);
  // When the readers skipped the frames just before the taken triplet and that triplet shows a
  // change (or the skipping has ended since: readers that heard of it late), the skipped frames
  // go through the recognition step first, oldest first, so the motion rules see every frame of
  // a throw: sets `done` with the reply when a step's reply has to go out now (the rest then
  // waits for the next poll). `stepped` are the frame numbers of the last step, `previous` its
  // triplet.
  json step_skipped_frames(double now, double poll_start, const std::array<std::int32_t, 3>& stepped,
                           const std::array<capture::TakenFrame, 3>& previous, bool& done);

  // Timing rules.
  double stale_limit() const;
  double triplet_spread_limit() const;
  void reset_frame_rate_estimate();
  int stable_frames() const;
  bool classic_mode() const;
  std::string recognition_backend() const;

  bool capture_reusable(const json& config);
  json camera_format_json();

  std::function<double()> clock = now_seconds;
  // How start, preview start and restart open the three slots; a test that feeds the slots
  // itself puts its own step here.
  std::function<void(Runtime&, const json& config, const std::string& prefix)> open_cameras;
  std::unique_ptr<classic::Session> session;
  std::string fault_phase = "idle";
  bool in_engine_step = false;
  bool running = false;
  bool hand_confirmed = false;
  bool setup_only = false;
  bool startup_pending = false;
  bool quick_snapshot_taken = false;
  bool resetting = false;
  bool saved_calibration_editing = false;
  std::array<cv::Mat, 3> snapshot_images;
  std::array<json, 3> camera_calibrations;
  std::string calibration_folder;
  json prepared_start = json::object();
  double prepared_start_deadline = -1.0;
  int manual_camera = -1;
  json manual_edit_copy;
  json manual_pending_result;
  calibration::BoardDetector board_model;
  std::array<calibration::LensMaps, 3> lens_maps;
  int width = 0;
  int height = 0;
  int fps = 0;
  std::int32_t strict_quiet_frames = 0;
  std::int32_t relaxed_quiet_frames = 0;
  double spread = -1.0;
  std::array<double, 3> motion_fraction{-1.0, -1.0, -1.0};
  std::int32_t core_calls = 0;
  double core_ms = 0.0;
  double perf_since = 0.0;
  std::atomic<double> measured_fps{30.0};
  std::array<std::int32_t, 3> fps_last_number{-1, -1, -1};
  std::array<std::int32_t, 3> fps_low_count{};
  std::array<double, 3> fps_last_time{-1.0, -1.0, -1.0};
  std::array<double, 3> fps_estimate{30.0, 30.0, 30.0};
  double references_taken_at = -1e30;
  double reset_requested_at = -1.0;
  double motion_origin_time = -1.0;
  std::atomic<double> settle_s{0.2};
  std::array<std::int32_t, 3> frame_numbers{};
  std::array<std::int32_t, 3> previous_frame_numbers{};
  std::array<double, 3> capture_times{};
  std::array<double, 3> detection_scale{};
  std::array<double, 3> quick_snapshot_times{-1.0, -1.0, -1.0};
  std::array<cv::Mat, 3> reduced_frames;
  std::array<cv::Mat, 3> motion_masks;
  std::array<cv::Mat, 3> full_frames;  // the full pictures of the triplet, once a step needed them
  std::array<capture::TakenFrame, 3> taken_frames;  // the triplet the classic poll took last
  // The last stable triplet, handed to the session only before a command that needs it (while
  // the engine still measures noise on stable triplets, each one is handed in at once).
  std::array<capture::TakenFrame, 3> stable_triplet;
  bool stable_pending = false;
  bool full_frames_wanted = false;  // what the slots were last told
  bool quiet_skip_wanted = false;   // what the slots were last told
  std::int32_t skipped_steps = 0;   // recognition steps run on frames the readers had skipped
  // The cameras' clock of the last stepped triplet, and the longest time between two stepped
  // triplets since the board was last quiet: two darts may land in a gap that long unseen.
  double last_stepped_time = -1.0;
  double longest_step_gap = 0.0;
  static constexpr double kUnseenDartGap = 0.5;
  double last_trim_time = -1e30;    // when the allocator last gave free memory back
  double last_unstable_time = -1e30;  // the last step whose motion class was not STABLE
  std::int32_t stable_steps = 0;       // STABLE steps in a row since the classic start
  // The frames of the step that counted stable_steps last: frames taken since are not known still.
  std::array<std::int32_t, 3> stable_step_numbers{};
  // Steps of a still board before its pictures count as the board (the start's still board, new
  // empty-board references).
  static constexpr std::int32_t kStillSteps = 5;
  // The board as it last stood still since the start (half-size grey pictures), before a dart
  // thrown since could be in it: what check_darts reads. Empty until then. Moved: the board has
  // not stood still since these pictures.
  std::array<cv::Mat, 3> still_board;
  bool still_board_moved = false;
  bool dart_since_start = false;     // a dart decided or darts carried since the start
  bool takeout_since_start = false;  // a takeout decided since the start
  std::vector<cv::Point2d> carried_pending;  // darts to carry once the engine has started
  // The engine's next start is on the empty-board pictures the user has just confirmed (a prepared
  // start that kept the cameras running).
  bool confirmed_start = false;
  // While a quick calibration is open on a running board (after its snapshot, the engine not
  // stepping): the board each time it came to rest again after something moved in front of it
  // (a dart landing, a hand), in order. The prepared start hands them to the engine
  // (classic_settled), which decides the darts thrown meanwhile one by one, as thrown.
  struct SettledBoard {
    std::array<cv::Mat, 3> images;
    std::array<double, 3> times{};
  };
  std::vector<SettledBoard> settled_boards;
  // A board came to rest after the last one kept (kMaxSettledBoards): what was thrown since
  // cannot be decided.
  bool settled_left_out = false;
  struct SettleWatch {
    bool active = false;
    bool moved = false;
    std::int32_t quiet = 0;
    std::array<cv::Mat, 3> previous;  // the last preview triplet's motion pictures
  };
  SettleWatch settle_watch;
  static constexpr std::size_t kMaxSettledBoards = 12;
  static constexpr std::int32_t kSettleQuietFrames = 4;
  // Follows the set-up's preview triplets while settle_watch is active.
  void watch_settling();
  // The engine's decisions of the settled boards after a start on the confirmed board, queued in
  // start_results: the poll hands them out one at a time before the cameras' frames are stepped.
  void replay_settled(const std::vector<SettledBoard>& boards);
  std::deque<json> start_results;
  // The next of start_results, taken out; none when it is empty.
  std::optional<json> next_start_result();
  // The user's setting "auto_realign" of the start's configuration (on unless it says false).
  bool auto_realign() const;
  // Darts decided at the start and not yet taken out: the first quiet board after them is handed
  // in as a settled board too (their pull may have gone unseen).
  bool settled_check_due = false;
  // Until the first decision after a start meant for the confirmed pictures (at most
  // kStartWatch): that start had to take the board as it stood instead (the light or the view had
  // changed) while something came to rest in it during the set-up, or more boards came to rest
  // than were kept. Then the first decision says that a dart may be missing.
  struct StartWatch {
    bool active = false;
    double since = -1.0;
    const char* reason = "";
  };
  StartWatch start_watch;
  static constexpr double kStartWatch = 10.0;
  std::int32_t memory_returns = 0;    // times the allocator gave free memory back
  static constexpr double kTrimInterval = 10.0;
  std::array<bool, 3> camera_opened{};
  std::array<std::int32_t, 3> motion_pixels{};
  double last_detect_time = -1e30;
  FrameHistory frame_history;
  MotionState motion_state;
  JsonHistory motion_history;
  reports::RoundReportRecorder report_recorder{536870912, 150994944, 67108864};
  json config;
  json room_notes = json::object();  // what the engine did for a changed room this step
  json last_result = json::object();
  json queued_result = json::object();
  std::string reply_text;
  std::string empty_confirmation_folder;
  double empty_confirmation_requested_at = -1.0;
  bool classic_started = false;
  bool after_pending = false;
  double takeout_since = -1.0;
  double quiet_since = -1.0;
  std::string reset_trigger;
  double wait_since = -1.0;
  double last_step_time = -1.0;
  std::string wait_reason;
};

// Copies the frames of the last poll out of the slots; false when one has left them.
bool copy_current_frames(const Runtime& r, std::array<cv::Mat, 3>& out);

// Which darts, given by their board positions (mm, homography frame), the current pictures show
// against the empty-board pictures (full size; the current ones may be smaller: they are compared
// at their size), camera by camera through the calibration records ({"board_to_image",
// "camera_model"}, full-size pixels): {"status": "DARTS_IN_BOARD" | "BOARD_EMPTY" | "UNREADABLE",
// "darts": [{"board_xy_mm", "in_board": true | false | null, "shares"}], "cameras": [{"camera",
// "readable", "reason", "changed_elsewhere"}]}. A camera whose board changed elsewhere (light,
// a moved camera, something in front) is not read; the board needs two readable cameras.
json dart_presence(const std::array<cv::Mat, 3>& empty, const std::array<cv::Mat, 3>& current,
                   const std::array<json, 3>& records, const std::vector<cv::Point2d>& darts);

// Opens the three slots in parallel; a failure raises prefix + camera number + ": " + error.
void open_cameras_parallel(Runtime& runtime, const json& config, const std::string& prefix);

// Fails with INVALID_DETECTION_SCALE unless the value is finite and positive.
double check_detection_scale(double value);

// How a camera looks at the board, from its board-to-image matrix and the image size.
json camera_orientation_json(const cv::Matx33d& board_to_image, int width, int height);

// Proves with image features that two pictures show the same view (another resolution of the
// same camera, pose and lens); throws a RESAMPLE_* code otherwise.
json prove_same_view(const cv::Mat& old_image, const cv::Mat& new_image);

// A saved record carried over to the new image size once the view is proven the same.
json check_saved_calibration_seed(const json& old_record, const cv::Mat& old_image, const cv::Mat& new_image);

// A folder for new snapshot files: `folder` itself unless it already holds snapshot pictures,
// then the first free "<folder>-2", "<folder>-3", ... so a saved calibration is never
// overwritten in place.
std::string fresh_snapshot_folder(const std::string& folder);

}  // namespace orv::runtime
