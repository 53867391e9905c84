// A deterministic mutation driver for fuzz targets, for builds without libFuzzer:
//   session_call_fuzz [ITERATIONS] [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::vector<std::string> kSeeds = {
    R"({"command":"warm","images":[]})",
    R"({"command":"arm","images":[],"calibrations":[[[0.1,0,32],[0,0.1,24],[0,0,1]],[[0.1,0,32],[0,0.1,24],[0,0,1]],[[0.1,0,32],[0,0.1,24],[0,0,1]]]})",
    R"({"command":"classic_start","images":[],"fps":30,"lens_pipeline":"OPENCV_PINHOLE_V1","camera_models":[{"K":[60,0,32,0,60,24,0,0,1],"dist":[0,0,0,0,0]},null,{"K":[[60,0,32],[0,60,24],[0,0,1]],"dist":[0.1,0,0,0]}]})",
    R"({"command":"classic_motion","images":[],"times":[1.0,1.0,1.0],"fps":30,"stable_frames":3})",
    R"({"command":"classic_stable","images":[]})",
    R"({"command":"classic_after","images":[]})",
    R"({"command":"reset_reference","images":[],"user_requested":true,"times":[2,2,2],"frame_interval":0.033})",
    R"({"command":"confirm_empty","images":[],"empty_confirmed":true,"times":[3,3.01,3]})",
    R"({"command":"classic_inspect","images":[],"path":"/api/config/dynamic","fps":30})",
    R"({"command":"classic_inspect","images":[],"path":"/api/img/motion/board-mask","camera":1,"slot":0})",
    R"({"command":"classic_inspect","images":[],"path":"/api/state"})",
    R"({"command":"scope","images":[],"recognition_backend":"classic_054156"})",
    R"({"command":"warm","images":[{"width":2,"height":2,"length":12,"pointer":0}]})",
};

std::string mutate(std::string text, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(6)) {
      case 0:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
      case 1:
        text.insert(pick(text.size() + 1), 1, "{}[],:\"0123456789.-e tfn"[pick(24)]);
        break;
      case 2:
        if (!text.empty()) text.erase(pick(text.size()), 1 + pick(8));
        break;
      case 3: {
        const std::string& other = kSeeds[pick(kSeeds.size())];
        text = text.substr(0, pick(text.size() + 1)) + other.substr(pick(other.size() + 1));
        break;
      }
      case 4: {
        static const char* kValues[] = {"-1", "1e308", "0", "null", "true", "\"\"", "[]", "{}",
                                        "8193", "2.5", "-0", "4294967297", "\"\\u0000\""};
        const std::size_t at = text.find(':', pick(text.size() + 1));
        if (at != std::string::npos) text.insert(at + 1, kValues[pick(13)]);
        break;
      }
      default:
        if (!text.empty()) {
          const std::size_t at = pick(text.size());
          text.insert(at, text.substr(at, 1 + pick(16)));
        }
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 20000;
  std::mt19937 rng(argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 12345u);
  for (const std::string& seed : kSeeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  }
  for (long i = 0; i < iterations; ++i) {
    const std::string input = mutate(kSeeds[rng() % kSeeds.size()], rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  std::printf("%ld inputs, no crash\n", iterations + static_cast<long>(kSeeds.size()));
  return 0;
}
