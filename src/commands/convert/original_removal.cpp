/*
 * Notes a source's entry before conversion, and deletes the source later only if the entry read
 * again equals the noted one.
 */
#include "commands/convert/original_removal.h"

namespace torvel {

std::optional<SourceIdentity> note_source_identity(const std::filesystem::path& source) {
  auto entry = link_metadata(source);
  if (!entry) return std::nullopt;
  return SourceIdentity{
      .device = entry->device, .inode = entry->inode, .size = entry->size, .modified = entry->modified};
}

std::expected<void, std::string> remove_converted_source(const std::filesystem::path& source,
                                                         const std::optional<SourceIdentity>& noted) {
  const auto now = note_source_identity(source);
  // Gone already: nothing to keep, nothing to remove.
  if (!now) return {};
  // A noted nullopt never equals a freshly read entry, so a source that could not be read at first
  // is kept.
  if (now != noted) return std::unexpected(source.string() + " was kept: it changed during its conversion");
  delete_file(source);
  return {};
}

}  // namespace torvel
