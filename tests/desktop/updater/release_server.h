// Release 1.5.0 on a loopback HTTPS server as a release build finds it: the
// manifest, signed by a fresh key, and the release file; and the settings of
// an updater at 1.4.1 that asks this server and replaces `executable`.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/update_service.h"
#include "update_fixtures.h"

namespace torvel::testing {

class ReleaseServer {
 public:
  // `response` scripts how the release is sent; its body is `release`.
  explicit ReleaseServer(const std::string& release, StubResponse response = {});

  [[nodiscard]] UpdateSettings settings(const std::filesystem::path& executable) const;
  [[nodiscard]] std::string release_url() const;

 private:
  SigningKey key_ = SigningKey::generate();
  HttpsStub stub_;
};

}  // namespace torvel::testing
