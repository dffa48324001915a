#include "commands/cut_moments/cut_moments.h"

namespace torvel {

std::expected<std::string, std::string> cut_moments(App&, CutMomentsJobs&, const CutMomentsConfig&) {
  return std::unexpected(std::string("cut_moments is not available in this build"));
}

}  // namespace torvel
