// A file someone sends the user may be a text playlist under a video's name
// ("holiday.mp4") that names another local file by its path. No command reads
// that other file into what it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cut_fixtures.h"
#include "ipc_client.h"
#include "temp_dir.h"

namespace torvel::testing {
namespace {

using ::testing::HasSubstr;

TEST(PlaylistInput, PreviewConversionAndCutRefuseAPlaylistNamedAsAVideo) {
  TempDir dir;
  make_source(dir / "private.mp4", kH264Aac);
  const auto holiday = dir / "in" / "holiday.mp4";
  std::filesystem::create_directories(holiday.parent_path());
  write_file(holiday, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + (dir / "private.mp4").string() +
                          "\n#EXT-X-ENDLIST\n");
  IpcClient ipc({.tools_dir = std::nullopt, .environment = {"XDG_DATA_HOME=" + (dir / "data").string()}});

  const Json preview = ipc.request("prepare_preview", Json{{"inputPath", holiday.string()}});
  EXPECT_THAT(preview.value("err", ""), HasSubstr("Format not on whitelist")) << preview.dump();

  const Json convert =
      ipc.request("convert_and_move", Json{{"config", Json::array({"{filename}", "mp4", Json::array({holiday.string()}),
                                                                   (dir / "converted").string(), false})}});
  EXPECT_THAT(convert.value("err", ""), HasSubstr("Format not on whitelist")) << convert.dump();

  const Json cut = ipc.request("cut_moments", cut_args("clip", "mp4", dir / "clips", {moment(holiday, 2, 1, 1, "")}));
  EXPECT_THAT(cut.value("err", ""), HasSubstr("Format not on whitelist")) << cut.dump();
  EXPECT_EQ(ipc.finish(), 0);

  // Nothing holding the private file's pictures was written anywhere.
  for (const auto& folder : {dir / "data", dir / "converted", dir / "clips"}) {
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace torvel::testing
