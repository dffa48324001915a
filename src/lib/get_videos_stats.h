#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel {

struct VideosStats {
  std::uint64_t files_count = 0;
  std::uint64_t total_bytes = 0;
};

// Counts the entries of `videos` that are regular files with a video
// extension, and their sizes. Entries are not deduplicated.
[[nodiscard]] std::expected<VideosStats, std::string> get_videos_stats(
    const std::optional<std::vector<std::string_view>>& videos);

}  // namespace torvel
