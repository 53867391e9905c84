// The update installer's stand-in for tests: writes its argument list (without the program
// name) as a JSON array to the file named by ORV_STANDIN_INSTALLER_OUT, through a temporary file
// and a rename, so a reader sees all of it or nothing. Test packages are this program with
// padding appended.
#include "core/files.h"
#include "core/json.h"

#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("ORV_STANDIN_INSTALLER_OUT");
  if (out == nullptr || *out == '\0') return 2;
  orv::core::json::Json args = orv::core::json::Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return orv::core::write_file_atomic(out, orv::core::json::write_compact(args)).ok() ? 0 : 1;
}
