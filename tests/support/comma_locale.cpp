/*
 * Sets up and probes a de_DE.UTF-8 locale for tests. It relies on locale_source, which caches the
 * result, for whether the locale can be had and where LOCPATH must point.
 */
#include "comma_locale.h"

#include <stdlib.h>

#include <clocale>
#include <cstdio>

#include "generated_locale.h"

namespace torvel::testing {

namespace {

constexpr const char* kLocale = "de_DE.UTF-8";

}  // namespace

std::optional<std::string> comma_locale_unavailable() { return locale_source(kLocale).unavailable; }

std::string comma_locale_path() { return locale_source(kLocale).folder; }

CommaDecimalLocale::CommaDecimalLocale() {
  unavailable_ = comma_locale_unavailable();
  if (unavailable_) return;
  if (!comma_locale_path().empty()) ::setenv("LOCPATH", comma_locale_path().c_str(), 1);
  // LOCPATH has to be set before setlocale so that a generated copy is found. A locale that loads
  // is then probed by printing 1.5, which must come out as "1,5".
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
