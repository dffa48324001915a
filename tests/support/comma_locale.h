// A locale whose decimal separator is ',' (de_DE.UTF-8), for tests that must
// hold under any user's locale.
#pragma once

#include <optional>
#include <string>

namespace torvel::testing {

// The folder of locales to put in LOCPATH, with de_DE.UTF-8 generated there
// by localedef on first use (once per test process; empty when the system
// has it); the reason when the locale cannot be had, for a skip message.
[[nodiscard]] std::optional<std::string> comma_locale_unavailable();
[[nodiscard]] std::string comma_locale_path();

// Switches this process to de_DE.UTF-8 for its lifetime, back to "C" after.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale();
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
  // Empty when switched; otherwise why not.
  [[nodiscard]] const std::optional<std::string>& unavailable() const { return unavailable_; }

 private:
  std::optional<std::string> unavailable_;
};

}  // namespace torvel::testing
