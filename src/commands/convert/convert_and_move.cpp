#include "commands/convert/convert_and_move.h"

namespace torvel {

std::expected<std::string, std::string> convert_and_move(App&, ConvertJobs&, const ConvertConfig&) {
  return std::unexpected(std::string("convert_and_move is not available in this build"));
}

}  // namespace torvel
