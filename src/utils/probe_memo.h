// Probe results, and the packet listings of transport streams, kept for
// files that have not changed since, so that a job or a preview does not
// start ffprobe again for a file it just read. Owned by the app (registered
// state), shared by every job and request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/core/file_system.h"
#include "utils/content_length.h"
#include "utils/probe.h"

namespace torvel {

class App;

// Which file a path names, as it is now: a rewrite (even of the same size),
// a touch, or another file renamed into its place gives another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

[[nodiscard]] FileIdentity file_identity(const FileMetadata& meta);

// The last probe of each path, with the identity its file had just before
// that probe; the least recently used path goes first when it is full.
class ProbeMemo {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  explicit ProbeMemo(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The probe remembered for `path` while its file still has `identity`.
  [[nodiscard]] std::optional<VideoProbe> find(const std::filesystem::path& path, const FileIdentity& identity);
  void remember(const std::filesystem::path& path, const FileIdentity& identity, const VideoProbe& probe);
  // The listing remembered beside that probe.
  [[nodiscard]] std::optional<ContentLength> find_content_length(const std::filesystem::path& path,
                                                                 const FileIdentity& identity);
  // Kept only beside a probe remembered for the same identity.
  void remember_content_length(const std::filesystem::path& path, const FileIdentity& identity,
                               const ContentLength& length);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    std::string path;
    FileIdentity identity;
    VideoProbe probe;
    std::optional<ContentLength> content_length;
  };
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_path_;
};

// `probe_video` through the app's ProbeMemo: what a fresh probe would give,
// without one while the file's identity (one statx) is unchanged. Failures
// are never remembered.
[[nodiscard]] std::expected<VideoProbe, std::string> remembered_probe(App& app, const std::filesystem::path& path);

// `list_content_length` the same way, kept beside the file's probe (so
// after `remembered_probe`); nothing when the listing could not be made.
[[nodiscard]] std::optional<ContentLength> remembered_content_length(App& app, const std::filesystem::path& path);

}  // namespace torvel
