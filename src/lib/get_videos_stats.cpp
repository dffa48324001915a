#include "lib/get_videos_stats.h"

#include "platform/core/file_system.h"
#include "utils/video_types.h"

namespace torvel {

std::expected<VideosStats, std::string> get_videos_stats(const std::optional<std::vector<std::string>>& videos) {
  VideosStats stats;
  if (!videos) return stats;
  for (const auto& video : *videos) {
    const std::filesystem::path path(video);
    // The extension needs no query; one query then tells a regular file
    // (links followed) and its size, so no file can go between two.
    if (!is_video_extension(lower_extension(path))) continue;
    auto meta = file_metadata(path);
    if (!meta || !meta->is_regular) continue;
    ++stats.files_count;
    stats.total_bytes += meta->size;
  }
  return stats;
}

}  // namespace torvel
