/*
 * Checks in one table that the automation flag is found only as an exact argument after argv[0],
 * and that every copy of it is removed from the program's arguments while the rest keep their
 * order.
 */
#include "platform/core/automation_flag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvel {
namespace {

TEST(AutomationFlag, FoundAfterTheProgramPathAndLeftOutOfTheProgramsArgs) {
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    bool automation;
    Args program;
  } cases[] = {
      {{}, false, {}},
      {{"torvel"}, false, {"torvel"}},
      {{"torvel", "--automation"}, true, {"torvel"}},
      {{"torvel", "a.mp4", "--automation", "b.mp4"}, true, {"torvel", "a.mp4", "b.mp4"}},
      {{"torvel", "--automation", "--automation"}, true, {"torvel"}},
      {{"--automation"}, false, {"--automation"}},  // the program's own path
      {{"torvel", "--automation=1", "-automation"}, false, {"torvel", "--automation=1", "-automation"}},
      {{"torvel", "torvel://open?--automation"}, false, {"torvel", "torvel://open?--automation"}},
  };
  for (const auto& c : cases) {
    // Names the argument list of any failing case in the output.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(has_automation_flag(c.args), c.automation);
    EXPECT_EQ(without_automation_flag(c.args), c.program);
  }
}

}  // namespace
}  // namespace torvel
