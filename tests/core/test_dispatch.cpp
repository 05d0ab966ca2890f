#include <gtest/gtest.h>

#include "core/host/dispatch.h"

using korvessa::dispatch::decide;
using korvessa::dispatch::Role;

namespace {

struct Case {
  std::vector<std::string> args;
  std::string heartbeat;
  bool watchdog_setting;
  Role role;
  std::vector<std::string> role_args;
  bool loads_config;
};

}  // namespace

TEST(Dispatch, ChoosesRoleAndArguments) {
  const std::vector<Case> cases = {
      {{"--info", "--recorder"}, "", true, Role::recorder, {"--info", "--recorder"}, false},
      {{"--recorder", "--version"}, "hb", true, Role::recorder, {"--recorder", "--version"}, false},
      {{"x", "y", "--recorder"}, "", true, Role::recorder, {"x", "y", "--recorder"}, false},
      {{"--version", "--info"}, "", true, Role::version, {"--version", "--info"}, false},
      {{"--info"}, "", true, Role::info, {"--info"}, false},
      // look-alikes are ordinary arguments
      {{"--recorder=1", "-version", "--INFO"}, "", true, Role::watchdog,
       {"--recorder=1", "-version", "--INFO"}, true},
      {{"a"}, "", false, Role::application, {"a"}, true},
      {{"a"}, "/run/hb", true, Role::application, {"a"}, false},
      {{"--no-watchdog", "b", "--no-watchdog"}, "", true, Role::application,
       {"b", "--no-watchdog"}, false},
      {{"--no-watchdog"}, "/run/hb", true, Role::application, {}, false},
  };
  for (const auto& c : cases) {
    bool loaded = false;
    auto d = decide(c.args, c.heartbeat, [&] {
      loaded = true;
      return c.watchdog_setting;
    });
    EXPECT_EQ(d.role, c.role) << c.args.size();
    EXPECT_EQ(d.args, c.role_args);
    EXPECT_EQ(loaded, c.loads_config);
  }
}

TEST(Dispatch, ConfigFailurePropagates) {
  EXPECT_THROW(decide({}, "", []() -> bool { throw std::runtime_error("bad json"); }),
               std::runtime_error);
}
