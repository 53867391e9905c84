// A program that ends with its cameras still open, run by the capture boundary tests:
//   exit_with_open_cameras LIBRARY WIDTH HEIGHT HOW CLIP1 CLIP2 CLIP3
// HOW "camera": the three clips opened as cameras, the library pinned as the application pins
// it, main returns. "runtime": a runtime's preview runs the cameras (the runtime kept to the
// end), main returns. "unloaded": the cameras opened, the library closed, main returns; no
// camera thread may outlive the unloaded library.
// Exit status 0 once every camera delivered a frame; any sanitizer report changes it.
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void* runtime = nullptr;  // kept reachable to the end, as a program keeps its runtime

template <typename F>
F bind(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

bool camera_thread_left() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    found = found || name.rfind("orv-kamera", 0) == 0;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s LIBRARY WIDTH HEIGHT camera|runtime|unloaded CLIP1 CLIP2 CLIP3\n", argv[0]);
    return 2;
  }
  const std::string library = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const std::string how = argv[4];
  const std::vector<std::string> clips = {argv[5], argv[6], argv[7]};

  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 2;
  }
  using Open = int (*)(int, const char*, int, int, int, const char*, int);
  using Wait = int (*)(int, int, void*, std::size_t, int*, double*);
  using Create = void* (*)();
  using Call = const char* (*)(void*, const char*);
  const auto open = bind<Open>(handle, "orv_capture_open");
  const auto wait = bind<Wait>(handle, "orv_capture_wait");
  const auto create = bind<Create>(handle, "orv_runtime_create");
  const auto call = bind<Call>(handle, "orv_runtime_call");
  if (open == nullptr || wait == nullptr || create == nullptr || call == nullptr) return 2;

  if (how == "runtime") {
    runtime = create();
    std::string command = R"({"command":"preview_start","config":{"width":)" + std::to_string(width) +
                          R"(,"height":)" + std::to_string(height) + R"(,"fps":30,"devices":[")" + clips[0] +
                          R"(",")" + clips[1] + R"(",")" + clips[2] + R"("]}})";
    const std::string reply = call(runtime, command.c_str());
    if (reply.find("PREVIEW_STARTED") == std::string::npos) {
      std::fprintf(stderr, "preview_start: %s\n", reply.c_str());
      return 3;
    }
  } else {
    for (int camera = 0; camera < 3; ++camera) {
      const std::string device = std::to_string(camera) + "|" + clips[static_cast<std::size_t>(camera)];
      if (open(camera, device.c_str(), width, height, 30, "MJPG", 1400) != 0) {
        std::fprintf(stderr, "camera %d did not open\n", camera + 1);
        return 3;
      }
    }
  }
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int camera = 0; camera < 3; ++camera) {
    if (wait(camera, 60000, pixels.data(), pixels.size(), nullptr, nullptr) != 1) {
      std::fprintf(stderr, "camera %d delivered no frame\n", camera + 1);
      return 4;
    }
  }

  if (how == "unloaded") {
    ::dlclose(handle);
    // The C library keeps a library loaded while threads hold its thread-local objects; only
    // an unloaded library must have taken its threads with it.
    void* still = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (still != nullptr) {
      ::dlclose(still);
    } else if (camera_thread_left()) {
      std::fprintf(stderr, "a camera thread outlived the library\n");
      return 5;
    }
  } else {
    // As the application does: the library stays mapped for the rest of the process.
    void* again = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
    if (again == nullptr) return 2;
    ::dlclose(again);
  }
  return 0;
}
