#include "calibration/board_model_file.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace orv::calibration {

std::string board_model_path() {
  // An address inside this library names its file (the executable when linked statically).
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&board_model_path), &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    throw std::runtime_error("MODEL_DIRECTORY_UNAVAILABLE");
  }
  std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
  if (folder.empty()) folder = ".";
  return (folder / "models" / "orv_board.orvm").string();
}

}  // namespace orv::calibration
