#include "commands/preview/prepare_preview.h"

namespace torvel {

std::expected<std::string, std::string> prepare_preview(App&, const std::string&) {
  return std::unexpected(std::string("prepare_preview is not available in this build"));
}

}  // namespace torvel
