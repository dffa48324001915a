#include "lib/get_videos_stats.h"

#include "platform/core/file_system.h"
#include "utils/video_types.h"

namespace torvel {

std::expected<VideosStats, std::string> get_videos_stats(const std::optional<std::vector<std::string_view>>& videos) {
  VideosStats stats;
  if (!videos) return stats;
  // One buffer for every path's text: no allocation per path once it has
  // room for the longest.
  std::string path;
  for (const std::string_view video : *videos) {
    // The extension needs no query; one query then tells a regular file
    // (links followed) and its size, so no file can go between two.
    if (!is_video_extension(lower_extension_of_text(video))) continue;
    path.assign(video);
    auto meta = file_metadata_of_text(path);
    if (!meta || !meta->is_regular) continue;
    ++stats.files_count;
    stats.total_bytes += meta->size;
  }
  return stats;
}

}  // namespace torvel
