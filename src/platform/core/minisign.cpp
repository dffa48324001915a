/*
 * Reads minisign public keys and signature files and checks a downloaded release against them with
 * libsodium's Ed25519 verification. check_release_signature parses the signature, matches its key
 * id to the configured key, verifies the global signature over the trusted comment, and requires a
 * version field naming the offered release. It returns the parsed signature, which a
 * MinisignFileVerifier then uses. The verifier is fed the file in chunks through update and judged
 * by finish. A prehashed signature is checked against a BLAKE2b digest built as the chunks arrive;
 * any other is checked against the whole file kept in memory.
 */
#include "platform/core/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/core/base64.h"
#include "platform/core/text.h"

namespace torvel {

namespace {

// The verifier's hash_state_ bytes are reinterpreted as libsodium's hash state, which must fit in
// 384 bytes.
static_assert(sizeof(crypto_generichash_state) <= 384, "hash state buffer too small");

// sodium_init returns -1 on failure and 0 or 1 otherwise; the function-local static runs it once,
// even across threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Callers check the decoded length first; for a 42-byte key line, offset 2 takes the 8-byte id and
// offset 10 the 32-byte key.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::string& from, std::size_t offset) {
  std::memcpy(to.data(), from.data() + offset, N);
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits on spaces and tabs and compares whole words, so the field version:1.2 matches "file:a
// version:1.2" but not "version:1.2.3"; runs of blanks only yield empty words.
bool has_field(std::string_view comment, std::string_view field) {
  std::size_t start = 0;
  while (start <= comment.size()) {
    const auto end = comment.find_first_of(" \t", start);
    const auto word = comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (word == field) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian number.
  std::string text;
  char digits[3];
  // Bytes are written from the last index down, so id bytes 01 02 ... 08 print as
  // 0807060504030201.
  for (std::size_t i = key_id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
    text += digits;
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view setting) {
  const auto fail = [](std::string detail) {
    return std::unexpected("update public key setting is malformed: " + detail);
  };
  auto file = decode_base64_padded(setting);
  if (!file) return fail("not base64");
  const auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("not a two-line minisign public key");
  auto raw = decode_base64_padded(lines[1]);
  // 42 bytes: a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key.
  if (!raw || raw->size() != 42) return fail("the key line is not 42 bytes of base64");
  if (raw->compare(0, 2, "Ed") != 0) return fail("not an Ed25519 key");
  MinisignPublicKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.key, *raw, 10);
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file) {
  const auto fail = [](std::string detail) { return std::unexpected("update signature is malformed: " + detail); };
  const auto lines = split_lines(file);
  if (lines.size() != 4) return fail("not four lines");
  if (!lines[0].starts_with(kUntrusted)) return fail("the first line is not an untrusted comment");
  if (!lines[2].starts_with(kTrusted)) return fail("the third line is not a trusted comment");
  auto raw = decode_base64_padded(lines[1]);
  if (!raw || raw->size() != 74) return fail("the signature line is not 74 bytes of base64");
  MinisignSignature signature;
  // 74 bytes: the tag, an 8-byte key id and a 64-byte signature; "ED" means the signature covers a
  // BLAKE2b digest of the file, "Ed" the file itself.
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    signature.prehashed = false;
  } else {
    return fail("unknown signature algorithm");
  }
  copy_bytes(signature.key_id, *raw, 2);
  copy_bytes(signature.signature, *raw, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64_padded(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature is not 64 bytes of base64");
  copy_bytes(signature.global_signature, *global, 0);
  return signature;
}

std::expected<MinisignSignature, std::string> check_release_signature(const MinisignPublicKey& key,
                                                                      std::string_view signature_base64,
                                                                      std::string_view version) {
  // When libsodium could not be initialized, an error is returned instead of attempting any
  // verification.
  if (!sodium_ready()) return std::unexpected(std::string("update signature cannot be checked: libsodium failed"));
  auto file = decode_base64_padded(signature_base64);
  if (!file) return std::unexpected(std::string("update signature is malformed: not base64"));
  auto signature = parse_minisign_signature(*file);
  if (!signature) return signature;
  if (signature->key_id != key.key_id) {
    return std::unexpected("update signature was made with key " + minisign_key_id_text(signature->key_id) +
                           ", not with the configured key " + minisign_key_id_text(key.key_id));
  }
  // The global signature covers the 64 file-signature bytes followed by the trusted comment, so
  // neither can be swapped without failing here.
  std::string signed_text(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
  signed_text += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("update signature's trusted comment does not verify"));
  }
  // The manifest is not signed: only this field ties the signed file to the
  // version it is offered as.
  if (!has_field(signature->trusted_comment, "version:" + std::string(version))) {
    return std::unexpected("update signature is not for version " + std::string(version) +
                           " (trusted comment: " + signature->trusted_comment + ")");
  }
  return signature;
}

MinisignFileVerifier::MinisignFileVerifier(const MinisignPublicKey& key, const MinisignSignature& signature)
    : key_(key), signature_(signature) {
  (void)sodium_ready();
  // Only a prehashed signature needs the streaming hash, set up with a 64-byte output and no key.
  if (signature_.prehashed) {
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(hash_state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
  }
}

void MinisignFileVerifier::update(const std::uint8_t* data, std::size_t size) {
  if (signature_.prehashed) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(hash_state_.data()), data, size);
  } else {
    // A signature that is not prehashed needs every byte at finish, so the whole download is held
    // in memory.
    whole_file_.append(reinterpret_cast<const char*>(data), size);
  }
}

std::expected<void, std::string> MinisignFileVerifier::finish() {
  // Starts as a failure code, so only a successful libsodium check yields success.
  int verified = -1;
  if (signature_.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(hash_state_.data()), digest.data(),
                             digest.size());
    verified = crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(), key_.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature_.signature.data(),
                                           reinterpret_cast<const unsigned char*>(whole_file_.data()),
                                           whole_file_.size(), key_.key.data());
  }
  if (verified != 0) return std::unexpected(std::string("update signature does not match the downloaded file"));
  return {};
}

}  // namespace torvel
