#include <gtest/gtest.h>

#include "core/verifier/verifier.hpp"

namespace launcher::verifier {
namespace {

TEST(MatchesPattern, Table) {
  struct Case {
    const char* path;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      // Exact text and folder patterns.
      {"config/user.cfg", "config/user.cfg", true},
      {"data", "data/**", true},
      {"data/x/y.bin", "data/**", true},
      {"database.bin", "data/**", false},
      {"data2/x", "data/**", false},
      {"a/data/x", "data/**", false},
      {"data/x", "  data/**  ", true},
      {"  data/x ", "data/**", true},
      {"data/x", "", false},
      {"", "*", false},
      {"x", "/**", false},
      // Stars never cross a "/".
      {"game.ini", "*.ini", true},
      {"system/game.ini", "*.ini", false},
      {"system/game.ini", "*/*.ini", true},
      {"a/b/c.ini", "a/*/c.ini", true},
      {"a/b/d/c.ini", "a/*/c.ini", false},
      {"a/b/c.ini", "a/**/c.ini", true},  // "**" inside works like "*"
      {"a/b/d/c.ini", "a/**/c.ini", false},
      {"logs/x.log", "logs/*", true},
      {"logs/sub/x.log", "logs/*", false},
      {"abc", "a*b*c", true},
      {"axbyc", "a*b*c", true},
      {"abcd", "a*b*c", false},
      {"ab", "*", true},
      // "?" is one character, never "/", and counts runes.
      {"a1.txt", "a?.txt", true},
      {"a12.txt", "a?.txt", false},
      {"a/.txt", "a?.txt", false},
      {"\xC3\xA9.txt", "?.txt", true},
      // Classes.
      {"save3.dat", "save[0-9].dat", true},
      {"saveX.dat", "save[0-9].dat", false},
      {"saveX.dat", "save[^0-9].dat", true},
      {"save3.dat", "save[^0-9].dat", false},
      {"b", "[abc]", true},
      {"d", "[abc]", false},
      {"-", "[\\-]", true},
      {"]", "[\\]]", true},
      {"Game.INI", "*.ini", false},  // case-sensitive
      // Escapes.
      {"a*b", "a\\*b", true},
      {"axb", "a\\*b", false},
      {"a?", "a\\?", true},
      // Malformed patterns match nothing, not even themselves as text after the equality check.
      {"a", "[", false},
      {"a", "a[", false},
      {"ab", "[]a]", false},
      {"a", "[a-]", false},
      {"a", "[^]", false},
      {"a", "a\\", false},
      {"x/a", "*/[", false},
      {"[", "[", true},  // plain equality comes first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " ~ " + c.pattern);
    EXPECT_EQ(MatchesPattern(c.path, c.pattern), c.match);
  }
}

TEST(MatchesAny, AnyPatternOfTheList) {
  const std::vector<std::string> patterns = {"[", "logs/**", "*.cfg"};
  EXPECT_TRUE(MatchesAny("logs/today.txt", patterns));
  EXPECT_TRUE(MatchesAny("user.cfg", patterns));
  EXPECT_FALSE(MatchesAny("bin/user.cfg", patterns));
  EXPECT_FALSE(MatchesAny("x", {}));
}

}  // namespace
}  // namespace launcher::verifier
