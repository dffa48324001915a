// Minisign public keys and signatures, checked with libsodium: the release
// signature of an update (key id, global signature over the trusted comment,
// the version it was made for) and the signature of the downloaded file,
// computed while the file streams in.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace torvel {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": BLAKE2b-512 of the file is signed; "Ed": the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it (16 upper-case hex digits).
[[nodiscard]] std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// `setting`: standard base64 of the two-line public-key file.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view setting);

// The four-line signature file; lengths must be exact.
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file);

// Everything that can be checked before the download: `signature_base64`
// parses, names the configured key, its global signature verifies, and its
// trusted comment holds the field "version:<version>".
[[nodiscard]] std::expected<MinisignSignature, std::string> check_release_signature(const MinisignPublicKey& key,
                                                                                    std::string_view signature_base64,
                                                                                    std::string_view version);

// Verifies the signed file as it streams in. A legacy signature needs the
// whole file, so it is kept in memory (the download is size-capped).
class MinisignFileVerifier {
 public:
  MinisignFileVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
  void update(const std::uint8_t* data, std::size_t size);
  // Call once, after the last byte.
  [[nodiscard]] std::expected<void, std::string> finish();

 private:
  MinisignPublicKey key_;
  MinisignSignature signature_;
  alignas(64) std::array<std::uint8_t, 384> hash_state_{};  // crypto_generichash_state
  std::string whole_file_;
};

}  // namespace torvel
