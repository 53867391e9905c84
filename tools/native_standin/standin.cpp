// The scripted stand-in library. Everything it does comes from standin.json in its own folder
// (read at the first call), and every call is appended to calls.jsonl in that folder, one JSON
// object per line: {"fn": export, "t_ns": monotonic time, ...arguments}. When the library is
// unloaded it appends {"fn":"unloaded"}.
//
// Script keys (all optional):
//   "abi": value reported compact | "abi_text": raw text | "abi_null": true
//   "create_null", "runtime_create_null": true makes the create export return null
//   "runtime": {command: [step, ...]}, "engine": {command: [step, ...]}
//       steps are used in order; once they are used up the default reply answers
//   "status": object merged into the runtime's default status reply
//   "enumerate" / "modes": value | "enumerate_text" / "modes_text": raw | "..._null": true
//   "i420": {"result", "width", "height"} (a delivered picture is grey, its brightness following
//       the frame number), "jpeg": {"result"} (a delivered picture of n bytes is FF D8, filler,
//       FF D9), "previews": {export: code},
//   "preview_byte": the byte a delivered preview is filled with (default 7)
// A step: {"reply": value | "raw": text | "null": true, "delay_ms": n, "gate": file name,
//          "times": n (default 1), "running": bool}. A gate holds the call until that file (or
//          "release-all") exists in the folder.
// Default runtime replies: start, restart, preview_start -> {"status":"CAPTURE_STARTED"} (running);
// stop -> {"status":"STOPPED"}; status -> {"running": flag, ...}; poll -> WAIT_NEW_FRAMES;
// media_frames -> three cameras at a frame number that counts the calls; others -> "OK".
#include "orvane_native.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Steps {
  json list = json::array();
  std::size_t index = 0;
  int used = 0;  // uses of the current step
};

struct State {
  std::mutex mutex;
  bool loaded = false;
  fs::path folder;
  json script = json::object();
  std::map<std::string, Steps> runtime_steps;
  std::map<std::string, Steps> engine_steps;
  bool running = false;
  long media_calls = 0;
  std::string reply;  // the latest reply text (the library keeps it until the next call)
  std::string abi;
  std::string enumerate;
  std::string modes;
};

// Built in place and destroyed by the unload hook, the last code of the library that runs.
alignas(State) unsigned char state_storage[sizeof(State)];
State& state() {
  static State* s = new (state_storage) State();
  return *s;
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

fs::path own_folder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&orv_abi_info), &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::path(info.dli_fname).parent_path();
}

void log_call(State& s, json entry) {
  entry["t_ns"] = now_ns();
  std::ofstream out(s.folder / "calls.jsonl", std::ios::app);
  out << entry.dump() << '\n';
}

// Loads the script once; the caller holds the mutex.
State& ready() {
  State& s = state();
  if (s.loaded) return s;
  s.loaded = true;
  s.folder = own_folder();
  std::ifstream in(s.folder / "standin.json");
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    s.script = json::parse(text.str(), nullptr, false);
    if (!s.script.is_object()) s.script = json::object();
  }
  for (const char* side : {"runtime", "engine"}) {
    auto& steps = std::string(side) == "runtime" ? s.runtime_steps : s.engine_steps;
    if (s.script.contains(side) && s.script[side].is_object()) {
      for (auto& [command, list] : s.script[side].items()) steps[command].list = list;
    }
  }
  return s;
}

// The next scripted step of `command`, or null when none is left.
json next_step(std::map<std::string, Steps>& all, const std::string& command) {
  auto found = all.find(command);
  if (found == all.end()) return nullptr;
  Steps& steps = found->second;
  if (!steps.list.is_array() || steps.index >= steps.list.size()) return nullptr;
  json step = steps.list[steps.index];
  const int times = step.value("times", 1);
  if (times >= 0 && ++steps.used >= times) {
    ++steps.index;
    steps.used = 0;
  }
  return step;
}

bool released(const State& s, const std::string& gate) {
  return fs::exists(s.folder / gate) || fs::exists(s.folder / "release-all");
}

// Waits out a step's gate and delay without holding the mutex.
void wait_step(std::unique_lock<std::mutex>& lock, State& s, const json& step) {
  if (!step.is_object()) return;
  const std::string gate = step.value("gate", "");
  const int delay = step.value("delay_ms", 0);
  if (gate.empty() && delay <= 0) return;
  lock.unlock();
  while (!gate.empty() && !released(s, gate)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  lock.lock();
}

// The step's answer: its text, or null for a null reply.
const char* step_answer(State& s, const json& step) {
  if (step.value("null", false)) return nullptr;
  if (step.contains("raw")) {
    s.reply = step["raw"].get<std::string>();
  } else {
    s.reply = step.value("reply", json::object()).dump();
  }
  return s.reply.c_str();
}

json default_runtime_reply(State& s, const std::string& command) {
  if (command == "start" || command == "restart" || command == "preview_start") {
    s.running = true;
    return {{"status", "CAPTURE_STARTED"}};
  }
  if (command == "stop") {
    s.running = false;
    return {{"status", "STOPPED"}};
  }
  if (command == "status") {
    json reply = {{"running", s.running}};
    if (s.script.contains("status") && s.script["status"].is_object()) reply.update(s.script["status"]);
    return reply;
  }
  if (command == "poll") return {{"status", "WAIT_NEW_FRAMES"}};
  if (command == "media_frames") {
    ++s.media_calls;
    json cameras = json::array();
    for (int c = 0; c < 3; ++c) cameras.push_back({{"number", s.media_calls}, {"timestamp", s.media_calls / 30.0}});
    return cameras;
  }
  return {{"status", "OK"}, {"command", command}};
}

const char* answer(std::map<std::string, Steps> State::*side, const char* request, bool runtime,
                   json log_entry) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  ready();
  const json parsed = json::parse(request != nullptr ? request : "", nullptr, false);
  const std::string command =
      parsed.is_object() && parsed.contains("command") && parsed["command"].is_string()
          ? parsed["command"].get<std::string>()
          : std::string();
  log_entry["command"] = command;
  log_entry["request"] = parsed;
  if (!runtime && parsed.is_object() && parsed.contains("images") && parsed["images"].is_array()) {
    json sums = json::array();
    for (const json& image : parsed["images"]) {
      const auto* pixels = reinterpret_cast<const unsigned char*>(image.value("pointer", std::uintptr_t{0}));
      const std::size_t length = image.value("length", std::size_t{0});
      unsigned long long sum = 0;
      for (std::size_t i = 0; pixels != nullptr && i < length; ++i) sum += pixels[i];
      sums.push_back(sum);
    }
    log_entry["image_sums"] = sums;
  }
  log_call(s, log_entry);
  const json step = next_step(s.*side, command);
  if (step.is_object()) {
    wait_step(lock, s, step);
    if (step.contains("running")) s.running = step["running"].get<bool>();
    log_call(s, {{"fn", "answered"}, {"command", command}});
    return step_answer(s, step);
  }
  s.reply = (runtime ? default_runtime_reply(s, command) : json{{"status", "OK"}, {"command", command}}).dump();
  log_call(s, {{"fn", "answered"}, {"command", command}});
  return s.reply.c_str();
}

// A JSON text of the script for `key`: "<key>" as a value, "<key>_text" raw, "<key>_null".
const char* scripted_text(std::string& slot, const char* key, const json& fallback) {
  State& s = state();
  const std::string name(key);
  if (s.script.value(name + "_null", false)) return nullptr;
  if (s.script.contains(name + "_text")) {
    slot = s.script[name + "_text"].get<std::string>();
  } else {
    slot = s.script.contains(name) ? s.script[name].dump() : fallback.dump();
  }
  return slot.c_str();
}

int preview_code(const char* name, int camera, std::size_t length, void* dst) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", name}, {"camera", camera}, {"length", length}});
  int code = 1;
  if (s.script.contains("previews") && s.script["previews"].contains(name)) code = s.script["previews"][name].get<int>();
  if (code == 1) std::memset(dst, s.script.value("preview_byte", 7), length);
  return code;
}

json matrix(const double* values, int count) {
  if (values == nullptr) return nullptr;
  json out = json::array();
  for (int i = 0; i < count; ++i) out.push_back(values[i]);
  return out;
}

__attribute__((destructor)) void on_unload() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.folder.empty()) log_call(s, {{"fn", "unloaded"}});
  }
  s.~State();
}

}  // namespace

extern "C" {

ORV_API const char* orv_abi_info(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_abi_info"}});
  const json report = {{"abi", 1}, {"opencv", ORV_STANDIN_OPENCV}, {"image_format", "BGR8"},
                       {"recognition", "CLASSIC_054156_STRICT"}, {"capture", "OPENCV_DIRECTSHOW"},
                       {"recognition_paths", 1}};
  return scripted_text(s.abi, "abi", report);
}

ORV_API orv_session* orv_create(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_create"}});
  if (s.script.value("create_null", false)) return nullptr;
  return reinterpret_cast<orv_session*>(new int(1));
}

ORV_API const char* orv_call(orv_session* session, const char* json_text) {
  if (session == nullptr) return "{\"error\":\"INVALID_SESSION\"}";
  return answer(&State::engine_steps, json_text, false, {{"fn", "orv_call"}});
}

ORV_API orv_runtime* orv_runtime_create(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_runtime_create"}});
  if (s.script.value("runtime_create_null", false)) return nullptr;
  return reinterpret_cast<orv_runtime*>(new int(2));
}

ORV_API const char* orv_runtime_call(orv_runtime* runtime, const char* json_text) {
  if (runtime == nullptr) return "{\"error\":\"INVALID_RUNTIME\"}";
  return answer(&State::runtime_steps, json_text, true, {{"fn", "orv_runtime_call"}});
}

#if !defined(ORV_STANDIN_WITHOUT_DESTROY)
ORV_API void orv_destroy(orv_session* session) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  log_call(s, {{"fn", "orv_destroy"}});
  delete reinterpret_cast<int*>(session);
}

ORV_API void orv_runtime_destroy(orv_runtime* runtime) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  log_call(s, {{"fn", "orv_runtime_destroy"}});
  delete reinterpret_cast<int*>(runtime);
}
#endif

ORV_API int orv_runtime_preview(orv_runtime*, int camera, void* dst, size_t len) {
  return preview_code("orv_runtime_preview", camera, len, dst);
}
ORV_API int orv_runtime_full_preview(orv_runtime*, int camera, void* dst, size_t len) {
  return preview_code("orv_runtime_full_preview", camera, len, dst);
}
ORV_API int orv_runtime_scaled_preview(orv_runtime*, int camera, int, int, void* dst, size_t len) {
  return preview_code("orv_runtime_scaled_preview", camera, len, dst);
}
ORV_API int orv_runtime_board_preview(orv_runtime*, int camera, int, void* dst, size_t len) {
  return preview_code("orv_runtime_board_preview", camera, len, dst);
}

ORV_API const char* orv_capture_enumerate(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_capture_enumerate"}});
  return scripted_text(s.enumerate, "enumerate",
                       {{"status", "OK"}, {"devices", json::array()}, {"source", "NATIVE_DIRECTSHOW"}});
}

ORV_API const char* orv_capture_modes(int device_index) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_capture_modes"}, {"device", device_index}});
  return scripted_text(s.modes, "modes", {{"status", "OK"}, {"modes", json::array()}});
}

ORV_API int orv_capture_i420_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image, const double* K,
                                  const double* dist, double extent_radius_mm, unsigned output_size,
                                  int* out_width, int* out_height, void* dst, size_t dst_len) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_capture_i420_lens"}, {"camera", camera}, {"frame", frame_number},
               {"width", width}, {"height", height}, {"time", capture_time},
               {"board_to_image", matrix(board_to_image, 9)}, {"K", matrix(K, 9)},
               {"dist", matrix(dist, 5)}, {"radius", extent_radius_mm}, {"output", output_size},
               {"length", dst_len}});
  const json script = s.script.value("i420", json::object());
  *out_width = script.value("width", 320);
  *out_height = script.value("height", 320);
  const int result = script.value("result", 320 * 320 * 3 / 2);
  // A delivered picture is grey with a brightness that follows the frame number, so that
  // consecutive frames differ.
  const long area = static_cast<long>(*out_width) * *out_height;
  if (dst != nullptr && result > 0 && area > 0 && result == area + area / 2 && static_cast<size_t>(result) <= dst_len) {
    auto* bytes = static_cast<unsigned char*>(dst);
    std::memset(bytes, 16 + (frame_number * 37) % 220, static_cast<size_t>(area));
    std::memset(bytes + area, 128, static_cast<size_t>(area / 2));
  }
  return result;
}

ORV_API int orv_capture_jpeg_lens(unsigned camera, int frame_number, int width, int height,
                                  double capture_time, const double* board_to_image, const double* K,
                                  const double* dist, double extent_radius_mm, void* dst, size_t dst_len) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ready();
  log_call(s, {{"fn", "orv_capture_jpeg_lens"}, {"camera", camera}, {"frame", frame_number},
               {"width", width}, {"height", height}, {"time", capture_time},
               {"board_to_image", matrix(board_to_image, 9)}, {"K", matrix(K, 9)},
               {"dist", matrix(dist, 5)}, {"radius", extent_radius_mm}, {"length", dst_len}});
  const int result = s.script.value("jpeg", json::object()).value("result", 1000);
  // A delivered picture starts with a JPEG's start-of-image marker and ends with its end marker.
  if (result >= 4 && dst != nullptr && static_cast<size_t>(result) <= dst_len) {
    auto* bytes = static_cast<unsigned char*>(dst);
    std::memset(bytes, 0x5A, static_cast<size_t>(result));
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[result - 2] = 0xFF;
    bytes[result - 1] = 0xD9;
  }
  return result;
}

}  // extern "C"
