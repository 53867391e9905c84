// StandinLibrary: a private copy of the scripted stand-in library (tools/native_standin) in a
// fresh folder, named liborvane_native.so, with its script beside it. Each copy loads as a
// library of its own, so tests can check what stays loaded. The folder's calls.jsonl tells
// which exports were called; release() opens a gate of the script. The destructor opens every
// gate (a test that fails mid-way leaves no call hanging) and removes the folder.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::testing {

class StandinLibrary {
 public:
  explicit StandinLibrary(const nlohmann::json& script, bool partial = false) {
    static std::atomic<int> counter{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("orv-standin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(partial ? ORV_STANDIN_PARTIAL_LIBRARY : ORV_STANDIN_LIBRARY, path());
    std::ofstream(folder_ / "standin.json") << script.dump();
  }
  ~StandinLibrary() {
    release("release-all");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  StandinLibrary(const StandinLibrary&) = delete;
  StandinLibrary& operator=(const StandinLibrary&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path path() const { return folder_ / "liborvane_native.so"; }

  void release(const std::string& gate) const { std::ofstream(folder_ / gate) << "go"; }

  // Every logged call, oldest first.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded()) out.push_back(std::move(entry));
    }
    return out;
  }
  // The calls of one export, and of one runtime or engine command when `command` is given.
  std::vector<nlohmann::json> calls_of(const std::string& fn, const std::string& command = "") const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& entry : calls()) {
      if (entry.value("fn", "") == fn && (command.empty() || entry.value("command", "") == command)) {
        out.push_back(std::move(entry));
      }
    }
    return out;
  }
  // The requests the runtime received for one command, oldest first.
  std::vector<nlohmann::json> runtime_requests(const std::string& command) const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& call : calls_of("orv_runtime_call", command)) out.push_back(std::move(call["request"]));
    return out;
  }
  // The export names in call order, e.g. to check what ran before what.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const nlohmann::json& entry : calls()) {
      std::string name = entry.value("fn", "");
      if (entry.contains("command")) name += ":" + entry.value("command", "");
      out.push_back(name);
    }
    return out;
  }

  // True while this copy is mapped in the process.
  bool mapped() const {
    void* handle = ::dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace orv::testing
