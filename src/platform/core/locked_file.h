// An open file under an exclusive advisory lock, shared by every process
// that locks the file the same way; the lock lasts as long as the value.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "platform/core/file_system.h"

namespace torvel {

// What `LockedFile::remove_if_free` found under a name.
enum class FreeRemoval {
  removed,     // a regular file nobody held: its name is gone
  held,        // someone holds its lock: left alone
  gone,        // nothing there, or it was removed or replaced meanwhile
  not_a_file,  // a folder, a link or the like, or it cannot be opened
};

class LockedFile {
 public:
  // Creates `path` as a new file and waits for its lock. Never opens an
  // existing file. When the name no longer leads to the file once the lock
  // is ours (a holder of the lock removed it as stale meanwhile), the file is
  // made again under that name.
  [[nodiscard]] static std::expected<LockedFile, NoOverwriteError> create_new(const std::filesystem::path& path);

  // Removes the regular file `path` (a link is not followed) when its lock
  // can be taken at once. The name goes while the lock is held, so its
  // creator, waiting for the lock, sees it gone.
  [[nodiscard]] static FreeRemoval remove_if_free(const std::filesystem::path& path);

  // True while `path` names this very file: its name was neither removed nor
  // given to another file.
  [[nodiscard]] bool is_named_by(const std::filesystem::path& path) const;

  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  ~LockedFile();

  // The system's handle of the open file.
  struct Os;

 private:
  explicit LockedFile(std::unique_ptr<Os> os);
  std::unique_ptr<Os> os_;
};

}  // namespace torvel
