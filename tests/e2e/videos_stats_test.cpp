/*
 * End-to-end checks of the get_videos_stats call on a running torvel-ipc host: which listed paths
 * it counts, how it treats a missing or malformed list, how it sums sizes past 32 bits and how it
 * treats a path holding a NUL byte. Each test sends its requests through IpcClient and ends with
 * finish(), which must report exit code 0.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ipc_client.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

Json stats(IpcClient& ipc, const Json& args) { return ipc.request("get_videos_stats", args); }

TEST(VideosStats, CountsOnlyRegularFilesWithAVideoExtension) {
  TempDir dir;
  write_file(dir / "CAPITAL.MP4", std::string(10, 'a'));
  write_file(dir / "clip.mp4.part", std::string(100, 'b'));
  write_file(dir / ".mp4", std::string(1000, 'c'));
  write_file(dir / "clip.", std::string(1000, 'd'));
  write_file(dir / "movie.mkv", std::string(1000, 'e'));
  write_file(dir / "b.ts", std::string(7, 'f'));
  std::filesystem::create_directory(dir / "x.mp4");
  IpcClient ipc;
  const Json videos = {
      (dir / "CAPITAL.MP4").string(), (dir / "clip.mp4.part").string(), (dir / ".mp4").string(),
      (dir / "clip.").string(),       (dir / "movie.mkv").string(),     (dir / "x.mp4").string(),
      (dir / "missing.mp4").string(), (dir / "b.ts").string(),          (dir / "CAPITAL.MP4").string()};
  // Only CAPITAL.MP4 (listed twice, 10 bytes each) and b.ts (7 bytes) count, giving 3 files and 10
  // + 10 + 7 = 27 bytes. The partial file, the bare ".mp4" and "clip." names, movie.mkv, the
  // directory and the missing path add nothing.
  auto reply = stats(ipc, Json{{"videos", videos}});
  // Duplicates count again; the answer is compact and in this key order.
  EXPECT_EQ(reply["ok"].dump(), R"({"files_count":3,"total_bytes":27})");
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(VideosStats, NoListCountsAsAnEmptyList) {
  IpcClient ipc;
  for (const Json& args : {Json::object(), Json{{"videos", nullptr}}, Json{{"videos", Json::array()}}, Json::array({1}),
                           Json(5), Json()}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(stats(ipc, args)["ok"].dump(), R"({"files_count":0,"total_bytes":0})");
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(VideosStats, SizesAboveFourGibibytesAddUp) {
  TempDir dir;
  const auto big = dir / "big.mov";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 5 GiB + 3 is 5368709123 bytes. Listed twice, the sum is 10737418246, which passes 2^32, so a
  // total kept in 32 bits would fail here.
  const off_t size = 5LL * 1024 * 1024 * 1024 + 3;
  ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no space is used
  ::close(fd);
  IpcClient ipc;
  auto reply = stats(ipc, Json{{"videos", {big.string(), big.string()}}});
  EXPECT_EQ(reply["ok"]["files_count"], 2);
  EXPECT_EQ(reply["ok"]["total_bytes"].get<std::uint64_t>(), 2ULL * static_cast<std::uint64_t>(size));
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(VideosStats, APathWithANulByteIsNotCountedNorCutShort) {
  TempDir dir;
  write_file(dir / "a.mp4", "12345");
  IpcClient ipc;
  // Cut at the NUL, the path would name a.mp4, a real video that would count. Taken whole, it ends
  // in ".txt". A count of 0 shows the host reads the whole string and still does not count it.
  const std::string cut = (dir / "a.mp4").string() + std::string("\0.txt", 5);
  EXPECT_EQ(stats(ipc, Json{{"videos", {cut}}})["ok"]["files_count"], 0);
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace torvel::testing
