// The temporary files jobs write their outputs into. A final name only ever
// holds a complete file: every pass and copy writes a temporary in the
// destination folder, and the finished file is moved to its name without
// ever replacing a file that is there. A temporary is locked (an advisory
// lock) for as long as its job holds it, and carries a name later jobs
// recognise, so that one left by a crash or a kill is removed by the next job
// writing into that folder while the temporaries of running jobs stay.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/locked_file.h"

namespace torvel {

// Temporaries are named ".torvel-" + stem + "." + extension + ".part" (the
// stem shortened to keep the name within 255 bytes, "_2" ... added when the
// name is taken).
inline constexpr std::string_view TEMP_PREFIX = ".torvel-";
inline constexpr std::string_view TEMP_SUFFIX = ".part";

[[nodiscard]] bool is_temp_output_name(std::string_view name);

struct TempClaimFailure {
  bool held = false;  // a running job still held the name when the wait ran out
  std::string text;
};

// The temporaries the running jobs of one kind hold, so that a program that
// is ending can remove them while those jobs still run.
class TemporaryList {
 public:
  // Removes every listed file; from then on no temporary can be created
  // on the list.
  void close_and_remove();

 private:
  friend class TempOutput;
  void forget(std::uint64_t token);
  std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t last_token_ = 0;
  std::map<std::uint64_t, std::filesystem::path> paths_;
};

class TempOutput {
 public:
  // Creates a new, empty, locked temporary in `folder`; `extension` without
  // the leading dot ("mp4", "mkv"). Never opens an existing file. With a
  // `list`, the file is on it until it is moved into place or deleted.
  [[nodiscard]] static std::expected<TempOutput, std::string> create(const std::filesystem::path& folder,
                                                                     std::string_view stem, std::string_view extension,
                                                                     TemporaryList* list = nullptr);

  // A temporary under a fixed name of the job's own (one that names what
  // it is for, so a second job for the same thing takes the same name):
  // created exclusively and locked. A stale file under the name is removed
  // first; one a running job holds (here or in another process) is never
  // touched: the claim waits up to `wait` for that job to let it go.
  [[nodiscard]] static std::expected<TempOutput, TempClaimFailure> claim(const std::filesystem::path& path,
                                                                         std::chrono::steady_clock::duration wait);

  TempOutput(TempOutput&& other) noexcept;
  TempOutput& operator=(TempOutput&& other) noexcept;
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  // Deletes the file unless it was moved into place, and releases the lock.
  ~TempOutput();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Moves the file to `wanted`, or when that name is taken (even meanwhile)
  // to the next free one of stem_2.ext ... stem_9999.ext; never replaces a
  // file. Answers the name it took.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> move_into_place(const std::filesystem::path& wanted);
  // The same with the names folder/stem.ext, folder/stem_2.ext ...
  // (`unique_name_candidate` for a stem and an extension).
  [[nodiscard]] std::expected<std::filesystem::path, std::string> move_into_place(const std::filesystem::path& folder,
                                                                                  const std::string& stem,
                                                                                  const std::string& extension);

  // Renames the file to `to`, replacing what is there.
  [[nodiscard]] std::expected<void, std::string> move_over(const std::filesystem::path& to);

  // Deletes the file now (a failure is ignored).
  void discard();

 private:
  TempOutput(std::filesystem::path path, LockedFile file) : path_(std::move(path)), file_(std::move(file)) {}
  static std::expected<TempOutput, std::string> create_unlisted(const std::filesystem::path& folder,
                                                                std::string_view stem, std::string_view extension);
  template <typename Candidate>
  std::expected<std::filesystem::path, std::string> move_to_first_free(Candidate candidate_of,
                                                                       const std::filesystem::path& wanted);
  void leave_list();
  std::filesystem::path path_;
  std::optional<LockedFile> file_;  // empty once discarded
  bool placed_ = false;
  TemporaryList* list_ = nullptr;
  std::uint64_t token_ = 0;
};

// Removes every regular file in `folder` whose name `is_temporary` accepts and
// that no running job holds. Never fails: what cannot be read or removed is
// left.
void remove_unheld_temporaries(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view)>& is_temporary);

// The same for the temporaries `create` names.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace torvel
