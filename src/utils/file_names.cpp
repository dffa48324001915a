#include "utils/file_names.h"

#include <cstdio>
#include <optional>

#include "platform/core/file_system.h"
#include "platform/core/text.h"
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

std::string fitted_file_name(std::string_view stem, std::string_view tail) {
  std::string name;
  if (tail.size() <= FILE_NAME_MAX_BYTES) {
    name = utf8_prefix(stem, FILE_NAME_MAX_BYTES - tail.size());
  } else {
    name = stem;
  }
  name += tail;
  return name;
}

namespace {

constexpr int LAST_CANDIDATE = 9999;

// A name split for the unique-name rule. `extension` empty: the name has
// none (".mp4"); an empty text inside it: the name ends in '.'.
struct NameParts {
  std::filesystem::path folder;
  std::string stem;
  std::optional<std::string> extension;
};

NameParts parts_of(const std::string& stem, const std::string& extension, std::filesystem::path folder) {
  std::optional<std::string> ext;
  if (!extension.empty()) ext = extension;
  return NameParts{.folder = std::move(folder), .stem = stem, .extension = std::move(ext)};
}

NameParts parts_of(const std::filesystem::path& wanted) {
  const std::string name = wanted.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return NameParts{.folder = wanted.parent_path().empty() ? wanted : wanted.parent_path(),
                     .stem = "output",
                     .extension = std::nullopt};
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return NameParts{.folder = wanted.parent_path(), .stem = name, .extension = std::nullopt};
  }
  return NameParts{.folder = wanted.parent_path(), .stem = name.substr(0, dot), .extension = name.substr(dot + 1)};
}

// The `n`-th name (from 1): the stem, "_n" after the first, the extension.
std::string candidate_name(const NameParts& parts, int n) {
  // Appended piece by piece: g++ 12 takes `"..." + std::string&&` for an
  // overlapping copy at -O2 (GCC bug 105329).
  std::string tail;
  if (n != 1) {
    tail += '_';
    tail += std::to_string(n);
  }
  if (parts.extension) {
    tail += '.';
    tail += *parts.extension;
  }
  return fitted_file_name(parts.stem, tail);
}

std::expected<std::filesystem::path, std::string> reserve_first_free(const NameParts& parts) {
  for (int n = 1; n <= LAST_CANDIDATE; ++n) {
    const std::filesystem::path candidate = parts.folder / candidate_name(parts, n);
    if (path_has_nul(candidate)) return std::unexpected(std::string(kNulInPathError));
    const auto created = create_new_file(candidate);
    if (created) return candidate;
    // Any name that exists, as a file, folder or link (dangling ones
    // included), is taken; every other error ends the search.
    if (!created.error().exists) {
      return std::unexpected("Cannot create output file " + candidate.string() + ": " + created.error().text);
    }
  }
  return std::unexpected("No free output file name: " + (parts.folder / candidate_name(parts, 1)).string() + " and " +
                         candidate_name(parts, 2) + " to " + candidate_name(parts, LAST_CANDIDATE) + " all exist");
}

}  // namespace

std::expected<std::filesystem::path, std::string> reserve_unique_path(const std::filesystem::path& folder,
                                                                      const std::string& stem,
                                                                      const std::string& extension) {
  return reserve_first_free(parts_of(stem, extension, folder));
}

std::expected<std::filesystem::path, std::string> reserve_unique_path(const std::filesystem::path& wanted) {
  return reserve_first_free(parts_of(wanted));
}

std::filesystem::path unique_name_candidate(const std::filesystem::path& wanted, int n) {
  const NameParts parts = parts_of(wanted);
  return parts.folder / candidate_name(parts, n);
}

std::filesystem::path unique_name_candidate(const std::filesystem::path& folder, const std::string& stem,
                                            const std::string& extension, int n) {
  const NameParts parts = parts_of(stem, extension, folder);
  return parts.folder / candidate_name(parts, n);
}

}  // namespace torvel
