// Locales for tests that must hold under a user's locale: the system's own
// when it is installed, else made by localedef into a folder of the test
// process (for LOCPATH), once per process and locale.
#pragma once

#include <optional>
#include <string>

namespace torvel::testing {

struct LocaleSource {
  std::string folder;                      // for LOCPATH; empty: the system's own
  std::optional<std::string> unavailable;  // why it cannot be had, for a skip message
};

// `name` is a locale such as "tr_TR.UTF-8": localedef's input "tr_TR" with
// the character map "UTF-8".
[[nodiscard]] const LocaleSource& locale_source(const std::string& name);

// Switches this process to the locale `name` (LC_ALL) for its lifetime, back
// to "C" after.
class ScopedLocale {
 public:
  explicit ScopedLocale(const std::string& name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  // Empty when switched; otherwise why not.
  [[nodiscard]] const std::optional<std::string>& unavailable() const { return unavailable_; }

 private:
  std::optional<std::string> unavailable_;
};

}  // namespace torvel::testing
