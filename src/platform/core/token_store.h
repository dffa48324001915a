// Named text values under the user's Secret Service keyring (libsecret):
// the sign-in tokens "access_token" and "refresh_token". The calls block
// on the keyring daemon: run them off the event-loop thread.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace torvel {

class ProtectedTokenStore {
 public:
  // `application`: the identifier the values are filed under.
  explicit ProtectedTokenStore(std::string application) : application_(std::move(application)) {}

  [[nodiscard]] std::expected<std::optional<std::string>, std::string> get(const std::string& name) const;
  [[nodiscard]] std::expected<void, std::string> set(const std::string& name, const std::string& value) const;
  // Deleting a value that is not there succeeds.
  [[nodiscard]] std::expected<void, std::string> remove(const std::string& name) const;

 private:
  std::string application_;
};

}  // namespace torvel
