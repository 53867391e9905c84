// A deterministic mutation driver for fuzz targets, for builds without libFuzzer:
//   <target> [ITERATIONS] [SEED]
// Each input is a seed of the target (fuzz_driver.h) changed by a few random edits.
#include "fuzz_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {


std::string mutate(std::string text, std::mt19937& rng) {
  // An index below n, or 0 when n is 0. Callers pass size() + 1 where the position just past the
  // end is valid too.
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(6)) {
      case 0:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
        break;
      case 1:
        // The bound 24 is the number of characters in the literal and must change with it.
        text.insert(pick(text.size() + 1), 1, "{}[],:\"0123456789.-e tfn"[pick(24)]);
        break;
      case 2:
        if (!text.empty()) text.erase(pick(text.size()), 1 + pick(8));
        break;
      case 3: {
        const std::string& other = fuzz_seeds()[pick(fuzz_seeds().size())];
        // Joins a prefix of the text to a suffix of a seed; either may be empty.
        text = text.substr(0, pick(text.size() + 1)) + other.substr(pick(other.size() + 1));
        break;
      }
      case 4: {
        static const char* kValues[] = {"-1", "1e308", "0", "null", "true", "\"\"", "[]", "{}",
                                        "8193", "2.5", "-0", "4294967297", "\"\\u0000\""};
        // The value goes in front of the old one, which stays: {"id":1} with -1 becomes
        // {"id":-11}. Without a colon after the random start, the round changes nothing.
        const std::size_t at = text.find(':', pick(text.size() + 1));
        if (at != std::string::npos) text.insert(at + 1, kValues[pick(13)]);
        break;
      }
      default:
        if (!text.empty()) {
          const std::size_t at = pick(text.size());
          // Repeats a run of up to 16 bytes in place: "abcd" with at 1 and length 2 becomes
          // "abcbcd".
          text.insert(at, text.substr(at, 1 + pick(16)));
        }
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 20000;
  // A fixed default seed, so that a run of the same build can be repeated.
  std::mt19937 rng(argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 12345u);
  for (const std::string& seed : fuzz_seeds()) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
  }
  for (long i = 0; i < iterations; ++i) {
    // mutate takes its text by value, so the seeds stay unchanged and edits don't build up across
    // iterations.
    const std::string input = mutate(fuzz_seeds()[rng() % fuzz_seeds().size()], rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  std::printf("%ld inputs, no crash\n", iterations + static_cast<long>(fuzz_seeds().size()));
  return 0;
}
