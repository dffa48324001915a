/*
 * Checks that take_error_text gives a GError's message when one is passed and the fallback text
 * when the pointer is null.
 */
#include "platform/linux/gerror_text.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(GErrorText, TheMessageWhenThereIsAnErrorElseTheFallback) {
  EXPECT_EQ(take_error_text(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file"), "fallback"),
            "no such file");
  EXPECT_EQ(take_error_text(nullptr, "keyring lookup failed"), "keyring lookup failed");
}

}  // namespace
}  // namespace torvel
