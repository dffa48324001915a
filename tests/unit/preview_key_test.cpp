/*
 * Pins the preview cache key: siphash13 is checked against fixed vectors, preview_key_message lays
 * out the source's fields as bytes, preview_cache_key hashes that message, and preview_key_hex
 * prints it. The fixed keys and the layout test catch any change to field order or encoding, which
 * would give every cached preview a new name.
 */
#include "commands/preview/preview_key.h"

#include <gtest/gtest.h>

#include <string>

#include "commands/preview/siphash13.h"

namespace torvel {
namespace {

// Builds a value from bytes listed lowest first, so {0x01, 0x02} gives 0x0201. The vectors list
// each hash's bytes in that order.
std::uint64_t from_le(std::initializer_list<unsigned> bytes) {
  std::uint64_t value = 0;
  int shift = 0;
  for (unsigned b : bytes) {
    value |= static_cast<std::uint64_t>(b) << shift;
    shift += 8;
  }
  return value;
}

// The published vectors: key 00..0f, message 00 01 .. (n-1).
TEST(Siphash13, PublishedVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  // The lengths cover an empty message, tails shorter than one 8-byte word, exactly one word,
  // almost two words, and a long message.
  const struct {
    std::size_t length;
    std::uint64_t expected;
  } cases[] = {
      {0, from_le({0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab})},
      {1, from_le({0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9})},
      {2, from_le({0x4d, 0xd4, 0xc7, 0x4d, 0x02, 0x9b, 0xcb, 0x82})},
      {3, from_le({0xfb, 0xf7, 0xdd, 0xe7, 0xb8, 0x0a, 0xf8, 0x8b})},
      {7, from_le({0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3})},
      {8, from_le({0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36})},
      {15, from_le({0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3})},
      {63, from_le({0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash13(message, k0, k1), c.expected);
  }
}

// With both keys zero, as the cache uses it (checked against an independent
// SipHash-1-3).
TEST(Siphash13, ZeroKeys) {
  // abcdefgh is exactly one 8-byte word, and abcdefghi adds a one-byte tail.
  EXPECT_EQ(siphash13("siphash", 0, 0), 0x8264ceeccb16bcbeULL);
  EXPECT_EQ(siphash13("digest-sip_hash", 0, 0), 0xce31007e34130c0aULL);
  EXPECT_EQ(siphash13("abcdefgh", 0, 0), 0x3f7b849c0b8e35eaULL);
  EXPECT_EQ(siphash13("abcdefghi", 0, 0), 0xf89b34a3d11eb6e5ULL);
}

TEST(PreviewKey, MessageLayout) {
  PreviewSource source{"/v/a.mp4", 0x0102030405060708ULL, 1700000000, "h264", false};
  // The layout is the path bytes and a 0xff separator, then the size and the modification time as
  // 8 little-endian bytes each. The codec and 0xff follow, then a transport-stream byte, then "32"
  // and "ultrafast", each ended by 0xff.
  const std::string expected = std::string("/v/a.mp4") + "\xff" + "\x08\x07\x06\x05\x04\x03\x02\x01" +
                               std::string("\x00\xf1\x53\x65\x00\x00\x00\x00", 8) + "h264" + "\xff" +
                               std::string(1, '\0') + "32" + "\xff" + "ultrafast" + "\xff";
  EXPECT_EQ(preview_key_message(source), expected);

  source.video_codec.reset();
  source.transport_stream = true;
  const std::string without_codec = preview_key_message(source);
  // Offset 25 comes after the 8-byte path, its separator and 16 bytes of numbers. With no codec,
  // the separator comes at once, followed by transport byte 1.
  EXPECT_EQ(without_codec.substr(9 + 16, 2), "\xff\x01");
}

TEST(PreviewKey, FixedKeys) {
  const struct {
    PreviewSource source;
    std::uint64_t key;
    const char* hex;
  } cases[] = {
      {{"/videos/a.mp4", 1234, 1700000000, "h264", false}, 0xad71ffb886df10dcULL, "ad71ffb886df10dc"},
      {{"/videos/b.ts", 5000000000ULL, 0, std::nullopt, true}, 0x83450b685d5cbba2ULL, "83450b685d5cbba2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.input_path);
    EXPECT_EQ(preview_cache_key(c.source), c.key);
    EXPECT_EQ(preview_key_hex(c.key), c.hex);
  }
}

TEST(PreviewKey, EveryFieldChangesTheKey) {
  const PreviewSource base{"/v/a.mp4", 100, 200, "h264", false};
  const PreviewSource variants[] = {
      {"/v/A.mp4", 100, 200, "h264", false},       {"/v//a.mp4", 100, 200, "h264", false},
      {"v/a.mp4", 100, 200, "h264", false},        {"/v/a.mp4", 101, 200, "h264", false},
      {"/v/a.mp4", 100, 201, "h264", false},       {"/v/a.mp4", 100, 200, "hevc", false},
      {"/v/a.mp4", 100, 200, std::nullopt, false}, {"/v/a.mp4", 100, 200, "h264", true},
  };
  // Paths are hashed as the given bytes, so a change of case, a doubled slash or a relative form
  // each gives another key.
  for (const auto& v : variants) EXPECT_NE(preview_cache_key(v), preview_cache_key(base)) << v.input_path;
}

TEST(PreviewKey, HexIsZeroPadded) {
  EXPECT_EQ(preview_key_hex(0), "0000000000000000");
  EXPECT_EQ(preview_key_hex(0xabc), "0000000000000abc");
  EXPECT_EQ(preview_key_hex(~0ULL), "ffffffffffffffff");
}

}  // namespace
}  // namespace torvel
