#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::platform {
namespace {

using testsupport::ScopedEnv;

TEST(PlatformFolders, DataFoldersFollowTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg, appdata, home, profile;
    const char* local, *roaming, *home_dir;
  } cases[] = {
      {"plain home", std::nullopt, std::nullopt, "/home/u", std::nullopt, "/home/u/.local/share", "/home/u/.local/share",
       "/home/u"},
      {"XDG data home", "/data", std::nullopt, "/home/u", std::nullopt, "/data", "/data", "/home/u"},
      {"relative XDG value is ignored", "rel", std::nullopt, "/home/u", std::nullopt, "/home/u/.local/share",
       "/home/u/.local/share", "/home/u"},
      {"APPDATA and USERPROFILE when set", std::nullopt, "/roam", "/home/u", "/profile", "/home/u/.local/share", "/roam",
       "/profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg), appdata("APPDATA", c.appdata), home("HOME", c.home),
        profile("USERPROFILE", c.profile);
    EXPECT_EQ(local_app_data_dir().value(), c.local);
    EXPECT_EQ(roaming_app_data_dir().value(), c.roaming);
    EXPECT_EQ(home_dir().value(), c.home_dir);
  }
}

}  // namespace
}  // namespace launcher::platform
