// Independent readers of the analysis archive for the tests: Info-ZIP's `unzip -t` and Python's
// zipfile module, run as child processes.
#pragma once

#include "core/json.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <string>

namespace orv::testing {

struct ReaderRun {
  int status = -1;
  std::string out;
};

inline ReaderRun run_reader(const std::vector<std::string>& args) {
  TempFolder logs("orv-zip-reader");
  ChildProcess child(args, {}, logs.path());
  ReaderRun run;
  const std::optional<int> status = child.wait_for(std::chrono::seconds(60));
  run.status = status.value_or(-1);
  run.out = child.out() + child.err();
  return run;
}

// `unzip -t`: every entry's CRC checked.
inline ReaderRun unzip_test(const std::filesystem::path& archive) {
  return run_reader({"/usr/bin/unzip", "-t", archive.string()});
}

// Python's zipfile: testzip() (every CRC checked) and the entries in directory order, as
// [{name, date_time, compress_type, CRC, file_size, flag_bits}]; null when Python failed.
inline core::json::Json python_entries(const std::filesystem::path& archive) {
  const std::string script =
      "import json, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    assert z.testzip() is None\n"
      "    print(json.dumps([{'name': i.filename, 'date_time': list(i.date_time), 'compress_type': i.compress_type,\n"
      "                       'CRC': i.CRC, 'file_size': i.file_size, 'flag_bits': i.flag_bits,\n"
      "                       'data': z.read(i).decode('latin-1')} for i in z.infolist()]))\n";
  const ReaderRun run = run_reader({"/usr/bin/python3", "-c", script, archive.string()});
  if (run.status != 0) return nullptr;
  auto parsed = core::json::parse(run.out, 8);
  return parsed.ok() ? *parsed : core::json::Json(nullptr);
}

}  // namespace orv::testing
