// Tiny videos made with the real ffmpeg at test time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace torvel::testing {

// Runs build/bin/ffmpeg with `args` and fails the test when it fails.
inline void make_video(const std::vector<std::string>& args) {
  ChildCommand command{std::filesystem::path(TORVEL_TEST_BIN_DIR) / "ffmpeg",
                       {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"}};
  add_args(command, args);
  auto done = run_to_completion(command);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->exit_code, 0) << done->stderr_bytes;
}

// Two seconds of 160x120 H.264 video with AAC audio; `extra` goes before the
// output path.
inline void make_small_mp4(const std::filesystem::path& out, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                "sine",  "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file:" + out.string());
  make_video(args);
}

}  // namespace torvel::testing
