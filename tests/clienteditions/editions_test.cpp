#include <gtest/gtest.h>

#include "core/clienteditions/editions.hpp"

namespace launcher::clienteditions {
namespace {

Edition remote(std::string key, bool available, std::string url = "") {
  return Edition{.key = std::move(key), .available = available, .manifest_url = std::move(url)};
}

TEST(Resolve, OtherGamesHaveNoEditions) {
  auto got = Resolve("eldmar-brimvale", {remote("bogus", true)}, "https://cdn.test/c.json");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

TEST(Resolve, EmptyListMakesClassicAvailableOnTheDefaultManifest) {
  auto got = Resolve(kEditionGameSlug, {}, "https://cdn.test/c.json");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (Edition{"classic", "Classic", true, "https://cdn.test/c.json", DefaultPath("classic")}));
  EXPECT_EQ((*got)[1], (Edition{"interlude", "Interlude", false, "", DefaultPath("interlude")}));

  auto none = Resolve(kEditionGameSlug, {}, "");
  ASSERT_TRUE(none);
  EXPECT_FALSE((*none)[0].available);
}

TEST(Resolve, RemoteListDecidesBothEditions) {
  struct Case {
    const char* name;
    std::vector<Edition> list;
    const char* error;  // nullptr when accepted
  };
  const Case cases[] = {
      {"duplicate", {remote("interlude", false), remote("interlude", false)}, "invalid or duplicate client edition"},
      {"unknown key", {remote("Classic", false)}, "invalid or duplicate client edition"},
      {"available over http", {remote("classic", true, "http://cdn.test/c.json")}, "invalid edition manifest URL"},
      {"available without url", {remote("interlude", true)}, "invalid edition manifest URL"},
      {"unavailable with any url", {remote("classic", false, "not a url")}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Resolve(kEditionGameSlug, c.list, "https://cdn.test/default.json");
    if (c.error == nullptr) {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  // Names and folders stay the launcher's own; a listed URL is trimmed; the default manifest is
  // not used once a list is given.
  auto got = Resolve(kEditionGameSlug,
                     {Edition{"interlude", "Renamed", true, "https://cdn.test/i.json ", "/elsewhere"}},
                     "https://cdn.test/default.json");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0], (Edition{"classic", "Classic", false, "", DefaultPath("classic")}));
  EXPECT_EQ((*got)[1], (Edition{"interlude", "Interlude", true, "https://cdn.test/i.json", DefaultPath("interlude")}));
}

TEST(Select, PrefersTheAvailableEditionAsked) {
  const std::vector<Edition> both = {{"classic", "Classic", true, "a", ""}, {"interlude", "Interlude", true, "b", ""}};
  const std::vector<Edition> classic_off = {{"classic", "Classic", false, "", ""},
                                            {"interlude", "Interlude", true, "b", ""}};
  const std::vector<Edition> none = {{"classic", "Classic", false, "", ""}, {"interlude", "Interlude", false, "", ""}};
  EXPECT_EQ(Select(both, "interlude").key, "interlude");
  EXPECT_EQ(Select(both, "other").key, "classic");
  EXPECT_EQ(Select(classic_off, "classic").key, "interlude");
  EXPECT_EQ(Select(none, "interlude").key, "classic");
  EXPECT_EQ(Select({}, "classic"), Edition{});
}

TEST(Names, KnownKeysAndDefaults) {
  EXPECT_EQ(Name("interlude"), "Interlude");
  EXPECT_EQ(Name("classic"), "Classic");
  EXPECT_EQ(Name("other"), "Classic");
  EXPECT_TRUE(DefaultPath("interlude").ends_with("Eldmar Quellmoor/Interlude") ||
              DefaultPath("interlude").ends_with("Eldmar Quellmoor\\Interlude"));
}

}  // namespace
}  // namespace launcher::clienteditions
