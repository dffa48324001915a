// The preview passes and the whole request with the scripted fake ffmpeg (the
// real ffprobe reads the tiny sources), and a short time budget.
#include "commands/preview/preview_passes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/preview/prepare_preview.h"
#include "commands/preview/preview_pass_queue.h"
#include "fake_tool/fake_tools.h"
#include "media_test_app.h"
#include "temp_dir.h"
#include "test_media.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a loaded machine to start the fake tool, short enough for
// the hanging cases.
constexpr auto kBudget = 1500ms;
const std::string kEncoders = "[-encoders] encoders libx264\n[-encoders] exit 0\n";

class PreviewPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(tools.dir() / "ffprobe");
    fs::create_symlink(fs::path(TORVEL_TEST_BIN_DIR) / "ffprobe", tools.dir() / "ffprobe");
    app.app().set_user_folders(UserFolders{temp / "data", temp / "config"});
  }

  fs::path previews() const { return temp / "data" / "video_previews"; }

  std::vector<std::string> folder_names() const { return testing::folder_names(previews()); }

  // Argument lists the fake ffmpeg was started with (encoder listing left out).
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> all;
    std::ifstream in(args_file);
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        if (std::find(current.begin(), current.end(), "-encoders") == current.end()) all.push_back(current);
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return all;
  }

  void script(const std::string& body) {
    tools.script("ffmpeg", kEncoders + "args-file " + args_file.string() + "\n" + body);
  }

  std::vector<nlohmann::json> finish_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : app.events()) {
      if (name == "preview:finish") out.push_back(payload);
    }
    return out;
  }

  testing::TempDir temp;
  testing::FakeTools tools{temp / "tools"};
  testing::TestApp app{tools.dir()};
  fs::path args_file = temp / "args";
};

bool contains(const std::vector<std::string>& args, const std::string& value) {
  return std::find(args.begin(), args.end(), value) != args.end();
}

TEST_F(PreviewPassesTest, SilentHungFfmpegIsKilledAtTheBudget) {
  script("hang\n");
  const auto started = std::chrono::steady_clock::now();
  const auto result = run_ffmpeg_with_timeout(app.app(), {"-i", "x"}, kBudget);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ffmpeg timeout");
  EXPECT_GE(took, kBudget);
  EXPECT_LT(took, 20s) << "killed by the timer, not by the test's own time-out";
}

TEST_F(PreviewPassesTest, FailureTexts) {
  const struct {
    std::string script;
    std::optional<std::string> error;
  } cases[] = {
      {"stderr only warnings\nexit 0\n", std::nullopt},
      {"stderr first\nstderr second\nexit 1\n", "first\nsecond\n"},
      {"stderr  \\t \nexit 1\n", "ffmpeg failed"},
      {"exit 3\n", "ffmpeg failed"},
      {"stderr late line\nsleep 10000\nstderr later line\nexit 0\n", "ffmpeg timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    script(c.script);
    const auto result = run_ffmpeg_with_timeout(app.app(), {"-i", "x"}, kBudget);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

// The whole request times out, reports it, and leaves the key free: a
// second request runs again instead of waiting for ever.
TEST_F(PreviewPassesTest, TimedOutGenerationReleasesItsKey) {
  const fs::path source = temp / "clip.mp4";
  testing::make_small_mp4(source);
  script("write-output 5000\nhang\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto answer = std::async(std::launch::async, [&] { return build_preview(app.app(), source.string(), kBudget); });
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "ffmpeg timeout");
  }
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_TRUE(folder_names().empty()) << "the partial file is removed";
  const auto events = finish_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("error"), "ffmpeg timeout");
  EXPECT_EQ(events[0].at("ok"), false);
}

// Pass 1 hangs: after the budget the tolerant direct pass makes the preview.
// Its file is tiny (the source's bytes), and still counts once ffmpeg
// succeeded and it reads back whole.
TEST_F(PreviewPassesTest, HungFirstPassFallsBackToTheTolerantPass) {
  const fs::path source = temp / "clip.ts";
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                       "ultrafast", "-f", "mpegts", "file:" + source.string()});
  script("[matroska] hang\ncopy-input\n");
  const auto result = build_preview(app.app(), source.string(), kBudget);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(fs::file_size(*result), fs::file_size(source));
  EXPECT_EQ(folder_names(), std::vector<std::string>{fs::path(*result).filename().string()});

  const auto passes = runs();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_TRUE(contains(passes[0], "matroska"));
  EXPECT_TRUE(contains(passes[1], "mp4"));
  EXPECT_TRUE(contains(passes[1], "ignore_err"));
  EXPECT_TRUE(contains(passes[1], "-t"));
  EXPECT_TRUE(passes[1].back().ends_with(".part.mp4")) << "written under the partial name, then renamed";

  // Answered from the cache now, without ffmpeg.
  EXPECT_EQ(build_preview(app.app(), source.string(), kBudget), result);
  EXPECT_EQ(runs().size(), 2u);
}

// A failed remux reports its own text and leaves neither the intermediate
// nor a preview behind.
TEST_F(PreviewPassesTest, FailedRemuxRemovesTheIntermediate) {
  const fs::path source = temp / "clip.ts";
  testing::make_video({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                       "ultrafast", "-f", "mpegts", "file:" + source.string()});
  script("[matroska] write-output 3000\n[matroska] exit 0\n[copy] stderr remux broke\n[copy] exit 1\n");
  const auto result = build_preview(app.app(), source.string(), kBudget);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "remux broke\n");
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_TRUE(folder_names().empty());
  const auto events = finish_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("error"), "remux broke\n");
}

// A pass that writes its output and then fails leaves nothing under the
// preview's name.
TEST_F(PreviewPassesTest, FailedPassLeavesNoPreview) {
  const fs::path source = temp / "clip.mp4";
  testing::make_small_mp4(source);
  script("write-output 100000\nstderr Conversion failed!\nexit 1\n");
  const auto result = build_preview(app.app(), source.string(), kBudget);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Conversion failed!\n");
  EXPECT_TRUE(folder_names().empty());
}

// A pass that writes far more than its source could need is stopped, each
// pass of a transport stream's sequence too, and nothing stays behind.
TEST_F(PreviewPassesTest, PreviewGrowingPastItsBoundIsStoppedAndRemoved) {
  const struct {
    const char* source;
    const char* script;
    std::size_t passes;
  } cases[] = {
      {"clip.mp4", "write-output 400000\nhang\n", 1},
      {"clip.ts", "write-output 400000\nhang\n", 2},  // pass 1, then the tolerant direct pass
      {"clip.ts", "[matroska] write-output 1000\n[matroska] exit 0\n[copy] write-output 400000\n[copy] exit 0\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.script);
    fs::remove_all(previews());
    fs::remove(args_file);
    const fs::path source = temp / c.source;
    testing::make_small_mp4(source);
    ASSERT_LT(fs::file_size(source), 90000u);
    script(c.script);
    // 4 × the source plus 100 bytes is well below what the passes write.
    const auto result = build_preview(app.app(), source.string(), 60s, 100);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "ffmpeg output too large");
    EXPECT_EQ(runs().size(), c.passes);
    EXPECT_TRUE(folder_names().empty());
  }
  EXPECT_EQ(preview_size_bound(1000), 4000 + (std::uint64_t{64} << 20));
  EXPECT_EQ(preview_size_bound(UINT64_MAX / 2), UINT64_MAX);
}

// A preview older than its source's last write never validates: it is
// removed and the request fails.
TEST_F(PreviewPassesTest, PreviewThatDoesNotValidateIsRemoved) {
  const fs::path source = temp / "clip.mp4";
  testing::make_small_mp4(source);
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += 3600;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  script("copy-input\n");
  const auto result = build_preview(app.app(), source.string(), kBudget);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unable to generate preview");
  EXPECT_TRUE(folder_names().empty());
}

// ffmpeg exits 0 without a usable preview: nothing at all, a file that
// cannot be read back (the end never written, a full disk), or one without
// the video. Nothing is put in place; the source stays.
TEST_F(PreviewPassesTest, SuccessWithoutAWholePreviewIsAFailure) {
  const fs::path source = temp / "clip.mp4";
  testing::make_small_mp4(source);
  const std::string source_bytes = testing::read_file(source);
  struct Case {
    const char* script;
    const char* error_start;
  };
  const Case cases[] = {
      {"exit 0\n", "Unable to generate preview"},
      {"write-output 100000\n", "Output file "},
      {"copy-input\n", nullptr},  // control: a whole file of the source's length is accepted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(previews());
    script(c.script);
    const auto result = build_preview(app.app(), source.string(), kBudget);
    if (c.error_start == nullptr) {
      EXPECT_TRUE(result) << result.error();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    if (std::string(c.error_start) == "Output file ") {
      EXPECT_NE(result.error().find("preview_clip_"), std::string::npos) << "names the file";
      EXPECT_NE(result.error().find("is not complete"), std::string::npos);
    } else {
      EXPECT_EQ(result.error(), c.error_start);
    }
    EXPECT_TRUE(folder_names().empty());
    const auto events = finish_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("error"), result.error());
  }
  EXPECT_EQ(testing::read_file(source), source_bytes);
}

// While another program writes the partial preview of the same key, a
// request neither deletes nor writes it: it waits, up to its budget, and
// then reports the race. Once the holder is gone the preview is made.
TEST_F(PreviewPassesTest, APartialAnotherProgramHoldsIsLeftAlone) {
  const fs::path source = temp / "clip.mp4";
  testing::make_small_mp4(source);
  script("copy-input\n");
  const auto made = build_preview(app.app(), source.string(), kBudget);
  ASSERT_TRUE(made) << made.error();
  const fs::path preview = *made;
  const std::string name = preview.filename().string();
  const fs::path partial = previews() / (name.substr(0, name.size() - 4) + ".part.mp4");
  fs::remove(preview);
  testing::write_file(partial, "another program's pass");
  const int holder = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  const auto refused = build_preview(app.app(), source.string(), kBudget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Preview generation race; please retry");
  EXPECT_EQ(runs().size(), 1u) << "no ffmpeg while the other program writes";
  EXPECT_EQ(testing::read_file(partial), "another program's pass");
  EXPECT_EQ(finish_events().back().at("error"), "Preview generation race; please retry");

  ::close(holder);
  const auto again = build_preview(app.app(), source.string(), kBudget);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, preview.string());
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_EQ(folder_names(), std::vector<std::string>{name});
}

std::string input_of(const std::vector<std::string>& args) {
  const auto it = std::find(args.begin(), args.end(), "-i");
  return it == args.end() || it + 1 == args.end() ? std::string() : std::string(*(it + 1));
}

void until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(5ms);
}

// Previews of many files at once: no more passes run at once than the
// limit, the others start in the order the requests arrived whichever
// pass ends first, and every one is made.
TEST_F(PreviewPassesTest, PassesBeyondTheLimitWaitTheirTurnInArrivalOrder) {
  PreviewPassQueue& queue = app.app().lookup_state<PreviewPassQueue>();
  const std::size_t limit = queue.limit;
  const std::size_t count = limit + 3;
  testing::make_small_mp4(temp / "clip.mp4");
  std::vector<fs::path> sources;
  for (std::size_t i = 0; i < count; ++i) {
    // Not "v" + a temporary: g++ 12 takes that for an overlapping copy at -O2
    // (GCC bug 105329).
    sources.push_back(temp / std::string("v").append(std::to_string(i)).append(".mp4"));
    fs::copy_file(temp / "clip.mp4", sources.back());
  }
  // Each pass goes on once the test lets its source go.
  script("wait-input-file .go\ncopy-input\n");
  std::vector<std::future<std::expected<std::string, std::string>>> answers;
  for (std::size_t i = 0; i < count; ++i) {
    answers.push_back(
        std::async(std::launch::async, [&, i] { return build_preview(app.app(), sources[i].string(), 120s); }));
    // Arrived: running its pass, or waiting for a turn.
    until([&] { return runs().size() + waiting_preview_passes(queue) == i + 1; });
  }
  EXPECT_EQ(runs().size(), limit);
  EXPECT_EQ(waiting_preview_passes(queue), count - limit);

  // The newest running pass ends each time.
  std::vector<bool> released(count, false);
  for (std::size_t ended = 0; ended < count; ++ended) {
    const auto started = runs();
    std::size_t newest = count;
    for (auto it = started.rbegin(); it != started.rend() && newest == count; ++it) {
      const auto source = std::find(sources.begin(), sources.end(), fs::path(input_of(*it).substr(5)));
      ASSERT_NE(source, sources.end()) << input_of(*it);
      const auto index = static_cast<std::size_t>(source - sources.begin());
      if (!released[index]) newest = index;
    }
    ASSERT_LT(newest, count);
    released[newest] = true;
    testing::write_file(sources[newest].string() + ".go", "");
    const auto answer = answers[newest].get();
    EXPECT_TRUE(answer) << answer.error();
    const std::size_t expected = std::min(count, limit + ended + 1);
    until([&] { return runs().size() >= expected; });
    EXPECT_EQ(runs().size(), expected) << "never more than the limit at once";
  }
  std::vector<std::string> order;
  for (const auto& run : runs()) order.push_back(input_of(run));
  std::vector<std::string> arrival;
  for (const auto& source : sources) arrival.push_back("file:" + source.string());
  EXPECT_EQ(order, arrival);
  EXPECT_EQ(running_preview_passes(queue), 0u);
}

// A request's time in the queue is not spent from its pass's budget: it
// waits longer than the budget and its pass still runs whole.
TEST_F(PreviewPassesTest, WaitingForATurnSpendsNoBudget) {
  PreviewPassQueue& queue = app.app().lookup_state<PreviewPassQueue>();
  const fs::path source = temp / "clip.mp4";
  testing::make_small_mp4(source);
  script("copy-input\n");
  std::vector<PreviewPassTurn> held;
  for (std::size_t i = 0; i < queue.limit; ++i) held.push_back(wait_for_preview_pass_turn(queue));
  auto answer = std::async(std::launch::async, [&] { return build_preview(app.app(), source.string(), kBudget); });
  until([&] { return waiting_preview_passes(queue) == 1; });
  std::this_thread::sleep_for(2 * kBudget);
  EXPECT_TRUE(runs().empty()) << "no pass while every turn is held";
  held.pop_back();
  const auto result = answer.get();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(runs().size(), 1u);
}

}  // namespace
}  // namespace torvel
