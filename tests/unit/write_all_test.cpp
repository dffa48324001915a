/*
 * Checks that write_all keeps writing after short writes until every byte lands, and returns the
 * errno of a failed write.
 */
#include "platform/linux/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace torvel {
namespace {

TEST(WriteAll, WritesMoreThanAPipeTakesAtOnceAndReportsTheFailingWrite) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // A 4096-byte pipe forces many partial writes for 100000 bytes, while the reader thread drains
  // it so the writer cannot block forever.
  ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  const std::string bytes(100000, 'x');
  std::string read_back;
  std::thread reader([&] {
    char buffer[1000];
    ssize_t got = 0;
    while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) read_back.append(buffer, static_cast<std::size_t>(got));
  });
  EXPECT_TRUE(write_all(ends[1], bytes).has_value());
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(read_back, bytes);

  EXPECT_TRUE(write_all(ends[1], "").has_value());  // nothing to write: no write at all
  // The write end is already closed, so EBADF comes back as the error.
  EXPECT_EQ(write_all(ends[1], "x"), std::unexpected(EBADF));
}

}  // namespace
}  // namespace torvel
