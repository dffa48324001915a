// A file written under a temporary name in its target's folder and renamed
// over the target once whole, so that a reader sees the old file or the new
// one, never a part. One that is not committed takes its temporary away.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace torvel {

class AtomicFile {
 public:
  // Creates "<target's folder>/<temp_prefix>XXXXXX" (mode 0600). Errors here
  // and below are `io_error_text` texts.
  [[nodiscard]] static std::expected<AtomicFile, std::string> create(const std::filesystem::path& target,
                                                                     std::string_view temp_prefix);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_path_; }

  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);

  // The step of `seal` that failed, for callers that name it.
  enum class SealStep { mode, flush, close };
  struct SealError {
    SealStep step;
    std::string text;
  };
  // Gives the file `mode`, flushes and closes it: it can then be run where
  // it lies. No more `write`.
  [[nodiscard]] std::expected<void, SealError> seal(unsigned mode);

  // Renames the sealed file over the target, then flushes the folder, since
  // only that makes the rename durable.
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp_path, UniqueFd fd);
  std::filesystem::path target_;
  std::filesystem::path temp_path_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace torvel
