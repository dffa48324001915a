// A full disk while a job writes: whatever ffmpeg answers, a job reports an
// output only when it is whole, never removes an original otherwise, and
// leaves no partial file. Each case sweeps the free space of a small file
// system made at test time (a tmpfs, which needs root) across the sizes the
// job needs, so that some trials run out in the middle of the data and some
// while ffmpeg writes the end of the file (where it still exits 0).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert_config.h"
#include "cut_fixtures.h"
#include "ipc_client.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

// A tmpfs mounted on a folder of its own, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, int size_kib) : root_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(size_kib) + "k";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const fs::path& root() const { return root_; }

  // Leaves about `kib` KiB free by resizing one filler file.
  void leave_free(std::uint64_t kib) {
    const fs::path filler = root_ / "filler";
    fs::remove(filler);
    struct statvfs info {};
    ASSERT_EQ(::statvfs(root_.c_str(), &info), 0);
    const std::uint64_t available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (available <= kib * 1024) return;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(available - kib * 1024)), 0);
    ::close(fd);
  }

 private:
  fs::path root_;
  bool mounted_ = false;
  std::string why_;
};

// ffprobe's format duration and stream types of a file; nothing when it
// cannot read the file.
struct ReadBack {
  double duration = 0;
  std::vector<std::string> types;
};
std::optional<ReadBack> read_back(const fs::path& file) {
  ChildCommand probe(bin_dir() / "ffprobe", {"-v", "error", "-print_format", "json", "-show_entries",
                                             "format=duration:stream=codec_type", "file:" + file.string()});
  auto done = run_to_completion(probe);
  if (!done || done->exit_code != 0) return std::nullopt;
  const auto json = Json::parse(done->stdout_bytes, nullptr, false);
  if (json.is_discarded() || !json.contains("format")) return std::nullopt;
  ReadBack back;
  back.duration = std::stod(json["format"].value("duration", "0"));
  for (const auto& s : json.value("streams", Json::array())) back.types.push_back(s.value("codec_type", ""));
  return back;
}

std::uint64_t kib_of(const fs::path& file) { return (fs::file_size(file) + 1023) / 1024; }

// What the sweep saw.
struct Tally {
  int trials = 0;
  int written = 0;  // answered ok with a whole output
  int refused = 0;  // answered with an error
  int caught = 0;   // of those: ffmpeg said yes, the read-back said no
  int originals_lost = 0;
  int broken_outputs = 0;
  int partial_files = 0;
};

std::string describe(const Tally& t) {
  return std::to_string(t.trials) + " trials: " + std::to_string(t.written) + " written, " + std::to_string(t.refused) +
         " refused (" + std::to_string(t.caught) + " by the read-back), " + std::to_string(t.originals_lost) +
         " originals lost, " + std::to_string(t.broken_outputs) + " broken outputs reported, " +
         std::to_string(t.partial_files) + " partial files left";
}

// 8 s of 320x240 H.264 with AAC in a .mov, about 450 KB.
void make_source(const fs::path& path) {
  run_tool("ffmpeg",
           {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "8",
            "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "400k", "-c:a", "aac", "file:" + path.string()});
}

// Free sizes from a tenth of `need` to a little more than it.
std::vector<std::uint64_t> sweep(std::uint64_t need_kib) {
  std::vector<std::uint64_t> sizes;
  for (int step = 1; step <= 12; ++step) sizes.push_back(need_kib * step / 11);
  return sizes;
}

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_.emplace(temp_ / "disk", 6 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
    make_source(temp_ / "h.mov");
  }
  TempDir temp_;
  std::optional<SmallDisk> disk_;
};

TEST_F(DiskFull, ConvertWithRemoveOriginalsNeverLosesTheOriginal) {
  const fs::path src = disk_->root() / "src";
  const fs::path out = disk_->root() / "out";
  fs::create_directories(src);
  fs::create_directories(out);
  const std::string original = read_file(temp_ / "h.mov");
  IpcClient ipc;
  // A stream copy into mp4: the main pass and the remux each write a whole
  // copy, then the original goes.
  const std::uint64_t need = 2 * kib_of(temp_ / "h.mov") + 64;
  Tally tally;
  for (std::uint64_t free_kib : sweep(need)) {
    SCOPED_TRACE("free KiB " + std::to_string(free_kib));
    for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
    write_file(src / "h.mov", original);
    disk_->leave_free(free_kib);
    ++tally.trials;
    const Json reply =
        ipc.request("convert_and_move", Json{{"config", convert_config({src / "h.mov"}, out, "mp4", "h", true)}});
    const std::vector<std::string> left = folder_names(out);
    if (reply.contains("ok")) {
      const auto back = read_back(out / "h.mp4");
      const bool whole = back && std::abs(back->duration - 8.0) < 1.0 && back->types.size() == 2;
      if (!whole) ++tally.broken_outputs;
      if (!whole && !fs::exists(src / "h.mov")) ++tally.originals_lost;
      if (whole) ++tally.written;
      if (left != std::vector<std::string>{"h.mp4"}) ++tally.partial_files;
    } else {
      ++tally.refused;
      if (reply.value("err", "").find(" is not complete: ") != std::string::npos) ++tally.caught;
      EXPECT_NE(reply.value("err", ""), "") << reply.dump();
      if (!fs::exists(src / "h.mov") || read_file(src / "h.mov") != original) ++tally.originals_lost;
      tally.partial_files += static_cast<int>(left.size());
    }
  }
  EXPECT_EQ(ipc.finish(), 0);
  std::cout << "convert: " << describe(tally) << "\n";
  EXPECT_EQ(tally.originals_lost, 0) << describe(tally);
  EXPECT_EQ(tally.broken_outputs, 0) << describe(tally);
  EXPECT_EQ(tally.partial_files, 0) << describe(tally);
  EXPECT_GT(tally.refused, 0) << "the disk never ran full: " << describe(tally);
  EXPECT_GT(tally.written, 0) << "no trial had room: " << describe(tally);
}

TEST_F(DiskFull, CutClipsAreWholeOrNotThere) {
  const fs::path out = disk_->root() / "out";
  fs::create_directories(out);
  IpcClient ipc;
  // A 4 s window copied from the keyframe before it (the source has one
  // keyframe for its 8 s) into the temporary, then the remux.
  const std::uint64_t need = 2 * kib_of(temp_ / "h.mov") + 64;
  Tally tally;
  for (std::uint64_t free_kib : sweep(need)) {
    SCOPED_TRACE("free KiB " + std::to_string(free_kib));
    for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
    disk_->leave_free(free_kib);
    ++tally.trials;
    const Json reply = ipc.request("cut_moments", cut_args("clip", "mp4", out, {moment(temp_ / "h.mov", 4, 2, 2, "")}));
    const std::vector<std::string> left = folder_names(out);
    if (reply.contains("ok")) {
      const auto back = read_back(out / "clip.mp4");
      const bool whole = back && std::abs(back->duration - 4.0) < 1.0 && back->types.size() == 2;
      if (whole) ++tally.written;
      if (!whole) ++tally.broken_outputs;
      if (left != std::vector<std::string>{"clip.mp4"}) ++tally.partial_files;
    } else {
      ++tally.refused;
      if (reply.value("err", "").find(" is not complete: ") != std::string::npos) ++tally.caught;
      tally.partial_files += static_cast<int>(left.size());
    }
  }
  EXPECT_EQ(ipc.finish(), 0);
  std::cout << "cut: " << describe(tally) << "\n";
  EXPECT_EQ(tally.broken_outputs, 0) << describe(tally);
  EXPECT_EQ(tally.partial_files, 0) << describe(tally);
  EXPECT_GT(tally.refused, 0) << describe(tally);
  EXPECT_GT(tally.written, 0) << describe(tally);
}

TEST_F(DiskFull, APreviewIsWholeOrNotCached) {
  const fs::path data = disk_->root() / "data";
  const fs::path previews = data / "com.nordekt.torvel" / "video_previews";
  IpcClient ipc(IpcOptions{.tools_dir = std::nullopt, .environment = {"XDG_DATA_HOME=" + data.string()}});
  // How large the preview is with room to spare.
  const Json first = ipc.request("prepare_preview", Json{{"inputPath", (temp_ / "h.mov").string()}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const std::uint64_t need = kib_of(first["ok"].get<std::string>()) + 32;
  Tally tally;
  for (std::uint64_t free_kib : sweep(need)) {
    SCOPED_TRACE("free KiB " + std::to_string(free_kib));
    fs::remove_all(previews);
    fs::create_directories(previews);
    disk_->leave_free(free_kib);
    ++tally.trials;
    const Json reply = ipc.request("prepare_preview", Json{{"inputPath", (temp_ / "h.mov").string()}});
    const std::vector<std::string> left = folder_names(previews);
    if (reply.contains("ok")) {
      const auto back = read_back(reply["ok"].get<std::string>());
      const bool whole = back && std::abs(back->duration - 8.0) < 1.0 && back->types.size() == 1;
      if (whole) ++tally.written;
      if (!whole) ++tally.broken_outputs;
      if (left.size() != 1) ++tally.partial_files;
    } else {
      ++tally.refused;
      if (reply.value("err", "").find(" is not complete: ") != std::string::npos) ++tally.caught;
      tally.partial_files += static_cast<int>(left.size());
    }
  }
  EXPECT_EQ(ipc.finish(), 0);
  std::cout << "preview: " << describe(tally) << "\n";
  EXPECT_EQ(tally.broken_outputs, 0) << describe(tally);
  EXPECT_EQ(tally.partial_files, 0) << describe(tally);
  EXPECT_GT(tally.refused, 0) << describe(tally);
  EXPECT_GT(tally.written, 0) << describe(tally);
}

}  // namespace
}  // namespace torvel::testing
