#include "core/buildidentity/buildidentity.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::buildidentity {
namespace {

using testsupport::ScopedEnv;

const std::string kHost = UPDATE_SERVER_HOST;

Metadata Brimvale() {
  return Metadata{.GameSlug = "eldmar-brimvale",
                  .ConfigURL = "https://" + kHost + "/api/public/games/eldmar-brimvale/config",
                  .ProductName = "Eldmar Brimvale",
                  .DisplayName = "Eldmar: Brimvale",
                  .ExecutableName = "BrimvaleLauncher",
                  .StorageNamespace = "Eldmar Brimvale Launcher"};
}

TEST(BuildIdentity, ThisBuildDerivesTheShortcutAndFolderNames) {
  auto id = New(Brimvale());
  ASSERT_TRUE(id) << id.error().text();
  const Metadata& m = id->metadata();
  EXPECT_EQ(m.InstallDirectoryName, "Eldmar Brimvale (eldmar-brimvale)");
  EXPECT_EQ(m.LauncherShortcutName, "Eldmar Brimvale Launcher (eldmar-brimvale)");
  EXPECT_EQ(m.GameShortcutName, "Eldmar Brimvale (eldmar-brimvale)");
  EXPECT_EQ(m.IconNamespace, "Eldmar Brimvale Launcher");
  EXPECT_FALSE(id->IsDefaultGame());
  EXPECT_EQ(id->ConfigURLForRuntime("1.0.3"), m.ConfigURL);
}

TEST(BuildIdentity, JsonHasTheTenKeysInOrderEvenWhenEmpty) {
  auto j = ToJSON(Metadata{});
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) {
    keys.push_back(k);
    EXPECT_EQ(v, "");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"gameSlug", "configUrl", "productName", "displayName", "executableName",
                                            "storageNamespace", "installDirectoryName", "launcherShortcutName",
                                            "gameShortcutName", "iconNamespace"}));
}

TEST(BuildIdentity, NonDefaultGameDerivesEmptyFieldsFromTheSlug) {
  auto id = New(Metadata{.GameSlug = "  star-fall2  "});
  ASSERT_TRUE(id) << id.error().text();
  const Metadata& m = id->metadata();
  EXPECT_EQ(m.GameSlug, "star-fall2");
  EXPECT_EQ(m.ConfigURL, "https://" + kHost + "/api/public/games/star-fall2/config");
  EXPECT_EQ(m.ProductName, "star-fall2");
  EXPECT_EQ(m.DisplayName, "star-fall2");
  EXPECT_EQ(m.ExecutableName, "star_fall2_launcher");
  EXPECT_EQ(m.StorageNamespace, "star-fall2 Launcher");
  EXPECT_EQ(m.InstallDirectoryName, "star-fall2 (star-fall2)");
  EXPECT_EQ(m.LauncherShortcutName, "star-fall2 Launcher (star-fall2)");
  EXPECT_EQ(m.IconNamespace, "star-fall2 Launcher");
}

TEST(BuildIdentity, DefaultGameFillsBlankFieldsWithItsFixedNames) {
  Identity id = Default();
  const Metadata& m = id.metadata();
  EXPECT_TRUE(id.IsDefaultGame());
  EXPECT_EQ(m.ConfigURL, "https://" + kHost + "/api/public/config");
  EXPECT_EQ(m.ProductName, "Orveth");
  EXPECT_EQ(m.DisplayName, "Eldmar: Orveth - Ember vs Frost");
  EXPECT_EQ(m.ExecutableName, "Orveth");
  EXPECT_EQ(m.StorageNamespace, "Corvane Games Launcher");
  EXPECT_EQ(m.InstallDirectoryName, "Eldmar Toskar");
  EXPECT_EQ(m.LauncherShortcutName, "Orveth Launcher");
  EXPECT_EQ(m.GameShortcutName, "Eldmar Orveth");
  EXPECT_EQ(m.IconNamespace, "Orveth Launcher");

  // White space counts as blank for the default game, and given names are kept.
  auto custom = New(Metadata{.GameSlug = "eldmar-toskar", .ProductName = "   ", .DisplayName = "Custom: Title"});
  ASSERT_TRUE(custom) << custom.error().text();
  EXPECT_EQ(custom->metadata().ProductName, "Orveth");
  EXPECT_EQ(custom->metadata().DisplayName, "Custom: Title");
}

TEST(BuildIdentity, SlugRules) {
  struct Case {
    const char* slug;
    bool ok;
  } cases[] = {
      {"eldmar-brimvale", true}, {"a", true},         {"a1-b2-c3", true}, {" padded ", true},
      {"Eldmar", false},         {"-lead", false},    {"trail-", false},  {"two--hyphens", false},
      {"", false},               {"under_score", false}, {"sp ace", false}, {"é", false},
      {"\u00a0eldmar\u3000", true},  // Unicode white space is trimmed too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    auto id = New(Metadata{.GameSlug = c.slug});
    EXPECT_EQ(id.has_value(), c.ok);
    if (!c.ok && !id) {
      EXPECT_EQ(id.error().text(), "game slug " + quote(TrimSpace(c.slug)) + " is invalid");
    }
  }
}

TEST(BuildIdentity, ValidationMessages) {
  struct Case {
    const char* name;
    Metadata metadata;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"blank product name is content, then required", {.GameSlug = "g", .ProductName = "  "}, "product name is required"},
      {"storage namespace with a trailing space",
       {.GameSlug = "g", .StorageNamespace = "G Launcher "},
       "storage namespace contains invalid Windows filename characters"},
      {"doubled space in a shortcut name",
       {.GameSlug = "g", .LauncherShortcutName = "G  Launcher"},
       "launcher shortcut name contains invalid Windows filename characters"},
      {"colon in the icon namespace",
       {.GameSlug = "g", .IconNamespace = "G:Launcher"},
       "icon namespace contains invalid Windows filename characters"},
      {"non-default game on the default storage namespace",
       {.GameSlug = "g", .StorageNamespace = "Corvane Games Launcher"},
       "non-default game must not use the default storage namespace"},
      {"default game on its own storage namespace",
       {.GameSlug = "eldmar-toskar", .StorageNamespace = "Corvane Games Launcher"},
       nullptr},
      {"executable name with a folder", {.GameSlug = "g", .ExecutableName = "bin/launcher"},
       "executable name must be a file name without extension"},
      {"scheme in capitals", {.GameSlug = "g", .ConfigURL = "HTTPS://example.test/config"}, nullptr},
      {"host with port and user", {.GameSlug = "g", .ConfigURL = "https://u@example.test:8443/c"}, nullptr},
      {"plain http", {.GameSlug = "g", .ConfigURL = "http://example.test/config"},
       "config URL must be an absolute HTTPS URL"},
      {"no host", {.GameSlug = "g", .ConfigURL = "https:///config"}, "config URL must be an absolute HTTPS URL"},
      {"relative", {.GameSlug = "g", .ConfigURL = "/api/config"}, "config URL must be an absolute HTTPS URL"},
      {"white-space URL", {.GameSlug = "g", .ConfigURL = "   "}, "config URL is required"},
      {"no-break spaces only", {.GameSlug = "g", .ProductName = "\u00a0\u00a0"}, "product name is required"},
      {"space in the path", {.GameSlug = "g", .ConfigURL = "https://example.test/a config"}, nullptr},
      {"space in the host", {.GameSlug = "g", .ConfigURL = "https://exa mple.test/config"},
       "config URL must be an absolute HTTPS URL"},
      {"port that is not a number", {.GameSlug = "g", .ConfigURL = "https://example.test:x/config"},
       "config URL must be an absolute HTTPS URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = New(c.metadata);
    if (c.error == nullptr) {
      EXPECT_TRUE(id) << id.error().text();
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().text(), c.error);
    }
  }
}

TEST(BuildIdentity, SafeWindowsName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Eldmar: Brimvale (x)", "Eldmar Brimvale (x)"},
      {"  a  b  ", "a b"},
      {"a\\/:*?\"<>|b", "a b"},
      {"a :b", "a b"},
      {"", ""},
      {"***", ""},
      {"\u00a0Eldmar\u2003\u2003Brimvale\u2028", "Eldmar Brimvale"},
      {"\xC2", "\xC2"},  // a cut-short character is content, not space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeWindowsName(c.in), c.out);
  }
}

TEST(BuildIdentity, ConfigUrlOverrideOnlyForDevelopmentBuilds) {
  auto id = New(Brimvale());
  ASSERT_TRUE(id);
  const std::string own = id->metadata().ConfigURL;
  struct Case {
    const char* version;
    std::optional<std::string> toskar, varnel;
    std::string want;
  } cases[] = {
      {"1.0.0-dev", "   ", " https://dev.test/b ", "https://dev.test/b"},
      {"1.0.0-dev", "https://dev.test/a", "https://dev.test/b", "https://dev.test/a"},
      {" 2.0-dev ", std::nullopt, "not even a url", "not even a url"},
      {"1.0.0-dev", std::nullopt, std::nullopt, own},
      {"1.0.0-dev", "", "  ", own},
      {"1.0.3", "https://dev.test/a", "https://dev.test/b", own},
      {"1.0.3-devel", "https://dev.test/a", std::nullopt, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ScopedEnv toskar("TOSKAR_LAUNCHER_CONFIG_URL", c.toskar);
    ScopedEnv varnel("VARNEL_LAUNCHER_CONFIG_URL", c.varnel);
    EXPECT_EQ(id->ConfigURLForRuntime(c.version), c.want);
  }
}

}  // namespace
}  // namespace launcher::buildidentity
