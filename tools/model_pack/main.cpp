// model_pack: enciphers an ONNX keypoint network into a board model file.
//
//   model_pack --in MODEL.onnx --out orv_board.orvm (--key-file FILE | --build-key)
//
// --key-file takes the 37-byte key string from a file; --build-key uses the key this build of
// the library was configured with (ORV_MODEL_KEY). The file is written beside its target first
// and renamed over it.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "model_pack.h"

namespace {

int usage() {
  std::fputs("usage: model_pack --in MODEL.onnx --out FILE (--key-file FILE | --build-key)\n",
             stderr);
  return 2;
}

int fail(const std::string& text) {
  fmt::print(stderr, "model_pack: {}\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out, key_file;
  bool build_key = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--in" && i + 1 < argc) {
      in = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--key-file" && i + 1 < argc) {
      key_file = argv[++i];
    } else if (a == "--build-key") {
      build_key = true;
    } else {
      return usage();
    }
  }
  if (in.empty() || out.empty() || build_key == !key_file.empty()) return usage();

  std::ifstream source(in, std::ios::binary);
  if (!source) return fail("cannot open " + in);
  const std::vector<std::uint8_t> onnx((std::istreambuf_iterator<char>(source)),
                                       std::istreambuf_iterator<char>());
  try {
    orv::calibration::ModelKeyText key;
    if (build_key) {
      orv::calibration::model_key_text(key);
    } else if (const std::string error = orv::model_pack::read_key_file(key_file, key);
               !error.empty()) {
      return fail(error);
    }
    const std::vector<std::uint8_t> file =
        orv::model_pack::seal_board_model(onnx, key, orv::model_pack::fresh_nonce());
    key.wipe();
    const std::filesystem::path target(out);
    const std::filesystem::path temp = target.parent_path() / ("." + target.filename().string() + ".partial");
    {
      std::ofstream sink(temp, std::ios::binary | std::ios::trunc);
      sink.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      sink.flush();
      if (!sink) return fail("cannot write " + temp.string());
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) return fail("cannot rename to " + out + ": " + ec.message());
    fmt::print("{}: {} bytes of ONNX packed into {} bytes\n", out, onnx.size(), file.size());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
