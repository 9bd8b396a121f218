#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clientcheck/clientcheck.hpp"
#include "support/test_support.hpp"

namespace launcher::clientcheck {
namespace {

namespace fs = std::filesystem;

class ClientCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Game.Executable = "bin/game.exe";
    m.Files = {
        file("bin/game.exe", kExe, true),
        file("data/a.pak", kA, false),
        file("data/b.pak", kB, true),
    };
  }
  static manifest::ManifestFile file(const std::string& path, const std::string& content, bool critical) {
    return {.Path = path, .Size = static_cast<std::int64_t>(content.size()),
            .SHA256 = testsupport::sha256_hex(content), .Critical = critical};
  }
  void put(const std::string& path, const std::string& content) { testsupport::write_file(dir / path, content); }
  void install_all() {
    put("bin/game.exe", kExe);
    put("data/a.pak", kA);
    put("data/b.pak", kB);
  }
  std::string install() const { return dir.path().string(); }
  std::string exe() const { return (dir / "bin/game.exe").string(); }
  static std::vector<std::string> paths(const std::vector<verifier::Result>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.Path);
    return out;
  }
  CheckResult full(std::stop_token token = {}) { return EvaluateWithContext(token, install(), nullptr, m); }

  const std::string kExe = "MZ game executable";
  const std::string kA = "archive a";
  const std::string kB = "archive bb";
  testsupport::TempDir dir;
  manifest::ClientManifest m;
};

TEST_F(ClientCheckTest, EmptyOrAbsentInstallFolderIsNotInstalled) {
  for (const auto& where : {install(), (dir / "never-created").string()}) {
    SCOPED_TRACE(where);
    for (const auto& r : {EvaluateStartup(where, m), EvaluateWithContext({}, where, nullptr, m)}) {
      EXPECT_EQ(r.Status, kNotInstalled);
      EXPECT_EQ(r.Message, "Client is not installed.");
      EXPECT_EQ(r.ExecutablePath, (fs::path(where) / "bin/game.exe").string());
      EXPECT_TRUE(r.CriticalResults.empty());
      EXPECT_EQ(r.RepairFiles, 0);
    }
  }
}

TEST_F(ClientCheckTest, LeftoverPartFileMeansTheDownloadCanContinue) {
  put("data/a.pak.part", "half");
  for (const auto& r : {EvaluateStartup(install(), m), full()}) {
    EXPECT_EQ(r.Status, kDownloadIncomplete);
    EXPECT_EQ(r.Message, "Client download can continue.");
    EXPECT_EQ(r.ExecutablePath, exe());
  }
}

// Only the part file of a listed file is an unfinished download: a stray one, one left from a file
// the manifest no longer lists, or one beside a path that differs only in its folder would otherwise
// lock the player out for ever.
TEST_F(ClientCheckTest, PartFilesOfUnlistedFilesDoNotCount) {
  for (const char* stray : {"Stray.PART", "data/removed.pak.part", "a.pak.part", "data/deep/a.pak.part", "data/a.pak.PaRt"}) {
    put(stray, "not ours");
  }
  EXPECT_FALSE(HasPartialDownloads(install(), m));
  EXPECT_EQ(EvaluateStartup(install(), m).Status, kNotInstalled);
  install_all();
  EXPECT_EQ(EvaluateStartup(install(), m).Status, kReady);
  put("bin/game.exe.part", "half");
  EXPECT_TRUE(HasPartialDownloads(install(), m));
  EXPECT_EQ(EvaluateStartup(install(), m).Status, kDownloadIncomplete);
}

TEST_F(ClientCheckTest, PartFoldersAndLinkedFoldersDoNotCount) {
  fs::create_directories(dir / "data/a.pak.part");
  testsupport::TempDir elsewhere;
  testsupport::write_file(elsewhere / "game.exe.part", "outside the install folder");
  fs::create_directory_symlink(elsewhere.path(), dir / "bin");
  EXPECT_FALSE(HasPartialDownloads(install(), m));
  fs::remove(dir / "bin");
  EXPECT_EQ(EvaluateStartup(install(), m).Status, kNotInstalled);
  // A link that is itself named like a part file is an entry that is not a folder.
  fs::create_symlink(elsewhere / "game.exe.part", dir / "data/b.pak.part");
  EXPECT_TRUE(HasPartialDownloads(install(), m));
  EXPECT_FALSE(HasPartialDownloads("  ", m));
}

TEST_F(ClientCheckTest, MissingExecutableWithOtherFilesNeedsRepair) {
  put("data/a.pak", kA);
  for (const auto& r : {EvaluateStartup(install(), m), full()}) {
    EXPECT_EQ(r.Status, kNeedsRepair);
    EXPECT_EQ(r.Message, "Client files need repair.");
    EXPECT_EQ(r.ExecutablePath, exe());
    EXPECT_EQ(r.RepairFiles, 2);
    EXPECT_EQ(r.RepairBytes, static_cast<std::int64_t>(kExe.size() + kB.size()));
    EXPECT_EQ(paths(r.CriticalResults), (std::vector<std::string>{"bin/game.exe", "data/b.pak"}));
    EXPECT_EQ(r.CriticalResults[0].Status, verifier::Status::Missing);
  }
}

TEST_F(ClientCheckTest, IgnoredFilesDoNotMakeAnInstallation) {
  m.Ignore = {"data/**"};
  put("data/a.pak", kA);
  EXPECT_EQ(EvaluateStartup(install(), m).Status, kNotInstalled);
}

TEST_F(ClientCheckTest, QuickCheckTrustsSizesAndFullCheckHashes) {
  install_all();
  put("data/a.pak", std::string(kA.size(), '?'));
  CheckResult quick = EvaluateStartup(install(), m);
  EXPECT_EQ(quick.Status, kReady);
  EXPECT_EQ(quick.Message, "Ready to play.");
  EXPECT_EQ(quick.ExecutablePath, exe());
  EXPECT_TRUE(quick.CriticalResults.empty());

  std::vector<int> indexes;
  CheckResult r = EvaluateWithContext({}, install(), [&](const verifier::ScanProgress& p) { indexes.push_back(p.FileIndex); }, m);
  EXPECT_EQ(r.Status, kNeedsRepair);
  EXPECT_EQ(r.RepairFiles, 1);
  EXPECT_EQ(r.RepairBytes, static_cast<std::int64_t>(kA.size()));
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3}));
}

TEST_F(ClientCheckTest, QuickCheckFindsSizeMismatch) {
  install_all();
  put("data/b.pak", "short");
  CheckResult r = EvaluateStartup(install(), m);
  EXPECT_EQ(r.Status, kNeedsRepair);
  EXPECT_EQ(r.RepairFiles, 1);
  EXPECT_EQ(paths(r.CriticalResults), (std::vector<std::string>{"bin/game.exe", "data/b.pak"}));
  EXPECT_EQ(r.CriticalResults[1].Status, verifier::Status::SizeMismatch);
}

TEST_F(ClientCheckTest, PresentExecutableWithPartFile) {
  install_all();
  put("data/a.pak.part", "stale");
  EXPECT_EQ(EvaluateStartup(install(), m).Status, kDownloadIncomplete);
  CheckResult r = full();  // the full check judges the files by their hashes alone
  EXPECT_EQ(r.Status, kReady);
  ASSERT_EQ(paths(r.CriticalResults), (std::vector<std::string>{"bin/game.exe", "data/b.pak"}));
  EXPECT_EQ(r.CriticalResults[0].Status, verifier::Status::Valid);
  EXPECT_EQ(r.CriticalResults[1].Status, verifier::Status::Valid);
  EXPECT_EQ(r.CriticalResults[1].ActualSHA256, m.Files[2].SHA256);
}

TEST_F(ClientCheckTest, CancelledFullCheckNeedsVerification) {
  install_all();
  std::stop_source stop;
  stop.request_stop();
  CheckResult r = full(stop.get_token());
  EXPECT_EQ(r.Status, kNeedsVerification);
  EXPECT_EQ(r.Message, "Client verification was canceled.");
  EXPECT_TRUE(r.ExecutablePath.empty());
  EXPECT_TRUE(r.CriticalResults.empty());
}

TEST_F(ClientCheckTest, UnplaceableExecutableIsInvalid) {
  install_all();
  // Named outside, or reached through a link that leads outside.
  testsupport::TempDir elsewhere;
  testsupport::write_file(elsewhere / "game.exe", kExe);
  fs::create_directory_symlink(elsewhere.path(), dir / "linked");
  std::vector<CheckResult> results;
  for (const char* executable : {"../game.exe", "linked/game.exe"}) {
    m.Game.Executable = executable;
    results.push_back(EvaluateStartup(install(), m));
    results.push_back(full());
  }
  for (const auto& r : results) {
    EXPECT_EQ(r.Status, kNeedsRepair);
    EXPECT_EQ(r.Message, "Client executable path is invalid.");
    EXPECT_TRUE(r.ExecutablePath.empty());
    EXPECT_TRUE(r.CriticalResults.empty());
    EXPECT_EQ(r.RepairFiles, 0);
  }
}

}  // namespace
}  // namespace launcher::clientcheck
