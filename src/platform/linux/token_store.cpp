/*
 * Keeps named tokens in the user's keyring through libsecret, finding each secret by two string
 * attributes: the application and the token's name. All three calls use the one schema that
 * token_schema builds, and each passes its attributes as a nullptr-ended list. A failure comes
 * back as text.
 */
#include "platform/core/token_store.h"

#include <libsecret/secret.h>

#include "platform/linux/gerror_text.h"

namespace torvel {

namespace {

const SecretSchema* token_schema() {
  // Built on first use and kept for the life of the process, so the returned pointer stays valid;
  // the attribute list ends with a null-named entry.
  static const SecretSchema schema = {"com.nordekt.torvel.Token",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, static_cast<SecretSchemaAttributeType>(0)},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> ProtectedTokenStore::get(const std::string& name) const {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(token_schema(), nullptr, &error, "application", application_.c_str(),
                                             "name", name.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error_text(error, "keyring lookup failed"));
  // No error and no value means there is no token under this name: the result is an empty
  // optional, not a failure.
  if (value == nullptr) return std::optional<std::string>{};
  std::string text = value;
  secret_password_free(value);
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> ProtectedTokenStore::set(const std::string& name, const std::string& value) const {
  GError* error = nullptr;
  // The label is what keyring tools show; for example, application "app" and name "key" give "app
  // key".
  const std::string label = application_ + " " + name;
  const gboolean stored =
      secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                 &error, "application", application_.c_str(), "name", name.c_str(), nullptr);
  // A false result without an error also counts as a failure.
  if (!stored || error != nullptr) return std::unexpected(take_error_text(error, "keyring store failed"));
  return {};
}

std::expected<void, std::string> ProtectedTokenStore::remove(const std::string& name) const {
  GError* error = nullptr;
  secret_password_clear_sync(token_schema(), nullptr, &error, "application", application_.c_str(), "name", name.c_str(),
                             nullptr);
  // Only an error fails, since the call's result is ignored: clearing a name that has no token
  // still succeeds.
  if (error != nullptr) return std::unexpected(take_error_text(error, "keyring delete failed"));
  return {};
}

}  // namespace torvel
