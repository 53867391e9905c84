// GermanLocale: puts a German locale (decimal comma) in force for the whole process while it
// lives, built with localedef in a private folder so that tests do not depend on the locales
// the machine has installed. available() is false when localedef cannot build it.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orv::testing {

class GermanLocale {
 public:
  GermanLocale() {
    dir_ = std::filesystem::temp_directory_path() / ("orv-app-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return;
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    available_ = std::string(printed) == "1,5";
  }
  ~GermanLocale() {
    if (!saved_.empty()) std::setlocale(LC_ALL, saved_.c_str());
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(dir_);
  }
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

  bool available() const { return available_; }

 private:
  std::filesystem::path dir_;
  std::string saved_;
  bool available_ = false;
};

}  // namespace orv::testing
