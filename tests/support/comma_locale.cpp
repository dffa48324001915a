#include "comma_locale.h"

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/linux/child_process.h"

namespace torvel::testing {

namespace {

constexpr const char* kLocale = "de_DE.UTF-8";

struct Generated {
  std::string folder;
  std::optional<std::string> unavailable;
  // The generated locale goes with the test process.
  ~Generated() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

const Generated& generated() {
  static Generated result;
  static std::once_flag once;
  std::call_once(once, [] {
    // The system's own locale serves when it is installed.
    if (std::setlocale(LC_ALL, kLocale) != nullptr) {
      std::setlocale(LC_ALL, "C");
      return;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("torvel-locales-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    result.folder = folder.string();
    ChildCommand command{"/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", (folder / kLocale).string()}};
    auto done = run_to_completion(command);
    if (!done || done->exit_code != 0) {
      result.unavailable = "de_DE.UTF-8 cannot be generated (install the locales package): " +
                           (done ? done->stderr_bytes : done.error());
    }
  });
  return result;
}

}  // namespace

std::optional<std::string> comma_locale_unavailable() { return generated().unavailable; }

std::string comma_locale_path() { return generated().folder; }

CommaDecimalLocale::CommaDecimalLocale() {
  unavailable_ = comma_locale_unavailable();
  if (unavailable_) return;
  if (!comma_locale_path().empty()) ::setenv("LOCPATH", comma_locale_path().c_str(), 1);
  if (std::setlocale(LC_ALL, kLocale) == nullptr) {
    unavailable_ = "de_DE.UTF-8 does not load";
    return;
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  if (std::string(probe) != "1,5") unavailable_ = "de_DE.UTF-8 does not write 1,5";
}

CommaDecimalLocale::~CommaDecimalLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace torvel::testing
