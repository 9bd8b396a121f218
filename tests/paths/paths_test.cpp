#include "core/paths/paths.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace launcher::paths {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

buildidentity::Identity Brimvale() {
  auto id = buildidentity::New({.GameSlug = "eldmar-brimvale", .ProductName = "Eldmar Brimvale",
                                .StorageNamespace = "Eldmar Brimvale Launcher"});
  EXPECT_TRUE(id);
  return *id;
}

TEST(Paths, ResolveUsesLocalAppDataAndTheStorageNamespace) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", tmp.path().string() + "/");
  auto p = ResolveForIdentity(Brimvale());
  ASSERT_TRUE(p) << p.error().text();
  const std::string base = (tmp.path() / "Eldmar Brimvale Launcher").string();
  EXPECT_EQ(p->BaseDir, base);
  EXPECT_EQ(p->ConfigPath, base + "/config.json");
  EXPECT_EQ(p->LogsDir, base + "/logs");
  EXPECT_EQ(p->UpdatesDir, base + "/updates");
  EXPECT_EQ(p->TempDir, base + "/temp");
  EXPECT_EQ(p->RemoteConfigCache, base + "/cache/remote-config.json");
  EXPECT_EQ(p->NewsCache, base + "/cache/news.json");
  EXPECT_EQ(p->StatusCache, base + "/cache/status.json");
  EXPECT_EQ(p->ClientManifestCache, base + "/cache/client-manifest.json");
  EXPECT_EQ(p->LauncherManifestCache, base + "/cache/launcher-manifest.json");
  EXPECT_EQ(p->BrandingManifest, base + "/cache/branding/manifest.json");
  EXPECT_FALSE(fs::exists(base)) << "resolving must not create anything";
}

TEST(Paths, WithoutLocalAppDataTheUsersDataFolderIsUsed) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", tmp.path().string());
  auto p = ResolveForIdentity(Brimvale());
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->BaseDir, (tmp.path() / ".local/share/Eldmar Brimvale Launcher").string());

  ScopedEnv xdg2("XDG_DATA_HOME", (tmp.path() / "data").string());
  EXPECT_EQ(ResolveForIdentity(Brimvale())->BaseDir, (tmp.path() / "data/Eldmar Brimvale Launcher").string());
}

TEST(Paths, EnsureCreatesTheFoldersAndIsIdempotent) {
  TempDir tmp;
  Paths p = FromBase((tmp.path() / "deep/Eldmar Brimvale Launcher").string());
  ASSERT_TRUE(Ensure(p));
  for (const auto* dir : {&p.BaseDir, &p.CacheDir, &p.LogsDir, &p.UpdatesDir, &p.TempDir, &p.BrandingDir}) {
    SCOPED_TRACE(*dir);
    EXPECT_TRUE(fs::is_directory(*dir));
  }
  testsupport::write_file(p.ConfigPath, "{}");
  EXPECT_TRUE(Ensure(p));
  EXPECT_EQ(testsupport::read_file(p.ConfigPath), "{}");
  EXPECT_FALSE(fs::exists(p.ConfigPath + ".migration"));
}

// Temporaries of replaced files left by a write that was cut short go; one a writer still holds, and
// names that only look similar, stay.
TEST(Paths, EnsureRemovesStaleTemporariesButNotOnesInUse) {
  TempDir tmp;
  Paths p = FromBase((tmp.path() / "storage").string());
  ASSERT_TRUE(Ensure(p));
  const std::string stale[] = {p.ConfigPath + ".tmp-a1B2c3", p.NewsCache + ".tmp-000000",
                               p.BrandingManifest + ".tmp-ZZZZZZ"};
  for (const auto& f : stale) testsupport::write_file(f, "cut short");
  const std::string kept[] = {p.CacheDir + "/notes.tmp-1", p.CacheDir + "/x.tmp-abcdefg", p.CacheDir + "/.tmp-abcdef"};
  for (const auto& f : kept) testsupport::write_file(f, "not ours");
  const std::string busy = p.StatusCache + ".tmp-Busy01";
  testsupport::write_file(busy, "being written");
  int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(Ensure(p));
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(busy));
  ::close(fd);
  ASSERT_TRUE(Ensure(p));
  EXPECT_FALSE(fs::exists(busy));
}

TEST(Paths, EnsureFailsWhenAFolderIsAFile) {
  TempDir tmp;
  Paths p = FromBase((tmp.path() / "storage").string());
  testsupport::write_file(p.CacheDir, "not a folder");
  auto st = Ensure(p);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("cache"), std::string::npos) << st.error().text();
  EXPECT_FALSE(fs::exists(p.LogsDir)) << "folders after the failing one are not attempted";
}

TEST(Paths, LegacyConfigMigration) {
  struct Case {
    const char* name;
    const char* storage;   // folder name of the storage folder
    const char* existing;  // config.json already there, or nullptr
    const char* legacy;    // legacy config.json, or nullptr
    const char* want;      // config.json afterwards, or nullptr for absent
  } cases[] = {
      {"default game takes the legacy file", "Corvane Games Launcher", nullptr, "{\"installPath\":\"L\"}\n",
       "{\"installPath\":\"L\"}\n"},
      {"an existing config always wins", "Corvane Games Launcher", "{\"new\":1}", "{\"legacy\":1}", "{\"new\":1}"},
      {"no legacy file leaves config absent", "Corvane Games Launcher", nullptr, nullptr, nullptr},
      {"other games never migrate", "Eldmar Brimvale Launcher", nullptr, "{\"legacy\":1}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Paths p = FromBase((tmp.path() / c.storage).string());
    if (c.existing) testsupport::write_file(p.ConfigPath, c.existing);
    if (c.legacy) testsupport::write_file(tmp.path() / "Toskar Launcher/config.json", c.legacy);
    ASSERT_TRUE(Ensure(p));
    if (c.want) {
      EXPECT_EQ(testsupport::read_file(p.ConfigPath), c.want);
    } else {
      EXPECT_FALSE(fs::exists(p.ConfigPath));
    }
    EXPECT_FALSE(fs::exists(p.ConfigPath + ".migration"));
    if (c.legacy) {
      EXPECT_EQ(testsupport::read_file(tmp.path() / "Toskar Launcher/config.json"), c.legacy);
    }
  }
}

TEST(Paths, MigratedConfigIsPrivate) {
  TempDir tmp;
  Paths p = FromBase((tmp.path() / "Corvane Games Launcher").string());
  testsupport::write_file(tmp.path() / "Toskar Launcher/config.json", "{}");
  ASSERT_TRUE(Ensure(p));
  struct stat st {};
  ASSERT_EQ(::stat(p.ConfigPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace launcher::paths
