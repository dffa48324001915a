/*
 * Parses SemVer text by peeling parts off its right end: the build metadata after the first '+',
 * then the pre-release after the first '-' of what remains, then exactly three dot-separated
 * numbers. Precedence compares the three numbers first. It then ranks a release above any of its
 * pre-releases and compares pre-release identifiers pair by pair, numeric ones by value and the
 * others in byte order. Build metadata is checked and kept, but it never takes part in ordering.
 */
#include "platform/core/semver.h"

#include <algorithm>

#include "platform/core/decimal_digits.h"

namespace torvel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// A version number has no leading zero.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // A lone "0" passes, while "01" is refused before any digit is read.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return read_decimal_digits(text);
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // "1..2" gives "1", "", "2", and "" gives one empty part, so an empty identifier or a missing
    // core number shows up as an empty piece.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view text) {
  for (auto part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
  }
  return true;
}

// Numeric identifiers may be longer than 64 bits: without leading zeros, the
// longer digit string is the larger number.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Example: "10" against "9": both are numeric and their sizes are 2 and 1, so "10" is greater
    // without any conversion.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "rc.1" comes before "rc.alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  SemVer version;
  // The '+' is cut off first because build metadata may itself hold a '-', as in "1.0.0+build-7";
  // removing it first keeps that dash from being read as the start of a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (!valid_identifiers(build)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto pre = text.substr(dash + 1);
    if (!valid_identifiers(pre)) return std::nullopt;
    for (auto part : split_dots(pre)) {
      // Leading zeros are refused only in purely numeric identifiers; "0a" is alphanumeric and is
      // accepted.
      if (part.size() > 1 && part.front() == '0' && all_digits(part)) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false <=> true is less, so a version with a pre-release (empty() is false) ranks below the
    // plain release.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list wins, so "rc.1.1" ranks above "rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace torvel
