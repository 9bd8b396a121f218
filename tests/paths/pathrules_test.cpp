#include "core/paths/pathrules.hpp"

#include <gtest/gtest.h>

namespace launcher::paths {
namespace {

struct Case {
  const char* in;
  const char* clean;
  bool abs;
};

TEST(PathRules, Posix) {
  const Case cases[] = {
      {"", ".", false},
      {"/", "/", true},
      {"//home//u/./games/", "/home/u/games", true},
      {"/home/u/../../..", "/", true},
      {"a/../../b", "../b", false},
      {"Games/Eldmar", "Games/Eldmar", false},
      {"C:\\Games", "C:\\Games", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(posix::Clean(c.in), c.clean);
    EXPECT_EQ(posix::IsAbs(c.in), c.abs);
  }
  EXPECT_EQ(posix::Join({"/base/", "", "cache", "branding/"}), "/base/cache/branding");
  EXPECT_EQ(posix::Join({"", ""}), "");
  EXPECT_EQ(posix::Base("/a/Corvane Games Launcher/"), "Corvane Games Launcher");
  EXPECT_EQ(posix::Dir("/a/b/config.json"), "/a/b");
  EXPECT_EQ(posix::Dir("config.json"), ".");
}

TEST(PathRules, Windows) {
  const Case cases[] = {
      {"C:/Games/../Eldmar/", "C:\\Eldmar", true},
      {"C:\\", "C:\\", true},
      {"c:\\a\\\\b\\.\\c", "c:\\a\\b\\c", true},
      {"C:\\..\\..", "C:\\", true},
      {"C:Games", "C:Games", false},
      {"C:", "C:.", false},
      {"\\Games\\Eldmar", "\\Games\\Eldmar", false},
      {"\\\\server\\share\\Games\\..\\x", "\\\\server\\share\\x", true},
      {"//server/share/x", "\\\\server\\share\\x", true},
      {"Games\\Eldmar", "Games\\Eldmar", false},
      {"/home/u", "\\home\\u", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(windows::Clean(c.in), c.clean);
    EXPECT_EQ(windows::IsAbs(c.in), c.abs);
  }
  EXPECT_EQ(windows::Join({"C:\\Users\\u\\AppData\\Local", "Eldmar Brimvale Launcher", "cache", "branding", "manifest.json"}),
            "C:\\Users\\u\\AppData\\Local\\Eldmar Brimvale Launcher\\cache\\branding\\manifest.json");
  EXPECT_EQ(windows::Base("C:\\x\\Corvane Games Launcher"), "Corvane Games Launcher");
  EXPECT_EQ(windows::Dir("C:\\x\\Corvane Games Launcher"), "C:\\x");
  EXPECT_EQ(windows::Dir("C:\\x"), "C:\\");
  EXPECT_EQ(windows::Dir("\\\\host\\share"), "\\\\host\\share");
  EXPECT_EQ(windows::Dir("\\\\host\\share\\x"), "\\\\host\\share\\");
}

}  // namespace
}  // namespace launcher::paths
