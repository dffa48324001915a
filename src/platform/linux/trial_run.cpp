/*
 * Checks that a downloaded release starts and answers. It runs the program with --version under a
 * time limit and an environment holding only PATH. It accepts the release only when the program
 * exits with code 0 and prints exactly the expected version followed by one newline. Every other
 * outcome comes back as a readable failure text.
 */
#include "platform/core/trial_run.h"

#include <cstdlib>

#include "platform/core/child_process.h"
#include "platform/core/text.h"

namespace torvel {

namespace {

// Whole seconds print in seconds and anything else in milliseconds: 5000 ms gives "5 s", while
// 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// What the release printed, short and fit for a failure text.
std::string shown(std::string_view output) {
  constexpr std::size_t kShown = 200;
  if (output.ends_with('\n')) output.remove_suffix(1);
  // A 200-byte cut can split a multi-byte character, and utf8_lossy turns the split bytes into a
  // replacement character.
  std::string text = utf8_lossy(output.substr(0, kShown));
  if (output.size() > kShown) text += "...";
  return text;
}

}  // namespace

std::expected<void, std::string> check_trial_run(const std::filesystem::path& program, const std::string& version,
                                                 std::chrono::milliseconds limit) {
  // A tag such as "v1.2.3" is compared as "1.2.3".
  const std::string expected = version.starts_with('v') ? version.substr(1) : version;
  ChildCommand command(program, {"--version"}, limit);
  // Nothing of the user's session (display, bus, folders) reaches it: a
  // release that needs any of them to answer is not one that starts here.
  command.environment.emplace();
  if (const char* path = std::getenv("PATH"); path != nullptr)
    command.environment->push_back("PATH=" + std::string(path));
  auto ran = run_to_completion(command);
  if (!ran) {
    // A timeout is told apart from other start failures only by this exact error text, so it has
    // to stay in step with the text run_to_completion gives.
    if (ran.error() == program.filename().string() + " did not finish within " + duration_text(limit)) {
      return std::unexpected("update download did not answer --version within " + duration_text(limit));
    }
    return std::unexpected("update download could not be started: " + ran.error());
  }
  if (!ran->exit_code)
    return std::unexpected(std::string("update download was ended by a signal when asked its version"));
  if (*ran->exit_code != 0) {
    return std::unexpected("update download exited with " + std::to_string(*ran->exit_code) +
                           " when asked its version");
  }
  // The match is exact: "1.2.3\n" passes, while "1.2.3", "1.2.3\r\n" or "app 1.2.3\n" fail.
  if (ran->stdout_bytes != expected + "\n") {
    return std::unexpected("update download says it is version \"" + shown(ran->stdout_bytes) + "\", not " + expected);
  }
  return {};
}

}  // namespace torvel
