#include "utils/file_names.h"

#include <cstdio>
#include <optional>

#include "platform/core/text.h"
#include "platform/linux/file_system.h"
#include "utils/civil_time.h"

namespace torvel {

std::string format_file_timestamp(const LocalDateTime& value) {
  const std::int64_t local = value.unix_seconds + value.utc_offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t seconds_of_day = local % 86400;
  if (seconds_of_day < 0) {
    seconds_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  const int year = static_cast<int>(((date.year % 100) + 100) % 100);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d_%02d-%02d", year, date.month, date.day,
                static_cast<int>(seconds_of_day / 3600), static_cast<int>(seconds_of_day % 3600 / 60));
  return text;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  // The nine characters are ASCII, and ASCII bytes never occur inside a
  // multi-byte UTF-8 sequence, so a byte walk replaces exactly them.
  for (char& c : out) {
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        c = '-';
        break;
      default:
        break;
    }
  }
  return std::string(trim_unicode(out));
}

namespace {

constexpr int LAST_CANDIDATE = 9999;

// `extension` empty: the name has none (".mp4"); an empty text inside it:
// the name ends in '.'.
std::string numbered_name(const std::string& stem, const std::optional<std::string>& extension, int n) {
  std::string name = stem + "_" + std::to_string(n);
  if (extension) name += "." + *extension;
  return name;
}

std::expected<std::filesystem::path, std::string> reserve_first_free(const std::filesystem::path& folder,
                                                                     const std::string& first, const std::string& stem,
                                                                     const std::optional<std::string>& extension) {
  for (int n = 1; n <= LAST_CANDIDATE; ++n) {
    const std::filesystem::path candidate = folder / (n == 1 ? first : numbered_name(stem, extension, n));
    if (path_has_nul(candidate)) return std::unexpected(std::string(kNulInPathError));
    const auto created = create_new_file(candidate);
    if (created) return candidate;
    // Any name that exists, as a file, folder or link (dangling ones
    // included), is taken; every other error ends the search.
    if (!created.error().exists) {
      return std::unexpected("Cannot create output file " + candidate.string() + ": " + created.error().text);
    }
  }
  return std::unexpected("No free output file name: " + (folder / first).string() + " and " +
                         numbered_name(stem, extension, 2) + " to " + numbered_name(stem, extension, LAST_CANDIDATE) +
                         " all exist");
}

}  // namespace

std::expected<std::filesystem::path, std::string> reserve_unique_path(const std::filesystem::path& folder,
                                                                      const std::string& stem,
                                                                      const std::string& extension) {
  std::optional<std::string> ext;
  if (!extension.empty()) ext = extension;
  return reserve_first_free(folder, ext ? stem + "." + extension : stem, stem, ext);
}

std::expected<std::filesystem::path, std::string> reserve_unique_path(const std::filesystem::path& wanted) {
  std::string name = wanted.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return reserve_first_free(wanted.parent_path().empty() ? wanted : wanted.parent_path(), "output", "output",
                              std::nullopt);
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return reserve_first_free(wanted.parent_path(), name, name, std::nullopt);
  return reserve_first_free(wanted.parent_path(), name, name.substr(0, dot), name.substr(dot + 1));
}

std::filesystem::path unique_name_candidate(const std::filesystem::path& wanted, int n) {
  std::string name = wanted.filename().string();
  std::filesystem::path folder = wanted.parent_path();
  if (name.empty() || name == "." || name == "..") {
    if (folder.empty()) folder = wanted;
    return folder / (n == 1 ? std::string("output") : numbered_name("output", std::nullopt, n));
  }
  if (n == 1) return wanted;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return folder / numbered_name(name, std::nullopt, n);
  return folder / numbered_name(name.substr(0, dot), name.substr(dot + 1), n);
}

std::filesystem::path unique_name_candidate(const std::filesystem::path& folder, const std::string& stem,
                                            const std::string& extension, int n) {
  std::optional<std::string> ext;
  if (!extension.empty()) ext = extension;
  if (n == 1) return folder / (ext ? stem + "." + *ext : stem);
  return folder / numbered_name(stem, ext, n);
}

}  // namespace torvel
