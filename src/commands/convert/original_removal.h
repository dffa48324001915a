// "Remove originals?": a source is removed only while it is still the file
// that was converted. A sync tool or a camera import may put a new file
// under its name, or rewrite it, while its conversion runs; that content was
// never converted and must stay.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/file_system.h"

namespace torvel {

// The directory entry as the job read it (a link's own, as the removal sees
// it): which file, and which contents.
struct SourceIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileTime modified;

  friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Empty when the entry cannot be read: such a source is never removed.
[[nodiscard]] std::optional<SourceIdentity> note_source_identity(const std::filesystem::path& source);

// Deletes the source when it is still the noted file; otherwise leaves it
// and answers why.
[[nodiscard]] std::expected<void, std::string> remove_converted_source(const std::filesystem::path& source,
                                                                       const std::optional<SourceIdentity>& noted);

}  // namespace torvel
