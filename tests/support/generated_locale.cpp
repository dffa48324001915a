/*
 * Finds or builds a locale for each name and caches the outcome for the rest of the test process;
 * ScopedLocale then switches LC_ALL to it. Lookups and builds run under one mutex held in a
 * function-local static. Any folder localedef wrote into is removed when that static is destroyed
 * at process exit.
 */
#include "generated_locale.h"

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/core/child_process.h"

namespace torvel::testing {

namespace {

// The generated locales go with the test process.
struct Generated {
  std::mutex mutex;
  std::map<std::string, LocaleSource> sources;
  std::filesystem::path folder;
  ~Generated() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

Generated& generated() {
  static Generated result;
  return result;
}

LocaleSource make_source(Generated& all, const std::string& name) {
  // The system's own locale serves when it is installed.
  if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
    // The probe leaves LC_ALL at "C", whatever it was before. An empty folder tells callers to use
    // the system's own locale.
    std::setlocale(LC_ALL, "C");
    return {};
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return {.folder = {}, .unavailable = name + " names no character map"};
  if (all.folder.empty()) {
    all.folder = std::filesystem::temp_directory_path() / ("torvel-locales-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::create_directories(all.folder, ignored);
  }
  LocaleSource source{.folder = all.folder.string(), .unavailable = std::nullopt};
  // For "tr_TR.UTF-8" this runs localedef -i tr_TR -f UTF-8 <folder>/tr_TR.UTF-8, which a later
  // LOCPATH=<folder> lets setlocale find.
  ChildCommand command{"/usr/bin/localedef",
                       {"-i", name.substr(0, dot), "-f", name.substr(dot + 1), (all.folder / name).string()}};
  auto done = run_to_completion(command);
  if (!done || done->exit_code != 0) {
    source.unavailable =
        name + " cannot be generated (install the locales package): " + (done ? done->stderr_bytes : done.error());
  }
  return source;
}

}  // namespace

const LocaleSource& locale_source(const std::string& name) {
  Generated& all = generated();
  const std::lock_guard lock(all.mutex);
  auto found = all.sources.find(name);
  // A failure is cached just like a success, so localedef runs at most once per name. The returned
  // reference stays valid because std::map never moves its elements on insert.
  if (found == all.sources.end()) found = all.sources.emplace(name, make_source(all, name)).first;
  return found->second;
}

ScopedLocale::ScopedLocale(const std::string& name) {
  const LocaleSource& source = locale_source(name);
  unavailable_ = source.unavailable;
  if (unavailable_) return;
  if (!source.folder.empty()) ::setenv("LOCPATH", source.folder.c_str(), 1);
  if (std::setlocale(LC_ALL, name.c_str()) == nullptr) unavailable_ = name + " does not load";
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace torvel::testing
