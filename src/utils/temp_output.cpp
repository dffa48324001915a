/*
 * Creates, claims, moves and sweeps the locked temporary files that outputs are written into. A
 * TempOutput owns a LockedFile and its path, and placed_ records that the name is no longer this
 * object's to delete. move_over, move_to_first_free and discard each set placed_ and call
 * leave_list, so the TemporaryList stops tracking the file. TemporaryList's mutex is taken both by
 * create and by close_and_remove, so no listed temporary can appear after the list has been
 * closed. Files left in a folder are removed only when LockedFile::remove_if_free finds that no
 * job holds them.
 */
#include "utils/temp_output.h"

#include <thread>
#include <utility>

#include "platform/core/file_system.h"
#include "platform/core/text.h"
#include "utils/file_names.h"

namespace torvel {

namespace {

// Candidates run from n = 1, the bare name, to 9999, so there are 9,998 numbered names. "_9999" is
// the five bytes that create_unlisted reserves.
constexpr int LAST_CANDIDATE = 9999;
// How often a claim looks again at a temporary another job holds.
constexpr auto HELD_POLL = std::chrono::milliseconds(50);

std::string cannot_create_text(const std::filesystem::path& path, const std::string& error) {
  return "Cannot create temporary file " + path.string() + ": " + error;
}

}  // namespace

bool is_temp_output_name(std::string_view name) {
  // The strict greater-than demands at least one byte between prefix and suffix: ".torvel-.part"
  // is rejected, while ".torvel-a.part" is accepted.
  return name.size() > TEMP_PREFIX.size() + TEMP_SUFFIX.size() && name.starts_with(TEMP_PREFIX) &&
         name.ends_with(TEMP_SUFFIX);
}

void TemporaryList::close_and_remove() {
  std::lock_guard lock(mutex_);
  // The flag is set under the same lock that create takes, so a create waiting on the lock sees it
  // and refuses instead of making a file after this sweep.
  closed_ = true;
  for (const auto& [token, path] : paths_) delete_file(path);
  // Live TempOutputs still point at this list, but their later forget calls erase keys that are no
  // longer there, which does nothing.
  paths_.clear();
}

void TemporaryList::forget(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  paths_.erase(token);
}

std::expected<TempOutput, std::string> TempOutput::create(const std::filesystem::path& folder, std::string_view stem,
                                                          std::string_view extension, TemporaryList* list) {
  // Without a list the file is not tracked, so the program's end does not remove it.
  if (list == nullptr) return create_unlisted(folder, stem, extension);
  // Created under the list's lock: a file made after the list was emptied
  // for the program's end would be left behind.
  std::lock_guard lock(list->mutex_);
  if (list->closed_) return std::unexpected(std::string("The program is ending"));
  auto made = create_unlisted(folder, stem, extension);
  if (!made) return made;
  made->list_ = list;
  // Tokens start at 1 because of the pre-increment, so 0 stays the value of an object that is on
  // no list.
  made->token_ = ++list->last_token_;
  list->paths_.emplace(made->token_, made->path_);
  return made;
}

std::expected<TempOutput, std::string> TempOutput::create_unlisted(const std::filesystem::path& folder,
                                                                   std::string_view stem, std::string_view extension) {
  // Appended piece by piece: g++ 12 takes `"..." + std::string&&` for an
  // overlapping copy at -O2 (GCC bug 105329).
  std::string tail(1, '.');
  tail += extension;
  tail += TEMP_SUFFIX;
  // Room for the prefix, the "_9999" of the last candidate and the tail.
  const std::size_t room =
      FILE_NAME_MAX_BYTES - TEMP_PREFIX.size() - 5 - std::min(tail.size(), FILE_NAME_MAX_BYTES / 2);
  const std::string base = std::string(TEMP_PREFIX) + std::string(utf8_prefix(stem, room));
  for (int n = 1; n <= LAST_CANDIDATE; ++n) {
    // For stem "clip" and "mp4", the candidates are ".torvel-clip.mp4.part", then
    // ".torvel-clip_2.mp4.part", and so on.
    const std::string name = n == 1 ? base + tail : base + "_" + std::to_string(n) + tail;
    const std::filesystem::path path = folder / name;
    if (path_has_nul(path)) return std::unexpected(std::string(kNulInPathError));
    auto file = LockedFile::create_new(path);
    if (file) return TempOutput(path, std::move(*file));
    // Only "already exists" moves on to the next number. Any other creation error ends the
    // attempt.
    if (file.error().exists) continue;
    return std::unexpected(cannot_create_text(path, file.error().text));
  }
  return std::unexpected("No free temporary file name in " + folder.string());
}

std::expected<TempOutput, TempClaimFailure> TempOutput::claim(const std::filesystem::path& path,
                                                              std::chrono::steady_clock::duration wait) {
  if (path_has_nul(path)) return std::unexpected(TempClaimFailure{.held = false, .text = std::string(kNulInPathError)});
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Each round but a wait for a holder removes something; another program
  // that keeps putting files under the name is given up on.
  std::string taken;  // the last creation's text, the name being taken
  // rounds grows only when the name was not held, because a held name continues before the
  // increment. Waiting on a holder is therefore bounded by the deadline, not by the 100 rounds.
  for (int rounds = 0; rounds < 100;) {
    auto file = LockedFile::create_new(path);
    if (file) return TempOutput(path, std::move(*file));
    if (!file.error().exists) {
      return std::unexpected(TempClaimFailure{.held = false, .text = cannot_create_text(path, file.error().text)});
    }
    // Kept so that the final failure can report why the last creation failed.
    taken = std::move(file.error().text);
    const FreeRemoval found = LockedFile::remove_if_free(path);
    if (found == FreeRemoval::held) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(
            TempClaimFailure{.held = true, .text = "Temporary file " + path.string() + " is held by another job"});
      }
      std::this_thread::sleep_for(HELD_POLL);
      continue;
    }
    // Any other result, such as a free file having been removed, falls through to count a round
    // and retry the creation.
    if (found == FreeRemoval::not_a_file) {
      // A link or the like under the name: ffmpeg would write through it.
      if (is_folder_itself(path)) break;
      delete_file(path);
    }
    ++rounds;
  }
  return std::unexpected(TempClaimFailure{.held = false, .text = cannot_create_text(path, taken)});
}

TempOutput::TempOutput(TempOutput&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      placed_(std::exchange(other.placed_, true)),
      list_(std::exchange(other.list_, nullptr)),
      token_(std::exchange(other.token_, 0)) {}

TempOutput& TempOutput::operator=(TempOutput&& other) noexcept {
  if (this != &other) {
    // The file this object held is deleted and taken off its list before its fields are
    // overwritten.
    discard();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
    placed_ = std::exchange(other.placed_, true);
    list_ = std::exchange(other.list_, nullptr);
    token_ = std::exchange(other.token_, 0);
  }
  return *this;
}

TempOutput::~TempOutput() { discard(); }

void TempOutput::leave_list() {
  if (list_ != nullptr) list_->forget(token_);
  list_ = nullptr;
}

void TempOutput::discard() {
  // Only while the name is still this file: once it was removed, another
  // job may have created a temporary of the same name.
  if (!placed_ && file_ && file_->is_named_by(path_)) delete_file(path_);
  // Setting placed_ makes discard idempotent, so the destructor does nothing after an explicit
  // discard or a successful move.
  placed_ = true;
  file_.reset();
  leave_list();
}

std::expected<void, std::string> TempOutput::move_over(const std::filesystem::path& to) {
  if (placed_) return std::unexpected("Temporary file " + path_.string() + " is gone");
  // On failure placed_ stays false and the file stays listed, so the destructor still deletes it.
  if (auto moved = replace_file(path_, to); !moved) return moved;
  placed_ = true;
  leave_list();
  return {};
}

std::expected<std::filesystem::path, std::string> TempOutput::move_into_place(const std::filesystem::path& wanted) {
  return move_to_first_free([&](int n) { return unique_name_candidate(wanted, n); }, wanted);
}

std::expected<std::filesystem::path, std::string> TempOutput::move_into_place(const std::filesystem::path& folder,
                                                                              const std::string& stem,
                                                                              const std::string& extension) {
  auto candidate_of = [&](int n) { return unique_name_candidate(folder, stem, extension, n); };
  // The first candidate is also the name shown if every numbered name is taken.
  return move_to_first_free(candidate_of, candidate_of(1));
}

template <typename Candidate>
std::expected<std::filesystem::path, std::string> TempOutput::move_to_first_free(Candidate candidate_of,
                                                                                 const std::filesystem::path& wanted) {
  if (placed_) return std::unexpected("Temporary file " + path_.string() + " is gone");
  for (int n = 1; n <= LAST_CANDIDATE; ++n) {
    const std::filesystem::path candidate = candidate_of(n);
    if (path_has_nul(candidate)) return std::unexpected(std::string(kNulInPathError));
    // The move never overwrites, so a name that someone takes between two attempts is skipped
    // rather than replaced.
    auto moved = move_without_replacing(path_, candidate);
    if (moved) {
      placed_ = true;
      leave_list();
      return candidate;
    }
    if (moved.error().exists) continue;
    return std::unexpected("Cannot move " + path_.string() + " to " + candidate.string() + ": " + moved.error().text);
  }
  return std::unexpected("No free output file name: " + wanted.string() +
                         " and the 9,998 numbered names after it all exist");
}

void remove_unheld_temporaries(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view)>& is_temporary) {
  for (const std::string& name : list_folder_names(folder)) {
    // A held temporary, or one that cannot be removed, is left, and the result is ignored.
    if (is_temporary(name)) (void)LockedFile::remove_if_free(folder / name);
  }
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  remove_unheld_temporaries(folder, is_temp_output_name);
}

}  // namespace torvel
