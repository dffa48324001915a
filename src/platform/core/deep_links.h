// Deep links: URLs of the application's own scheme (`torvel`) on a command
// line, kept as the current link and announced as "deep-link://new-url".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace torvel {

class App;

// The link in `args` (program first): exactly one argument that parses as
// an absolute URL whose scheme, lower-cased, is one of `schemes`. The
// result is the parser's serialisation (scheme in lower case).
[[nodiscard]] std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                                             const std::vector<std::string>& schemes);

class DeepLinkHandler {
 public:
  explicit DeepLinkHandler(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  // Applies the test to a command line; a link becomes the current one and
  // is broadcast. Event-loop thread.
  void handle_command_line(App& app, const std::vector<std::string>& args);

  // The last link accepted, as a list of one URL (empty before any).
  [[nodiscard]] const std::vector<std::string>& current() const { return current_; }

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
};

}  // namespace torvel
