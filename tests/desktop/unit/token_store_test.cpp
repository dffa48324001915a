// Runs inside a private D-Bus session with a keyring daemon (see
// run_with_keyring.sh); skips when no Secret Service answers.
#include "platform/core/token_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace torvel {
namespace {

TEST(ProtectedTokenStore, ValuesAreStoredReadReplacedAndDeleted) {
  // The name ends in the process id, so runs in other processes do not share these entries. The
  // store is const, so get, set and remove can all be called on a const object.
  const ProtectedTokenStore store("com.nordekt.torvel.test-" + std::to_string(::getpid()));
  auto missing = store.get("access_token");
  // get returns an expected. Its error means the keyring could not be used; its value is an
  // optional that is empty when nothing is stored under the key. Only the outer error skips the
  // test.
  if (!missing) GTEST_SKIP() << "no Secret Service here: " << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  auto stored = store.set("access_token", "first");
  if (!stored) GTEST_SKIP() << "the keyring refuses to store: " << stored.error();
  ASSERT_TRUE(store.set("refresh_token", "r1"));
  ASSERT_TRUE(store.set("access_token", "second"));
  EXPECT_EQ(store.get("access_token").value(), std::optional<std::string>("second"));
  EXPECT_EQ(store.get("refresh_token").value(), std::optional<std::string>("r1"));

  ASSERT_TRUE(store.remove("access_token"));
  EXPECT_EQ(store.get("access_token").value(), std::nullopt);
  // Removing a key that is absent still reports success, so callers may remove without checking
  // first.
  EXPECT_TRUE(store.remove("access_token")) << "deleting what is not there succeeds";
  EXPECT_EQ(store.get("refresh_token").value(), std::optional<std::string>("r1"));

  // A store under another name sees none of this store's values. The refresh token is removed from
  // the first store at the end.
  const ProtectedTokenStore other("com.nordekt.torvel.other-" + std::to_string(::getpid()));
  EXPECT_EQ(other.get("refresh_token").value(), std::nullopt) << "values are filed per application";
  ASSERT_TRUE(store.remove("refresh_token"));
}

}  // namespace
}  // namespace torvel
