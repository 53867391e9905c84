// One recognition step: the camera start-up check, then the engine's motion state machine and,
// when it emits, the event decision.
#include <algorithm>
#include <malloc.h>
#include <optional>
#include <utility>

#include "capture/camera_slot.h"
#include "capture/health.h"
#include "classic/session_router.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

json int_array(const std::array<std::int32_t, 3>& values) { return {values[0], values[1], values[2]}; }
json double_array(const std::array<double, 3>& values) { return {values[0], values[1], values[2]}; }

bool flag(const json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// True when the step after this motion step (the engine's motion reply) may bring an event
// decision: not during a wait the step did not start.
bool decision_may_follow(const json& motion, int stable_needed) {
  const json state = motion.is_object() ? motion.value("motion_state", json(nullptr)) : json(nullptr);
  if (!state.is_object()) return true;
  const auto number = [](const json& object, const char* key) {
    const json value = object.is_object() ? object.value(key, json(0)) : json(0);
    return value.is_number() ? value.get<double>() : 0.0;
  };
  if (number(state, "wait_frames") > 0 && !flag(motion, "emit")) return false;
  return number(state.value("frameCounts", json::object()), "stable") >= stable_needed - 1 ||
         flag(state.value("frameFlags", json::object()), "hand");
}

}  // namespace

bool Runtime::need_full_pictures(StepPictures& pictures) {
  if (!pictures.full.empty()) return true;
  if (!complete_full_frames()) return false;
  pictures.full.assign(full_frames.begin(), full_frames.end());
  return true;
}

std::optional<json> Runtime::prepare_engine(StepPictures& pictures) {
  if (!classic_started) {
    json cameras = json::array();
    bool ready = true;
    for (int c = 0; c < 3; ++c) {
      const json health = capture::health_document(c);
      const bool camera_ready = health.value("classic_startup_ready", false);
      ready = ready && camera_ready;
      cameras.push_back({{"camera", c + 1},
                         {"black_reads", health.value("classic_black_reads", 0)},
                         {"histogram_reads", health.value("classic_histogram_reads", 0)},
                         {"correlation", health.value("classic_histogram_correlation", -1.0)},
                         {"ready", camera_ready}});
    }
    if (!ready) {
      return json{{"status", "STARTING"}, {"reason", "LEGACY_CAMERA_BLACK_AND_HISTOGRAM_WAIT"}, {"cameras", cameras}};
    }
    if (!need_full_pictures(pictures)) return json{{"status", "FRAME_EVICTED"}};
    json start = {{"fps", fps},
                  {"camera_models", config.value("camera_models", json(nullptr))},
                  {"lens_pipeline", config.value("lens_pipeline", json("RAW"))}};
    if (confirmed_start) start["reference_source"] = "CONFIRMED_EMPTY_BOARD";
    start["auto_realign"] = auto_realign();
    last_result = call_classic("classic_start", pictures.full, start, &pictures.reduced);
    // The confirmed board carried into the room of the start: said with the first step.
    if (const json& room = last_result.value("room", json::object()); room.is_object() && !room.empty()) {
      room_notes = room;
      room_notes["room_cameras"] = room.value("cameras", json::array());
      room_notes.erase("cameras");
    }
    const std::vector<SettledBoard> settled = std::exchange(settled_boards, {});
    const bool board_changed = flag(last_result, "confirmed_board_changed");
    const double since = pictures.times.at(0).get<double>();
    if (confirmed_start && board_changed && !settled.empty()) {
      // The board was taken as it stood: what came to rest in it meanwhile is part of it.
      arm_start_watch("BOARD_CHANGED_AT_START", since);
    }
    const bool on_confirmed = confirmed_start && !board_changed;
    confirmed_start = false;
    classic_started = true;
    startup_pending = false;
    if (on_confirmed) replay_settled(settled);
    if (on_confirmed && std::exchange(settled_left_out, false)) {
      // More boards came to rest than were kept: the first decision after them asks for what is missing.
      arm_start_watch("SETTLED_BOARDS_LEFT_OUT", since);
    }
    // Darts of a visit that went on before the engine had started.
    if (!carried_pending.empty()) {
      const std::vector<cv::Point2d> carried = std::move(carried_pending);
      carried_pending.clear();
      carry_darts(carried);
    }
  }
  if (after_pending) {
    if (!need_full_pictures(pictures)) return json{{"status", "FRAME_EVICTED"}};
    call_classic("classic_after", pictures.full);
    after_pending = false;
  }
  return next_start_result();
}

std::optional<json> Runtime::next_start_result() {
  if (start_results.empty()) return std::nullopt;
  json first = std::move(start_results.front());
  start_results.pop_front();
  return first;
}

bool Runtime::auto_realign() const {
  const json realign = config.value("auto_realign", json(true));
  return realign.is_boolean() ? realign.get<bool>() : true;
}

void Runtime::replay_settled(const std::vector<SettledBoard>& boards) {
  bool darts_in = false;  // the last decision left darts in the board
  for (const SettledBoard& board : boards) {
    const json times = double_array(board.times);
    const json reply = call_classic("classic_settled", {board.images.begin(), board.images.end()},
                                    {{"times", times}, {"fps", fps}});
    const std::string status = reply.value("status", json("")).is_string() ? reply["status"].get<std::string>() : "";
    if (status != "DART_CANDIDATE" && status != "EMPTY_RESET") continue;
    last_result = reply;
    darts_in = status == "DART_CANDIDATE";
    if (status == "DART_CANDIDATE") {
      dart_since_start = true;
    } else {
      // The visit's darts were pulled while the set-up was open: its takeout, in the visit's round
      // as a hand's is, then the empty board.
      takeout_since_start = true;
      json taking = {{"status", "TAKEOUT_IN_PROGRESS"}, {"hand_confirmed", true},
                     {"entries", json::array()}, {"engine_flags", reply.value("engine_flags", json::object())},
                     {"round", reply.value("ended_round", json(nullptr))}};
      start_results.push_back({{"status", "DETECTION"},
                               {"result", taking},
                               {"hand_confirmed", true},
                               {"capture_times", times},
                               {"settled_board", true}});
    }
    report_recorder.record({{"status", "DETECTION"}, {"result", reply}, {"capture_times", times}},
                           {board.images.begin(), board.images.end()}, clock());
    // "settled_board": decided of a board at rest, one right after the other, not as seen now.
    start_results.push_back(
        {{"status", "DETECTION"}, {"result", reply}, {"capture_times", times}, {"settled_board", true}});
  }
  // Each board decided stands before the next dart: not a quiet triplet from before the start.
  if (!start_results.empty()) stable_pending = false;
  settled_check_due = darts_in;
}

void Runtime::arm_start_watch(const char* reason, double since) {
  start_watch = {true, since, reason};
}

void Runtime::watch_start(double newest) {
  StartWatch& w = start_watch;
  if (w.active && newest - w.since > kStartWatch) w.active = false;
}

void Runtime::note_start_unsure(json& result) {
  if (!start_watch.active) return;
  start_watch.active = false;
  result["possible_missed_dart"] = true;
  result["missed_dart_reason"] = start_watch.reason;
}

json Runtime::note_motion_state(json& m, double oldest, double newest) {
  json state = m.is_object() && m.contains("motion_state") && m["motion_state"].is_object() ? m["motion_state"]
                                                                                           : json(nullptr);
  if (state.is_object()) {
    const json reason_value = state.value("wait_reason", json("NONE"));
    const std::string reason = reason_value.is_string() ? reason_value.get<std::string>() : "NONE";
    if (reason == "NONE") {
      wait_since = -1.0;
      wait_reason.clear();
    } else if (wait_since < 0.0 || reason != wait_reason) {
      wait_since = oldest;
      wait_reason = reason;
    }
    state["wait_timing"] = {{"elapsed_ms", wait_since < 0.0 ? 0.0 : (newest - wait_since) * 1000.0},
                            {"remaining_frames", state.value("wait_frames", json(0))},
                            {"configured_fps", fps},
                            {"measured_fps", measured_fps.load()},
                            {"parameter_basis", "CONFIGURED_FPS_LEGACY"}};
    m["motion_state"] = state;
    if (motion_origin_time < 0.0 && (flag(state, "isDart") || flag(state, "transient_pair"))) motion_origin_time = oldest;
    if (flag(state, "isHand")) motion_origin_time = -1.0;
  }
  json history_entry = state.is_object() ? state : json::object();
  history_entry["t"] = newest;
  motion_history.push(std::move(history_entry), newest);
  while (!motion_history.empty() && newest - motion_history.front_time() > 60.0) {
    motion_history.pop_front();
  }
  return state;
}

void Runtime::note_step_gap(const std::string& cls, double newest) {
  if (cls == "STABLE") {
    longest_step_gap = 0.0;
  } else if (last_stepped_time >= 0.0) {
    longest_step_gap = std::max(longest_step_gap, newest - last_stepped_time);
  }
  last_stepped_time = newest;
}

void Runtime::keep_stable_triplet() {
  stable_triplet = taken_frames;
  for (std::size_t c = 0; c < 3; ++c) {
    if (stable_triplet[c].image.empty()) stable_triplet[c].image = full_frames[c];
  }
  stable_pending = true;
}

bool Runtime::quiet_step(StepPictures& pictures, double now) {
  // The frames of an event are freed by other threads than the ones that allocated them, so
  // the allocator keeps their memory in many arenas: handed back to the system while the board
  // is quiet, at most every 10 s, until once 10 s after the board last moved (what an event
  // leaves behind is freed by then). Where pictures do not come from the picture pool, the
  // decisions' own memory is touched again right away, so that the next dart does not pay for
  // it; a board that stays quiet has nothing more to give.
  if (now - last_trim_time >= kTrimInterval && last_trim_time < last_unstable_time + kTrimInterval) {
    last_trim_time = now;
    ++memory_returns;
    malloc_trim(0);
    classic::refresh_decision_memory(*session);
  }
  for (int c = 0; c < 3; ++c) capture::pin_frame(c, frame_numbers[static_cast<std::size_t>(c)]);
  if (classic::samples_stable_triplets(*session)) {
    // The engine measures its noise on this triplet: handed in now.
    stable_pending = false;
    if (!need_full_pictures(pictures)) return false;
    call_classic("classic_stable", pictures.full);
  } else {
    // Only the last stable triplet before an event counts: handed in when a step needs it.
    keep_stable_triplet();
  }
  return true;
}

json Runtime::hand_step(const json& m, const json& state, StepPictures& pictures, double now) {
  if (flag(state, "hand_without_darts")) {
    last_result = m;
    return m;
  }
  // The report keeps the hand's frames; without reports they are not decoded.
  if (report_recorder.recording() && !need_full_pictures(pictures)) return {{"status", "FRAME_EVICTED"}};
  hand_confirmed = true;
  last_result = m;
  last_result["status"] = "TAKEOUT_IN_PROGRESS";
  last_result["hand_confirmed"] = true;
  // A dart that the hand came right after may have landed in a gap that long unseen.
  if (longest_step_gap >= kUnseenDartGap) last_result["possible_missed_dart"] = true;
  note_start_unsure(last_result);
  longest_step_gap = 0.0;
  report_recorder.record({{"status", "HAND_OR_MOTION"}, {"result", last_result}, {"capture_times", pictures.times},
                          {"sequences", pictures.sequences}},
                         pictures.full, now);
  return {{"status", "DETECTION"}, {"result", last_result}, {"hand_confirmed", true}, {"capture_times", pictures.times},
          {"sequences", pictures.sequences}};
}

void Runtime::follow_room(StepPictures& pictures) {
  if (!need_full_pictures(pictures)) return;  // the next step asks again
  const json room = call_classic("classic_room", pictures.full, {{"auto_realign", auto_realign()}}, &pictures.reduced);
  if (room.value("status", json("")) != "ROOM_FOLLOWED") return;
  // The last quiet triplet shows the old room: the engine's own pictures of the new one stand
  // before the next dart until the board is quiet again.
  stable_pending = false;
  for (const char* key : {"light_adapted", "tone_tolerant", "camera_guard_warning", "reason", "displaced_cameras"}) {
    if (room.contains(key)) room_notes[key] = room[key];
  }
  if (room.contains("camera_realigned")) room_notes["camera_realigned"].update(room["camera_realigned"]);
  room_notes["room_cameras"] = room.value("cameras", json::array());
}

json Runtime::with_room_notes(json reply, const json& motion, const StepPictures& pictures) {
  json notes = std::exchange(room_notes, json::object());
  // A displaced camera is named in every detection until the board is calibrated anew.
  if (const json displaced = classic::displaced_cameras(*session); !displaced.empty()) {
    notes["displaced_cameras"] = displaced;
  }
  const bool detection = reply.value("status", json("")) == "DETECTION" && reply["result"].is_object();
  if (detection) {
    if (notes.empty()) return reply;
    reply["result"].update(notes);
    last_result = reply["result"];
    return reply;
  }
  if (notes.empty() || !notes.contains("room_cameras")) return reply;
  json result = {{"status", "BACKGROUND_REFRESH"},
                 {"reason", "ROOM_CHANGE_FOLLOWED"},
                 {"entries", motion.value("entries", json::array())},
                 {"round", motion.value("round", json(nullptr))},
                 {"engine_flags", motion.value("engine_flags", json::object())},
                 {"state", motion.value("state", json(nullptr))}};
  result.update(notes);
  last_result = result;
  report_recorder.record({{"status", "BACKGROUND_REFRESH"}, {"result", result}, {"capture_times", pictures.times},
                          {"sequences", pictures.sequences}},
                         pictures.full, clock());
  return {{"status", "DETECTION"}, {"result", result}, {"capture_times", pictures.times},
          {"sequences", pictures.sequences}};
}

json Runtime::decide_event(const std::string& cls, StepPictures& pictures, double now, double poll_start,
                           double oldest, double newest, double frame_interval) {
  if (cls == "DART" && motion_origin_time < 0.0) motion_origin_time = oldest;
  if (!need_full_pictures(pictures)) return {{"status", "FRAME_EVICTED"}};
  const json& times = pictures.times;
  const json& sequences = pictures.sequences;
  const double d0 = clock();
  fault_phase = "classic_detect";
  last_result = call_classic("classic_detect", pictures.full,
                             {{"times", times}, {"frame_interval", frame_interval}, {"fps", fps}, {"classic_event", cls}});
  const std::string status = last_result.value("status", json("")).is_string()
                                 ? last_result.value("status", json("")).get<std::string>()
                                 : std::string();
  if (cls == "DART" && status == "DART_CANDIDATE") {
    after_pending = true;
    // The steps before this dart came so far apart, or its own motion took so long to settle,
    // that another may have landed with it unseen.
    const bool late = motion_origin_time >= 0.0 && newest - motion_origin_time >= kUnseenDartGap;
    if (longest_step_gap >= kUnseenDartGap || late) last_result["possible_missed_dart"] = true;
    note_start_unsure(last_result);
    // The board with this dart, for the next one until the engine's wait gives a later triplet.
    keep_stable_triplet();
  }
  if (flag(last_result, "hand_confirmed")) hand_confirmed = true;
  if (status == "DART_CANDIDATE") dart_since_start = true;
  if (status == "EMPTY_RESET") {
    hand_confirmed = false;
    takeout_since_start = true;
  } else if (status == "RECOVERY_RESUMED" || status == "DART_REMOVED") {
    hand_confirmed = flag(last_result.value("engine_flags", json::object()), "takeout");
  }
  longest_step_gap = 0.0;
  const double d1 = clock();
  ++core_calls;
  core_ms += (d1 - d0) * 1000.0;
  last_detect_time = now;
  last_result["runtime_timing"] = {
      {"prepare_ms", (d0 - poll_start) * 1000.0},
      {"core_call_ms", (d1 - d0) * 1000.0},
      {"capture_to_result_ms", (d1 - oldest) * 1000.0},
      {"motion_to_result_ms", motion_origin_time < 0.0 ? json(nullptr) : json((d1 - motion_origin_time) * 1000.0)},
      {"motion_origin", "FIRST_HOST_RECEIVED_DART_MOTION_FRAME"},
      {"configured_fps", fps},
      {"measured_fps", measured_fps.load()},
      {"frame_sequences", sequences}};
  report_recorder.record({{"status", "DETECTION"},
                          {"result", last_result},
                          {"capture_times", times},
                          {"sequences", sequences},
                          {"recognition_backend", "classic_054156"},
                          {"frame_rate", measured_fps.load()},
                          {"frame_interval", frame_interval}},
                         pictures.full, now);
  motion_origin_time = -1.0;
  return {{"status", "DETECTION"},
          {"result", last_result},
          {"capture_times", times},
          {"sequences", sequences},
          {"timestamp_source", "host_receive_monotonic"},
          {"frame_age_ms", (now - oldest) * 1000.0}};
}

json Runtime::recognition_step(double now, double poll_start, double oldest, double newest) {
  fault_phase = "classic_startup";
  for (const cv::Mat& frame : reduced_frames) {
    if (frame.empty()) return {{"status", "FRAME_EVICTED"}};
  }
  // The full pictures are decoded only for the steps that need them.
  StepPictures pictures;
  pictures.reduced.assign(reduced_frames.begin(), reduced_frames.end());
  pictures.times = double_array(capture_times);
  pictures.sequences = int_array(frame_numbers);
  if (std::optional<json> reply = prepare_engine(pictures)) return std::move(*reply);

  fault_phase = "classic_motion";
  const double frame_interval = 1.0 / std::max(measured_fps.load(), 1.0);
  json m = call_classic("classic_motion", pictures.reduced,
                        {{"times", pictures.times}, {"frame_interval", frame_interval}, {"fps", fps},
                         {"stable_frames", stable_frames()}});
  if (flag(m, "room_check")) follow_room(pictures);
  const json reply = recognition_step_after(m, pictures, now, poll_start, oldest, newest, frame_interval);
  return with_room_notes(reply, m, pictures);
}

json Runtime::recognition_step_after(json& m, StepPictures& pictures, double now, double poll_start, double oldest,
                                     double newest, double frame_interval) {
  // A quiet board ready for the next throw is watched on one frame of kQuietSkipRun + 1; the
  // frames between stay at hand for step_skipped_frames. Anything else ends the skipping at once,
  // so that the readers decode the next frames while the rest of this step runs.
  want_quiet_skip(m.value("class", json("")) == "STABLE" && m.value("status", json("")) == "READY" && !after_pending &&
                  !hand_confirmed);
  const json state = note_motion_state(m, oldest, newest);

  const json class_value = m.value("class", json("WAIT"));
  const std::string cls = class_value.is_string() ? class_value.get<std::string>() : "WAIT";
  note_step_gap(cls, newest);
  watch_start(newest);
  // While the engine waits after a dart its references follow every triplet: the last of them
  // is the next dart's before picture should a dart end the wait before a quiet triplet came.
  const bool dart_wait_step = cls == "NONE" && flag(state, "waiting_branch") &&
                              state.value("wait_reason", json("")) == "DART_WAIT";
  if (dart_wait_step) keep_stable_triplet();
  if (cls != "STABLE") last_unstable_time = now;
  stable_steps = cls == "STABLE" ? stable_steps + 1 : 0;
  stable_step_numbers = frame_numbers;
  keep_still_board();
  // A hand left the board with a change on it that was not there before the hand came (a dart
  // thrown as it left): the board before the hand stays the next dart's before picture.
  const bool change_left = state.value("hand_released", json("")) == "CHANGE_LEFT_ON_THE_BOARD";
  if (cls == "STABLE" && !change_left && !quiet_step(pictures, now)) return {{"status", "FRAME_EVICTED"}};
  if (cls == "STABLE" && settled_check_due) {
    // The darts decided at the start may have been pulled while their decisions went out, the hand
    // gone before the cameras' frames were stepped again: the first quiet board says so.
    settled_check_due = false;
    if (!need_full_pictures(pictures)) return {{"status", "FRAME_EVICTED"}};
    replay_settled({SettledBoard{{pictures.full[0], pictures.full[1], pictures.full[2]}, capture_times}});
    if (std::optional<json> first = next_start_result()) return std::move(*first);
  }
  if (cls != "STABLE" && cls != "NONE") settled_check_due = false;
  // The board moves: the last quiet triplet is the one before a possible event. The readers
  // decode the frames to come in full as they come when the next step may decide (the board has
  // been still for all but one of the stable frames a decision needs, or a hand is taking darts
  // out), and for the step after a dart's decision; other steps of a moving board and the
  // engine's waits need no full pictures (on a busy machine their decoding would take the time
  // the steps need).
  if (cls != "STABLE" && !dart_wait_step && stable_pending) hand_in_stable();
  want_full_frames((cls != "STABLE" && decision_may_follow(m, stable_frames())) || after_pending);
  if (cls == "HAND") return hand_step(m, state, pictures, now);
  if (!flag(m, "emit")) {
    if (cls == "STABLE" && hand_confirmed) {
      hand_confirmed = false;
      last_result = m;
      return {{"status", "DETECTION"}, {"result", last_result}, {"hand_confirmed", false},
              {"capture_times", pictures.times}, {"sequences", pictures.sequences}};
    }
    return m;
  }
  return decide_event(cls, pictures, now, poll_start, oldest, newest, frame_interval);
}

json Runtime::step_skipped_frames(double now, double poll_start, const std::array<std::int32_t, 3>& stepped,
                                  const std::array<capture::TakenFrame, 3>& previous, bool& done) {
  done = false;
  if (!classic_started || session == nullptr) return nullptr;
  bool behind = false;  // a camera's frame just before the taken one came after the last step
  for (std::size_t i = 0; i < 3; ++i) behind = behind || frame_numbers[i] - 1 > stepped[i];
  if (!behind) return nullptr;
  // While the board is quiet, only a change brings the skipped frames back. Once the skipping
  // has ended, frames the readers skipped before they heard of it are stepped whatever the
  // taken triplet shows: they came after the change.
  if (quiet_skip_wanted) {
    const std::vector<cv::Mat> latest(reduced_frames.begin(), reduced_frames.end());
    if (!classic::motion_change_seen(*session, latest)) return nullptr;
  }

  // Each camera's skipped frames since the last step, their motion images decoded on the camera
  // workers. found[i][b]: the frame b + 1 before the taken one.
  constexpr auto kRun = static_cast<std::size_t>(capture::kQuietSkipRun);
  std::array<std::array<capture::TakenFrame, kRun>, 3> found;
  std::array<std::array<bool, kRun>, 3> have{};
  const auto take = [&](int camera) {
    const auto i = static_cast<std::size_t>(camera);
    for (std::size_t b = 0; b < kRun; ++b) {
      const std::int32_t number = frame_numbers[i] - static_cast<std::int32_t>(b) - 1;
      have[i][b] = number > stepped[i] && capture::take_skipped(camera, number, &found[i][b]) == 1 &&
                   found[i][b].motion.size() == reduced_frames[i].size();
    }
  };
  each_camera(take);

  // The taken triplet is put aside while the skipped ones are stepped, oldest first.
  const std::array<capture::TakenFrame, 3> taken = taken_frames;
  const std::array<cv::Mat, 3> reduced = reduced_frames, full = full_frames;
  const std::array<std::int32_t, 3> numbers = frame_numbers;
  const std::array<double, 3> times = capture_times;
  std::array<capture::TakenFrame, 3> last = previous;  // each camera's frame of the last step
  for (std::size_t back = kRun; back >= 1; --back) {
    std::array<capture::TakenFrame, 3> skipped;
    bool any = false;
    for (std::size_t i = 0; i < 3; ++i) {
      any = any || have[i][back - 1];
      // Without a skipped frame there, the camera's frame of the last step.
      skipped[i] = have[i][back - 1] ? found[i][back - 1] : last[i];
    }
    if (!any) continue;
    bool complete = true;
    for (const capture::TakenFrame& frame : skipped) complete = complete && !frame.motion.empty();
    if (!complete) return nullptr;

    for (std::size_t i = 0; i < 3; ++i) {
      reduced_frames[i] = skipped[i].motion;
      full_frames[i] = skipped[i].image;
      frame_numbers[i] = skipped[i].number;
      capture_times[i] = skipped[i].time_seconds;
    }
    taken_frames = skipped;
    ++skipped_steps;
    const double oldest = *std::min_element(capture_times.begin(), capture_times.end());
    const double newest = *std::max_element(capture_times.begin(), capture_times.end());
    json reply = recognition_step(now, poll_start, oldest, newest);
    const json status = reply.value("status", json(""));
    const std::string text = status.is_string() ? status.get<std::string>() : std::string();
    if (text != "READY" && text != "SETTLING" && text != "WAIT_NEW_FRAMES") {
      previous_frame_numbers = frame_numbers;  // the rest comes again with the next poll
      done = true;
      return reply;
    }
    last = skipped;
    taken_frames = taken;
    reduced_frames = reduced;
    full_frames = full;
    frame_numbers = numbers;
    capture_times = times;
  }
  return nullptr;
}

}  // namespace orv::runtime
