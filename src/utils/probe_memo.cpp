/*
 * Keeps the last successful probe of each path, and beside it an optional transport-stream
 * listing, in a mutex-guarded least-recently-used list with a map from path to list position. An
 * entry is returned only while the file's current identity, made from its metadata, equals the one
 * stored. The remembered_* helpers take the identity first, look it up, run the real work on a
 * miss and store successes. A listing is kept only beside an existing entry with the same
 * identity, so it is stored only after remembered_probe has stored a probe.
 */
#include "utils/probe_memo.h"

#include "platform/core/app.h"

namespace torvel {

namespace {

// Example: 2 s and 5 ns give 2,000,000,005.
std::int64_t nanoseconds(const FileTime& time) { return time.seconds * 1'000'000'000 + time.nanoseconds; }

}  // namespace

FileIdentity file_identity(const FileMetadata& meta) {
  return FileIdentity{.device = meta.device,
                      .inode = meta.inode,
                      .size = meta.size,
                      .modified_ns = nanoseconds(meta.modified),
                      .changed_ns = nanoseconds(meta.changed)};
}

std::optional<VideoProbe> ProbeMemo::find(const std::filesystem::path& path, const FileIdentity& identity) {
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(path.native());
  if (it == by_path_.end() || it->second->identity != identity) return std::nullopt;
  // splice moves the hit to the front without invalidating iterators, so by_path_ stays correct.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->probe;
}

void ProbeMemo::remember(const std::filesystem::path& path, const FileIdentity& identity, const VideoProbe& probe) {
  // A zero capacity keeps nothing; capacity_ never changes after construction, so it is read
  // before locking.
  if (capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  if (auto it = by_path_.find(path.native()); it != by_path_.end()) {
    // A new identity means new content, so the old listing is dropped; the same identity keeps it.
    if (it->second->identity != identity) it->second->content_length.reset();
    it->second->identity = identity;
    it->second->probe = probe;
    entries_.splice(entries_.begin(), entries_, it->second);
    return;
  }
  // The back entry is the least recently used; its map key is erased before the list node it
  // names.
  if (entries_.size() >= capacity_) {
    by_path_.erase(entries_.back().path);
    entries_.pop_back();
  }
  entries_.push_front(Entry{path.native(), identity, probe, std::nullopt});
  by_path_.emplace(path.native(), entries_.begin());
}

std::optional<ContentLength> ProbeMemo::find_content_length(const std::filesystem::path& path,
                                                            const FileIdentity& identity) {
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(path.native());
  if (it == by_path_.end() || it->second->identity != identity) return std::nullopt;
  return it->second->content_length;
}

void ProbeMemo::remember_content_length(const std::filesystem::path& path, const FileIdentity& identity,
                                        const ContentLength& length) {
  std::lock_guard lock(mutex_);
  auto it = by_path_.find(path.native());
  // Without a probe stored for this identity the listing is not kept.
  if (it == by_path_.end() || it->second->identity != identity) return;
  it->second->content_length = length;
}

std::size_t ProbeMemo::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::expected<VideoProbe, std::string> remembered_probe(App& app, const std::filesystem::path& path) {
  // The identity is taken before the probe: a file changed while it is
  // being read has a newer one than the entry, which is never found again.
  auto meta = file_metadata(path);
  // When the file cannot be stat'ed, the probe runs without the memo.
  if (!meta) return probe_video(app, path);
  const FileIdentity identity = file_identity(*meta);
  ProbeMemo& memo = app.lookup_state<ProbeMemo>();
  if (auto known = memo.find(path, identity)) return *known;
  auto probe = probe_video(app, path);
  // Only successes are stored, so a failure is retried next time.
  if (probe) memo.remember(path, identity, *probe);
  return probe;
}

std::optional<ContentLength> remembered_content_length(App& app, const std::filesystem::path& path) {
  // As for the probe: the identity is taken before the listing.
  auto meta = file_metadata(path);
  // Without metadata the listing runs without the memo.
  if (!meta) return list_content_length(app, path);
  const FileIdentity identity = file_identity(*meta);
  ProbeMemo& memo = app.lookup_state<ProbeMemo>();
  if (auto known = memo.find_content_length(path, identity)) return known;
  auto length = list_content_length(app, path);
  if (length) memo.remember_content_length(path, identity, *length);
  return length;
}

}  // namespace torvel
