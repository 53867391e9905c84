// testclips FOLDER [WIDTH HEIGHT FPS FRAMES]: writes cam1.avi..cam3.avi (MJPG board scenes).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testclips.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: testclips FOLDER [WIDTH HEIGHT FPS FRAMES]\n");
    return 2;
  }
  orv::testclips::ClipSpec spec;
  // The four settings count only together: "testclips out 640 480" has too few arguments and keeps
  // the ClipSpec defaults.
  if (argc >= 6) {
    spec.width = std::atoi(argv[2]);
    spec.height = std::atoi(argv[3]);
    spec.fps = std::atof(argv[4]);
    spec.frames = std::atoi(argv[5]);
  }
  for (int camera = 0; camera < 3; ++camera) {
    spec.camera = camera;
    const std::string path = std::string(argv[1]) + "/cam" + std::to_string(camera + 1) + ".avi";
    // atoi turns text without a number into 0, which write_clip refuses as a size. Clips written
    // earlier in the loop stay on disk.
    if (!orv::testclips::write_clip(path, spec)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
