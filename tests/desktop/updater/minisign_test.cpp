/*
 * Tests minisign release verification. A base64 key setting is parsed into a public key.
 * check_release_signature then parses a base64 signature file, verifies its trusted comment and
 * requires a matching version field. MinisignFileVerifier takes the file in pieces and gives the
 * result in finish. The cases cover a fixed known vector, prehashed and legacy signatures from the
 * SigningKey fixture, one tampering per case with its exact text, malformed key settings, and
 * round trips with the minisign command-line tool.
 */
#include "platform/core/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "temp_dir.h"
#include "update_fixtures.h"

namespace torvel {
namespace {

using testing::SigningKey;

// A published pair: a key setting, a file and its "ED" signature for 1.5.0.
constexpr const char* kKnownKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUUyRDBEOUM2OTMzMkNENApSV1RVTEROcG5BMHRYc0Y0NkZXeStaNmQ2"
    "STdiZlYzV3ZVZnhVK3ZxV2g0Q0Qxd1hTaC9CakxBbwo=";
// The test pins this file at 43 bytes, and the fixed signature matches only these exact bytes.
constexpr const char* kKnownFile = "torvel 1.5.0 linux-x86_64 example artifact\n";
constexpr const char* kKnownSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVUVUxETnBuQTB0WHV4YVdLazE0K0RzdzVz"
    "MkdFa0x6OTVMbndWMExBaVBNa0Nqc2hOcTlFTS9sLzh5djRSUTdQbkNvY1lVcVdxU3daa0dGY09rMWRHcnpkbWFjTXpwbUFvPQp0cnVzdGVk"
    "IGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzk3NDY1NjAwCWZpbGU6dG9ydmVsLTEuNS4wLWxpbnV4LXg4Nl82NAl2ZXJzaW9uOjEuNS4wClA3WnpD"
    "dUJ2MXZjVElBRWx2a1BDSUdxaFhQbWhtZXF0dGMwMlAwczIyNEh0VElSQXpOMU5Rbld6cVRaS1dkL2dLSXc4eWluRCtlV3NzQUJFZnRzT0RR"
    "PT0K";

// The whole check: release signature first, then the file.
std::expected<void, std::string> verify(const std::string& key_setting, const std::string& signature_base64,
                                        const std::string& version, const std::string& file) {
  // The steps run in the order they depend on: the verifier needs both the parsed key and the
  // checked signature. The first failure's text is returned unchanged.
  auto key = parse_minisign_public_key(key_setting);
  if (!key) return std::unexpected(key.error());
  auto signature = check_release_signature(*key, signature_base64, version);
  if (!signature) return std::unexpected(signature.error());
  MinisignFileVerifier verifier(*key, *signature);
  // In uneven pieces, as a download arrives.
  for (std::size_t at = 0; at < file.size(); at += 7) {
    const auto piece = file.substr(at, 7);
    verifier.update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  }
  return verifier.finish();
}

std::string decode(const std::string& text) {
  // Decoded output is never longer than its text, so text.size() bytes is enough room. The result
  // code is ignored, so the input must be well formed.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// Splits text at newlines, dropping each newline. For example, "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Puts a newline after every line, so rejoining the lines from a newline-ended text rebuilds it
// exactly.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(Minisign, KnownAnswerVectorVerifies) {
  auto key = parse_minisign_public_key(kKnownKey);
  ASSERT_TRUE(key) << key.error();
  // The key id prints as 16 upper-case hex digits.
  EXPECT_EQ(minisign_key_id_text(key->key_id), "5E2D0D9C69332CD4");
  auto signature = check_release_signature(*key, kKnownSignature, "1.5.0");
  ASSERT_TRUE(signature) << signature.error();
  // This trusted comment separates its fields with tabs, while the signatures made below use
  // spaces. Both forms pass the version check.
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1797465600\tfile:torvel-1.5.0-linux-x86_64\tversion:1.5.0");
  EXPECT_EQ(std::string(kKnownFile).size(), 43u);
  EXPECT_TRUE(verify(kKnownKey, kKnownSignature, "1.5.0", kKnownFile));
  // Changing the case of one letter changes one byte. The release signature still passes, but the
  // file check fails.
  EXPECT_EQ(verify(kKnownKey, kKnownSignature, "1.5.0", "torvel 1.5.0 linux-x86_64 example artifacT\n"),
            std::unexpected(std::string("update signature does not match the downloaded file")));
  // A wrong expected version fails before any file bytes are read, and the text quotes the trusted
  // comment.
  EXPECT_EQ(verify(kKnownKey, kKnownSignature, "1.5.1", kKnownFile),
            std::unexpected(std::string("update signature is not for version 1.5.1 (trusted comment: "
                                        "timestamp:1797465600\tfile:torvel-1.5.0-linux-x86_64\tversion:1.5.0)")));
}

TEST(Minisign, PrehashedAndLegacySignaturesMadeHereVerify) {
  const auto key = SigningKey::generate();
  const std::string file =
      "\x7f"
      "ELF and some bytes\n\0 with a NUL";
  for (bool prehashed : {true, false}) {
    // The third argument picks prehashed or legacy. The signature file is base64-encoded because
    // check_release_signature takes it in that form.
    const auto signature = testing::base64(key.sign(file, "timestamp:1 file:torvel version:1.5.0", prehashed));
    auto checked = check_release_signature(*parse_minisign_public_key(key.setting()), signature, "1.5.0");
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->prehashed, prehashed);
    EXPECT_TRUE(verify(key.setting(), signature, "1.5.0", file)) << prehashed;
    EXPECT_EQ(verify(key.setting(), signature, "1.5.0", file + "x"),
              std::unexpected(std::string("update signature does not match the downloaded file")))
        << prehashed;
    // An empty file also fails, so finish still checks on a verifier that never received update.
    EXPECT_EQ(verify(key.setting(), signature, "1.5.0", ""),
              std::unexpected(std::string("update signature does not match the downloaded file")))
        << prehashed;
  }
}

TEST(Minisign, EachTamperingFailsWithItsText) {
  const auto key = SigningKey::generate();
  const auto other = SigningKey::generate();
  const std::string file = "the release\n";
  const std::string good = key.sign(file, "timestamp:1 file:torvel version:1.5.0");
  // A signature file has four lines: the untrusted comment, the signature line, the trusted
  // comment and the global signature.
  const auto lines = lines_of(good);
  ASSERT_EQ(lines.size(), 4u);
  const auto with_line = [&](std::size_t index, std::string line) {
    auto copy = lines;
    copy[index] = std::move(line);
    return join_lines(copy);
  };
  // Flips the lowest bit of one decoded byte and encodes again, so the line is still valid base64
  // of the right length.
  const auto flip_in_line = [&](std::size_t index, std::size_t byte) {
    auto raw = decode(lines[index]);
    raw[byte] = static_cast<char>(raw[byte] ^ 0x01);
    return with_line(index, testing::base64(raw));
  };
  // Replaces the first two bytes of the signature line, its algorithm tag.
  const auto algorithm = [&](const char* tag) {
    auto raw = decode(lines[1]);
    raw.replace(0, 2, tag);
    return with_line(1, testing::base64(raw));
  };
  const std::string other_key_id = "update signature was made with key " + minisign_key_id_text(other.key_id) +
                                   ", not with the configured key " + minisign_key_id_text(key.key_id);
  // A key id mismatch is reported before any signature is checked. A flipped byte of the file
  // signature shows up as a failed trusted comment, not as a file mismatch, because the global
  // signature covers the signature bytes along with the comment and is checked first.
  struct Case {
    const char* name;
    std::string signature_file;
    std::string key_setting;
    std::string version;
    std::string text;
  } cases[] = {
      {"another key", other.sign(file, "version:1.5.0"), key.setting(), "1.5.0", other_key_id},
      {"key id changed", flip_in_line(1, 2), key.setting(), "1.5.0",
       "update signature was made with key " + minisign_key_id_text([&] {
         // Byte 2 of the signature line is byte 0 of the key id, right after the two-byte tag, so
         // the expected id has its first byte flipped.
         auto id = key.key_id;
         id[0] ^= 0x01;
         return id;
       }()) +
           ", not with the configured key " + minisign_key_id_text(key.key_id)},
      {"trusted comment changed", with_line(2, "trusted comment: timestamp:2 file:torvel version:1.5.0"), key.setting(),
       "1.5.0", "update signature's trusted comment does not verify"},
      {"global signature changed", flip_in_line(3, 5), key.setting(), "1.5.0",
       "update signature's trusted comment does not verify"},
      {"file signature changed", flip_in_line(1, 20), key.setting(), "1.5.0",
       "update signature's trusted comment does not verify"},
      {"made for another version", key.sign(file, "timestamp:1 version:1.4.9"), key.setting(), "1.5.0",
       "update signature is not for version 1.5.0 (trusted comment: timestamp:1 version:1.4.9)"},
      {"version only as a prefix", key.sign(file, "version:1.5.0-rc.1"), key.setting(), "1.5.0",
       "update signature is not for version 1.5.0 (trusted comment: version:1.5.0-rc.1)"},
      {"version field missing", key.sign(file, "timestamp:1 file:torvel"), key.setting(), "1.5.0",
       "update signature is not for version 1.5.0 (trusted comment: timestamp:1 file:torvel)"},
      {"unknown algorithm", algorithm("Ex"), key.setting(), "1.5.0",
       "update signature is malformed: unknown signature algorithm"},
      {"three lines", join_lines({lines[0], lines[1], lines[2]}), key.setting(), "1.5.0",
       "update signature is malformed: not four lines"},
      {"short signature line", with_line(1, testing::base64(decode(lines[1]).substr(0, 73))), key.setting(), "1.5.0",
       "update signature is malformed: the signature line is not 74 bytes of base64"},
      {"short global signature", with_line(3, testing::base64(decode(lines[3]).substr(0, 63))), key.setting(), "1.5.0",
       "update signature is malformed: the global signature is not 64 bytes of base64"},
      {"no trusted comment", with_line(2, "comment: version:1.5.0"), key.setting(), "1.5.0",
       "update signature is malformed: the third line is not a trusted comment"},
      {"no untrusted comment", with_line(0, "hello"), key.setting(), "1.5.0",
       "update signature is malformed: the first line is not an untrusted comment"},
  };
  // Only here is each signature file base64-encoded, so the malformed-line cases reach the parser.
  // The line sizes follow from the format: 74 is a 2-byte tag, an 8-byte id and a 64-byte
  // signature.
  for (const auto& c : cases) {
    EXPECT_EQ(verify(c.key_setting, testing::base64(c.signature_file), c.version, file), std::unexpected(c.text))
        << c.name;
  }
  EXPECT_TRUE(verify(key.setting(), testing::base64(good), "1.5.0", file));
  // Text that is not base64 fails before any line is looked at.
  EXPECT_EQ(verify(key.setting(), "not base64!", "1.5.0", file),
            std::unexpected(std::string("update signature is malformed: not base64")));
}

TEST(Minisign, MalformedKeySettingsAreRefused) {
  const auto key = SigningKey::generate();
  // The setting is base64 of a two-line file, and its second line is base64 of the key line. Each
  // case rebuilds the setting with one flaw.
  const auto file = decode(key.setting());
  const auto lines = lines_of(file);
  auto raw = decode(lines[1]);
  // With the tag set to ED, a signature tag, a full-length line is refused as not Ed25519. The
  // 41-byte case is one byte short of 42: a 2-byte tag, an 8-byte id and a 32-byte key.
  raw.replace(0, 2, "ED");
  struct Case {
    std::string setting;
    const char* detail;
  } cases[] = {
      {"", "not a two-line minisign public key"},
      {"%%%", "not base64"},
      {testing::base64(lines[1] + "\n"), "not a two-line minisign public key"},
      {testing::base64(lines[0] + "\n" + testing::base64(raw.substr(0, 41)) + "\n"),
       "the key line is not 42 bytes of base64"},
      {testing::base64(lines[0] + "\n" + testing::base64(raw) + "\n"), "not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_minisign_public_key(c.setting),
              std::unexpected("update public key setting is malformed: " + std::string(c.detail)))
        << c.setting;
  }
}

// The signing tool itself and this code agree, both ways, in both formats.
TEST(Minisign, InteroperatesWithTheSigningTool) {
  // Needs the minisign tool on the path. Both directions are checked for legacy and prehashed
  // signatures.
  testing::TempDir dir;
  const auto pub = dir / "release.pub";
  const auto sec = dir / "release.key";
  // -W creates a key without a password, so signing needs no input.
  auto generated = testing::run_tool({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const auto artifact = dir / "torvel-1.5.0-linux-x86_64";
  // Split after \x7f for the same hex-escape reason, and the length 4 bounds the first part.
  testing::write_file(artifact, std::string("\x7f"
                                            "ELF",
                                            4) +
                                    std::string(100000, 'z'));
  // The tool's whole public key file, base64-encoded, is the setting format that
  // parse_minisign_public_key takes.
  const std::string setting = testing::base64(testing::read_file(pub));
  const auto key = SigningKey::generate();

  for (bool legacy : {false, true}) {
    std::vector<std::string> sign = {"minisign", "-S",
                                     "-s",       sec.string(),
                                     "-m",       artifact.string(),
                                     "-t",       "timestamp:1797465600 file:torvel-1.5.0-linux-x86_64 version:1.5.0"};
    // -l asks for a legacy signature, so prehashed must then be false.
    if (legacy) sign.push_back("-l");
    auto signed_run = testing::run_tool(sign);
    ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
    // The tool writes its signature beside the file, with .minisig added to the name.
    const auto signature = testing::read_file(dir / "torvel-1.5.0-linux-x86_64.minisig");
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_TRUE(verify(setting, testing::base64(signature), "1.5.0", testing::read_file(artifact))) << legacy;
    EXPECT_EQ(verify(setting, testing::base64(signature), "1.6.0", testing::read_file(artifact)),
              std::unexpected(std::string("update signature is not for version 1.6.0 (trusted comment: "
                                          "timestamp:1797465600 file:torvel-1.5.0-linux-x86_64 version:1.5.0)")));

    // And the tool accepts what the fixtures sign.
    testing::write_file(dir / "ours.minisig", key.sign(testing::read_file(artifact), "version:1.5.0", !legacy));
    // The second line of the decoded setting is the base64 key line that the tool's -P option
    // takes.
    const std::string our_key_line = lines_of(decode(key.setting()))[1];
    auto checked = testing::run_tool(
        {"minisign", "-V", "-P", our_key_line, "-m", artifact.string(), "-x", (dir / "ours.minisig").string()});
    // The tool must accept the fixture's signature in both forms, checked with only that key line.
    EXPECT_EQ(checked.exit_code, 0) << checked.err << checked.out;
  }
}

}  // namespace
}  // namespace torvel
