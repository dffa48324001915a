/*
 * Turns the update server's answer into a decision. A 204 answer, or a version no newer than the
 * running one, means no update. Otherwise the manifest must be a JSON object whose platforms
 * object has an entry for this platform with an https url and a signature. That signature is
 * checked against the version text before an AvailableUpdate is returned. Most failures carry the
 * prefix "update check failed", while a signature failure passes on its own text.
 */
#include "platform/core/update_manifest.h"

#include <nlohmann/json.hpp>

#include "platform/core/https_fetch.h"

namespace torvel {

using Json = nlohmann::json;

namespace {

std::unexpected<std::string> check_failed(std::string_view detail) {
  return std::unexpected("update check failed: " + std::string(detail));
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  // A key holding any other type counts as absent, so a "notes" that is not text is dropped rather
  // than refused.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string server_answered_text(unsigned status, std::string_view reason) {
  // Appended piece by piece: g++ 12 takes `"..." + std::string&&` for an
  // overlapping copy at -O2 (GCC bug 105329).
  std::string text = "the server answered ";
  text += std::to_string(status);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

std::expected<ManifestDecision, std::string> decide_manifest(const ManifestAnswer& answer, const SemVer& current,
                                                             const MinisignPublicKey& key) {
  // 204 means the server has nothing to offer; any other status except 200 is reported with its
  // code and reason.
  if (answer.status == 204) return NoUpdate{};
  if (answer.status != 200) return check_failed(server_answered_text(answer.status, answer.reason));

  // The non-throwing parse marks bad JSON as discarded instead of raising an exception.
  const Json manifest = Json::parse(answer.body, nullptr, false);
  if (manifest.is_discarded()) return check_failed("the manifest is not JSON");
  if (!manifest.is_object()) return check_failed("the manifest is not a JSON object");
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string()) {
    return check_failed("the manifest has no version text");
  }
  const std::string version = version_it->get<std::string>();
  const auto parsed = parse_semver(version);
  if (!parsed) return check_failed("the manifest's version \"" + version + "\" is not a semantic version");
  // Never a downgrade, and nothing more is read of an old manifest.
  if (!semver_newer(*parsed, current)) return NoUpdate{};

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return check_failed("the manifest's platforms is not an object");
  }
  auto entry = platforms->find(std::string(kUpdatePlatform));
  // A newer release with no entry for this platform is not an error: there is simply nothing to
  // install here.
  if (entry == platforms->end()) return NoUpdate{};
  if (!entry->is_object()) return check_failed("the linux-x86_64 entry is not an object");
  const auto url = optional_text(*entry, "url");
  if (!url || !is_https_url(*url)) return check_failed("the linux-x86_64 url is not an absolute https address");
  const auto signature_text = optional_text(*entry, "signature");
  if (!signature_text || signature_text->empty()) return check_failed("the linux-x86_64 entry has no signature");

  // The version text goes to the signature check exactly as the manifest wrote it, not in its
  // parsed form.
  auto signature = check_release_signature(key, *signature_text, version);
  if (!signature) return std::unexpected(signature.error());
  return AvailableUpdate{
      .version = version,
      .notes = optional_text(manifest, "notes"),
      .pub_date = optional_text(manifest, "pub_date"),
      .url = *url,
      .signature = std::move(*signature),
  };
}

}  // namespace torvel
