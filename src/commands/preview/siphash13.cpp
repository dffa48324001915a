/*
 * Computes SipHash-1-3 over a byte string. The four-word state is seeded from the two keys, each
 * whole 8-byte little-endian block gets one round, a final block carrying the length gets one
 * round, and three finalisation rounds follow; the XOR of the four words is the hash.
 */
#include "commands/preview/siphash13.h"

#include <bit>

namespace torvel {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t block) {
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

// Reads up to 8 bytes as little-endian; fewer leave the high bytes zero, so bytes 01 02 give
// 0x0201.
std::uint64_t load_le(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

std::uint64_t siphash13(std::string_view message, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // A 13-byte message has one whole block and 5 bytes left over; an empty message has no whole
  // block and only the length block.
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(bytes + i, 8));
  // The last block holds the remaining bytes and, in its top byte, the
  // message length modulo 256.
  const std::uint64_t last =
      load_le(bytes + whole, message.size() - whole) | (static_cast<std::uint64_t>(message.size() & 0xff) << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace torvel
