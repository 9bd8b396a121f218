#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/verifier/verifier.hpp"
#include "support/test_support.hpp"

namespace launcher::verifier {
namespace {

namespace fs = std::filesystem;
using manifest::ClientManifest;
using manifest::ManifestFile;

class VerifierTest : public ::testing::Test {
 protected:
  // Lists a file in the manifest; with `on_disk` set, writes that content at its place.
  void add(const std::string& path, const std::string& content, std::optional<std::string> on_disk = std::nullopt) {
    m.Files.push_back({.Path = path, .Size = static_cast<std::int64_t>(content.size()),
                       .SHA256 = testsupport::sha256_hex(content)});
    if (on_disk) testsupport::write_file(dir / path, *on_disk);
  }
  std::string install() const { return dir.path().string(); }
  std::string target(const std::string& rel) const { return (dir.path() / rel).string(); }

  testsupport::TempDir dir;
  ClientManifest m;
};

TEST_F(VerifierTest, QuickAndFullChecksGiveEachStatus) {
  m.Ignore = {"logs/**"};
  m.Preserve = {"config/*.cfg"};
  add("ok.bin", "good content", "good content");
  add("missing.bin", "never written");
  add("short.bin", "full length", "full");
  add("bad.bin", "right bytes", "wrong bytes");
  add("folder", "x");
  fs::create_directories(dir / "folder");
  add("logs/today.log", "whatever");
  add("config/user.cfg", "defaults", "the player's own settings");
  add("config/gone.cfg", "defaults");
  m.Files.push_back({.Path = "../outside.bin", .Size = 1, .SHA256 = std::string(64, '0')});

  struct Expect {
    Status quick;
    Status full;
    std::string reason;
  };
  const Expect expected[] = {
      {Status::Valid, Status::Valid, ""},
      {Status::Missing, Status::Missing, ""},
      {Status::SizeMismatch, Status::SizeMismatch, ""},
      {Status::Valid, Status::HashMismatch, ""},
      {Status::ReadError, Status::ReadError, "target path is a directory"},
      {Status::Ignored, Status::Ignored, ""},
      {Status::Preserved, Status::Preserved, ""},
      {Status::Missing, Status::Missing, ""},
      {Status::ReadError, Status::ReadError, "manifest path is unsafe"},
  };
  ScanResult quick = ScanMetadata(install(), m);
  auto full = ScanWithContext({}, install(), nullptr, m);
  ASSERT_TRUE(full) << full.error().text();
  ASSERT_EQ(quick.Results.size(), m.Files.size());
  ASSERT_EQ(full->Results.size(), m.Files.size());
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    const auto& q = quick.Results[i];
    const auto& f = full->Results[i];
    SCOPED_TRACE(m.Files[i].Path);
    EXPECT_EQ(q.Path, m.Files[i].Path);
    EXPECT_EQ(f.Path, m.Files[i].Path);
    EXPECT_EQ(q.Status, expected[i].quick);
    EXPECT_EQ(f.Status, expected[i].full);
    EXPECT_EQ(f.Reason, expected[i].reason);
    EXPECT_EQ(f.ExpectedSize, m.Files[i].Size);
    EXPECT_EQ(f.ExpectedSHA256, m.Files[i].SHA256);
    EXPECT_TRUE(q.ActualSHA256.empty());  // the quick check never hashes
  }
  // Where the files were found and what was measured.
  EXPECT_EQ(full->Results[0].TargetPath, target("ok.bin"));
  EXPECT_EQ(full->Results[0].ActualSHA256, m.Files[0].SHA256);
  EXPECT_EQ(full->Results[1].TargetPath, target("missing.bin"));
  EXPECT_EQ(full->Results[1].ActualSize, 0);
  EXPECT_EQ(full->Results[2].ActualSize, 4);
  EXPECT_TRUE(full->Results[2].ActualSHA256.empty());  // a size mismatch is never hashed
  EXPECT_EQ(full->Results[3].ActualSHA256, testsupport::sha256_hex("wrong bytes"));
  EXPECT_EQ(full->Results[4].ActualSize, 0);
  EXPECT_TRUE(full->Results[5].TargetPath.empty());     // ignored: nothing looked at
  EXPECT_EQ(full->Results[6].ActualSize, 25);           // preserved: present, content not examined
  EXPECT_TRUE(full->Results[6].ActualSHA256.empty());
  EXPECT_TRUE(full->Results[8].TargetPath.empty());

  EXPECT_EQ(full->TotalFiles, 9);
  EXPECT_EQ(full->ValidFiles, 3);
  EXPECT_EQ(full->RepairCount, 6);
  EXPECT_EQ(full->TotalFiles, full->ValidFiles + full->RepairCount);
  std::vector<std::string> repair;
  for (const auto& r : full->RepairFiles) repair.push_back(r.Path);
  EXPECT_EQ(repair, (std::vector<std::string>{"missing.bin", "short.bin", "bad.bin", "folder", "config/gone.cfg",
                                              "../outside.bin"}));
  EXPECT_EQ(full->RepairBytes, 13 + 11 + 11 + 1 + 8 + 1);
  EXPECT_EQ(full->TotalBytes, 12 + 13 + 11 + 11 + 1 + 8 + 8 + 8 + 1);
  EXPECT_EQ(quick.RepairCount, 5);
  EXPECT_EQ(quick.TotalBytes, full->TotalBytes);

  // The single-file checks agree with the scans.
  EXPECT_EQ(VerifyFile(install(), m, m.Files[3]).Status, Status::HashMismatch);
  EXPECT_EQ(VerifyFileMetadata(install(), m, m.Files[3]).Status, Status::Valid);
}

TEST_F(VerifierTest, ParallelScanEqualsFileByFileChecks) {
  for (int i = 0; i < 300; ++i) {
    std::string content = testsupport::random_bytes(static_cast<std::size_t>(i * 97 % 5000), static_cast<std::uint32_t>(i));
    std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    switch (i % 4) {
      case 0: add(path, content, content); break;
      case 1: add(path, content); break;
      case 2: add(path, content, content + "x"); break;
      default: {
        std::string other = content;
        if (!other.empty()) other[0] = static_cast<char>(other[0] ^ 1);
        add(path, content, other);
      }
    }
  }
  std::vector<ScanProgress> seen;
  auto scan = ScanWithContext({}, install(), [&](const ScanProgress& p) { seen.push_back(p); }, m);
  ASSERT_TRUE(scan);
  ASSERT_EQ(scan->Results.size(), m.Files.size());
  ASSERT_EQ(seen.size(), m.Files.size());
  std::int64_t bytes = 0;
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    nlohmann::json expected = VerifyFile(install(), m, m.Files[i]);
    ASSERT_EQ(nlohmann::json(scan->Results[i]), expected) << i;
    bytes += m.Files[i].Size;
    EXPECT_EQ(seen[i].Path, m.Files[i].Path);
    EXPECT_EQ(seen[i].FileIndex, static_cast<int>(i + 1));
    EXPECT_EQ(seen[i].CheckedFiles, static_cast<int>(i + 1));
    EXPECT_EQ(seen[i].TotalFiles, static_cast<int>(m.Files.size()));
    EXPECT_EQ(seen[i].CheckedBytes, bytes);
    EXPECT_EQ(seen[i].TotalBytes, scan->TotalBytes);
    EXPECT_DOUBLE_EQ(seen[i].Percent, ScanPercent(bytes, scan->TotalBytes));
  }
  EXPECT_DOUBLE_EQ(seen.back().Percent, 100.0);
}

// Large clients are looked up on several threads; the result must be that of file-by-file checks,
// in manifest order, with the same counts.
TEST_F(VerifierTest, ParallelQuickScanEqualsFileByFileChecks) {
  for (int i = 0; i < 2100; ++i) {
    std::string content(static_cast<std::size_t>(i % 13), 'q');
    std::string path = "d" + std::to_string(i % 11) + "/f" + std::to_string(i) + ".bin";
    switch (i % 3) {
      case 0: add(path, content, content); break;
      case 1: add(path, content); break;
      default: add(path, content, content + "x");
    }
  }
  ScanResult quick = ScanMetadata(install(), m);
  ASSERT_EQ(quick.Results.size(), m.Files.size());
  int repair = 0;
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    Result expected = VerifyFileMetadata(install(), m, m.Files[i]);
    ASSERT_EQ(nlohmann::json(quick.Results[i]), nlohmann::json(expected)) << i;
    repair += CountsTowardRepair(expected.Status) ? 1 : 0;
  }
  EXPECT_EQ(quick.RepairCount, repair);
  EXPECT_EQ(quick.ValidFiles, static_cast<int>(m.Files.size()) - repair);
}

// The quick scan looks files up by name in their folder; whatever is on the way, each result must be
// the one a lookup by the whole path gives.
TEST_F(VerifierTest, QuickScanByFolderEqualsLookupsByPath) {
#ifdef _WIN32
  LAUNCHER_SKIP_ON_WINDOWS("builds links and paths longer than the POSIX limit");
#else
  add("real/a.bin", "aaa", "aaa");
  add("real/b.bin", "bbb", "bb");
  add("plain-file/x.bin", "x");  // a file where a folder should be
  testsupport::write_file(dir / "plain-file", "not a folder");
  add("no-folder/x.bin", "x");
  add("a-folder", "x");
  fs::create_directories(dir / "a-folder");
  add("inner/a.bin", "aaa");  // through a link to a folder inside
  fs::create_directory_symlink(dir / "real", dir / "inner");
  add("file-link.bin", "aaa");  // a link to a file inside
  fs::create_symlink(dir / "real/a.bin", dir / "file-link.bin");
  add("dangling.bin", "x");
  fs::create_symlink(dir / "nowhere", dir / "dangling.bin");
  testsupport::TempDir outside;
  testsupport::write_file(outside / "secret.bin", "secret");
  add("linked/secret.bin", "secret");
  fs::create_directory_symlink(outside.path(), dir / "linked");
  // A file whose folder is within the kernel's path limit but whose whole path is not: looked up by
  // path it cannot be reached, so it must not be found by name either.
  std::string deep;
  int fd = ::open(install().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  while (install().size() + 1 + deep.size() < PATH_MAX - 250) {
    std::string segment(200, static_cast<char>('a' + deep.size() % 26));
    ASSERT_EQ(::mkdirat(fd, segment.c_str(), 0755), 0);
    int inner = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
    deep += segment + "/";
  }
  const std::string name(PATH_MAX + 5 - (install().size() + 1 + deep.size()), 'n');
  int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  add(deep + name, "");
  ASSERT_GE(target(deep + name).size(), static_cast<std::size_t>(PATH_MAX));

  // Spread over several folders and threads, as a large client is.
  for (int i = 0; i < 1500; ++i) add("many/d" + std::to_string(i % 5) + "/f" + std::to_string(i), "z", "z");
  ScanResult quick = ScanMetadata(install(), m);
  ASSERT_EQ(quick.Results.size(), m.Files.size());
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    SCOPED_TRACE(m.Files[i].Path.substr(0, 40));
    EXPECT_EQ(nlohmann::json(quick.Results[i]), nlohmann::json(VerifyFileMetadata(install(), m, m.Files[i])));
  }
  // A few of them, spelled out.
  EXPECT_EQ(quick.Results[0].Status, Status::Valid);
  EXPECT_EQ(quick.Results[1].Status, Status::SizeMismatch);
  EXPECT_EQ(quick.Results[2].Reason, "stat " + target("plain-file/x.bin") + ": not a directory");
  EXPECT_EQ(quick.Results[3].Status, Status::Missing);
  EXPECT_EQ(quick.Results[4].Reason, kReasonDirectory);
  EXPECT_EQ(quick.Results[5].Status, Status::Valid);
  EXPECT_EQ(quick.Results[6].Status, Status::Valid);
  EXPECT_EQ(quick.Results[7].Status, Status::Missing);
  EXPECT_EQ(quick.Results[8].Reason, kReasonEscapes);
  EXPECT_EQ(quick.Results[9].Status, Status::ReadError);
  EXPECT_NE(quick.Results[9].Reason.find("file name too long"), std::string::npos) << quick.Results[9].Reason;
#endif
}

TEST_F(VerifierTest, AnEmptyListScansToNothing) {
  ScanResult quick = ScanMetadata(install(), m);
  auto full = ScanWithContext({}, install(), nullptr, m);
  ASSERT_TRUE(full);
  for (const ScanResult& scan : {quick, *full}) {
    EXPECT_TRUE(scan.Results.empty());
    EXPECT_EQ(scan.TotalFiles, 0);
    EXPECT_EQ(scan.RepairCount, 0);
  }
}

TEST_F(VerifierTest, EmptyFilesLeaveThePercentAtZero) {
  add("a.txt", "", "");
  add("b.txt", "");
  std::vector<double> percents;
  auto scan = ScanWithContext({}, install(), [&](const ScanProgress& p) { percents.push_back(p.Percent); }, m);
  ASSERT_TRUE(scan);
  EXPECT_EQ(percents, (std::vector<double>{0, 0}));
  EXPECT_EQ(scan->Results[0].Status, Status::Valid);
  EXPECT_EQ(scan->Results[1].Status, Status::Missing);
}

// Sizes whose sum passes the largest 64-bit value hold the totals there instead of wrapping to a
// negative count.
TEST_F(VerifierTest, SizesSummingPastTheLargestValueDoNotOverflow) {
  const std::int64_t half = INT64_MAX / 2 + 1;
  for (const char* path : {"a.bin", "b.bin", "c.bin"}) {
    m.Files.push_back({.Path = path, .Size = half, .SHA256 = std::string(64, 'a')});
  }
  EXPECT_EQ(ManifestTotalBytes(m), INT64_MAX);
  ScanResult quick = ScanMetadata(install(), m);
  EXPECT_EQ(quick.TotalBytes, INT64_MAX);
  EXPECT_EQ(quick.RepairBytes, INT64_MAX);
  std::vector<double> percents;
  auto full = ScanWithContext({}, install(), [&](const ScanProgress& p) {
    EXPECT_GE(p.CheckedBytes, 0);
    percents.push_back(p.Percent);
  }, m);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->RepairBytes, INT64_MAX);
  for (double pct : percents) EXPECT_TRUE(pct >= 0 && pct <= 100) << pct;
}

TEST_F(VerifierTest, CancellingBetweenFilesReturnsOnlyTheError) {
  for (int i = 0; i < 50; ++i) add("f" + std::to_string(i), "content", "content");
  std::stop_source stop;
  int calls = 0;
  auto scan = ScanWithContext(stop.get_token(), install(),
                              [&](const ScanProgress&) {
                                if (++calls == 2) stop.request_stop();
                              },
                              m);
  ASSERT_FALSE(scan);
  EXPECT_TRUE(is(scan.error(), ErrorKind::Cancelled));
  EXPECT_EQ(calls, 2);
}

// A file whose content never ends until the writer closes it: the hash can only finish by
// noticing the cancellation in the middle of the file. Run alone (hashed on the caller's thread)
// and followed by other files (hashed on the pool).
TEST_F(VerifierTest, CancellingInTheMiddleOfAFileStopsTheHash) {
#ifdef _WIN32
  LAUNCHER_SKIP_ON_WINDOWS("needs a FIFO, a file whose content only ends when its writer says so");
#else
  // The writer goes on after the reader has gone; that must fail its writes, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  for (int others : {0, 3}) {
    SCOPED_TRACE(others);
    m.Files.clear();
    const std::string name = "stream" + std::to_string(others) + ".bin";
    const std::string fifo = target(name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    m.Files.push_back({.Path = name, .Size = 0, .SHA256 = std::string(64, '0')});
    for (int i = 0; i < others; ++i) add("other" + std::to_string(i), "abc", "abc");
    std::stop_source stop;
    std::jthread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      std::string block(64 * 1024, 'x');
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop.request_stop();
      // Keep feeding: a hash that ignored the token would run until this ends.
      for (int i = 0; i < 64 && out; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
      }
    });
    bool progressed = false;
    auto scan = ScanWithContext(stop.get_token(), install(), [&](const ScanProgress&) { progressed = true; }, m);
    ASSERT_FALSE(scan);
    EXPECT_TRUE(is(scan.error(), ErrorKind::Cancelled));
    EXPECT_FALSE(progressed);
  }
#endif
}

TEST_F(VerifierTest, UnreadableFilesArePermissionErrors) {
#ifdef _WIN32
  LAUNCHER_SKIP_ON_WINDOWS("takes read rights away with POSIX file modes and a child that gives up root");
#else
  add("locked/a.bin", "secret", "secret");
  add("plain/b.bin", "private", "private");
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir / "locked", fs::perms(0700));
  fs::permissions(dir / "plain", fs::perms(0755));
  fs::permissions(dir / "plain/b.bin", fs::perms(0000));

  auto check = [&] {
    ScanResult quick = ScanMetadata(install(), m);
    auto full = ScanWithContext({}, install(), nullptr, m);
    return std::vector<Result>{quick.Results[0], full->Results[0], quick.Results[1], full->Results[1]};
  };
  std::vector<Result> results;
  if (::geteuid() != 0) {
    results = check();
  } else {
    // Root reads everything: run the checks in a child that has given up its rights.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      std::string out = nlohmann::json(check()).dump();
      ssize_t w = ::write(pipefd[1], out.data(), out.size());
      ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    ::close(pipefd[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    results = nlohmann::json::parse(text).get<std::vector<Result>>();
  }
  // The locked folder cannot even be looked into; the plain file is found but cannot be opened.
  EXPECT_EQ(results[0].Status, Status::PermissionError);
  EXPECT_EQ(results[1].Status, Status::PermissionError);
  EXPECT_NE(results[1].Reason.find("permission denied"), std::string::npos) << results[1].Reason;
  EXPECT_EQ(results[2].Status, Status::Valid);  // the quick check does not open files
  EXPECT_EQ(results[3].Status, Status::PermissionError);
  EXPECT_EQ(results[3].Reason, "open " + target("plain/b.bin") + ": permission denied");
  EXPECT_EQ(results[3].ActualSize, 7);
#endif
}

// The running platform's rules: each case gives its install folder and target as POSIX and as
// Windows paths.
TEST(ResolveTargetPath, MapsInsideTheInstallFolderOnly) {
  struct Case {
    const char* install;
    const char* windows_install;
    const char* path;
    const char* target;  // empty: refused
    const char* windows_target;
    const char* error;
  };
  const Case cases[] = {
      {"/games/x", "C:\\games\\x", "bin/game.exe", "/games/x/bin/game.exe", "C:\\games\\x\\bin\\game.exe", ""},
      {"/games/./x/", "C:\\games\\.\\x\\", "a.bin", "/games/x/a.bin", "C:\\games\\x\\a.bin", ""},
      {"/games/x/../y", "C:\\games\\x\\..\\y", "a.bin", "/games/y/a.bin", "C:\\games\\y\\a.bin", ""},
      {"/", "C:\\", "a.bin", "/a.bin", "C:\\a.bin", ""},
      // Judged stripped, used as given.
      {"/games/x", "C:\\games\\x", " a.bin ", "/games/x/ a.bin ", "C:\\games\\x\\ a.bin ", ""},
      {"/games/x", "C:\\games\\x", "../y/a.bin", "", "", "manifest path is unsafe"},
      {"/games/x", "C:\\games\\x", "a/../../y", "", "", "manifest path is unsafe"},
      {"/games/x", "C:\\games\\x", "/etc/passwd", "", "", "manifest path is unsafe"},
      {"/games/x", "C:\\games\\x", "a\\..\\..\\b", "", "", "manifest path is unsafe"},
      {"/games/x", "C:\\games\\x", "C:/x", "", "", "manifest path is unsafe"},
      {"/games/x", "C:\\games\\x", "", "", "", "manifest path is unsafe"},
      {"/games/x", "C:\\games\\x", ".", "", "", "manifest path is unsafe"},
  };
  for (auto c : cases) {
#ifdef _WIN32
    c.install = c.windows_install;
    c.target = c.windows_target;
#endif
    SCOPED_TRACE(std::string(c.install) + " + " + c.path);
    auto target = ResolveTargetPath(c.install, c.path);
    if (std::string(c.target).empty()) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().text(), c.error);
    } else {
      ASSERT_TRUE(target) << target.error().text();
      EXPECT_EQ(*target, c.target);
    }
  }
}

// Links inside the install folder are followed only as far as they stay inside it: a file or a
// folder that leads outside is refused like a path that names the outside, so the checks never read
// there and the downloader, which maps its targets the same way, never writes there.
TEST(ResolveTargetPath, LinksThatLeaveTheInstallFolderAreRefused) {
  LAUNCHER_SKIP_ON_WINDOWS("symbolic links need a privilege players do not have");
  testsupport::TempDir tmp;
  const fs::path install = tmp / "install";
  const fs::path outside = tmp / "outside";
  testsupport::write_file(outside / "secret.bin", "secret");
  testsupport::write_file(install / "real/a.bin", "aaa");
  fs::create_directory_symlink(outside, install / "linked");
  fs::create_symlink(outside / "secret.bin", install / "file-link.bin");
  fs::create_directory_symlink(install / "real", install / "inner");
  fs::create_directory_symlink("../install/real", install / "real-up");  // relative, and inside
  fs::create_directory_symlink(tmp / "nowhere", install / "dangling");

  ClientManifest m;
  auto listed = [&](const std::string& path, const std::string& content) {
    m.Files.push_back({.Path = path, .Size = static_cast<std::int64_t>(content.size()),
                       .SHA256 = testsupport::sha256_hex(content)});
  };
  listed("linked/secret.bin", "secret");
  listed("linked/new.bin", "new");  // not there yet: would be created outside
  listed("file-link.bin", "secret");
  listed("inner/a.bin", "aaa");
  listed("real-up/a.bin", "aaa");
  listed("dangling/x.bin", "x");  // cannot lead anywhere: judged by the install folder
  const std::string escapes(kReasonEscapes);
  struct Expect {
    Status status;
    std::string reason;
  };
  const Expect expected[] = {
      {Status::ReadError, escapes}, {Status::ReadError, escapes}, {Status::ReadError, escapes},
      {Status::Valid, ""},          {Status::Valid, ""},          {Status::Missing, ""},
  };
  ScanResult quick = ScanMetadata(install.string(), m);
  auto full = ScanWithContext({}, install.string(), nullptr, m);
  ASSERT_TRUE(full);
  for (std::size_t i = 0; i < m.Files.size(); ++i) {
    SCOPED_TRACE(m.Files[i].Path);
    auto target = ResolveTargetPath(install.string(), m.Files[i].Path);
    EXPECT_EQ(!target, expected[i].reason == escapes);
    if (!target) {
      EXPECT_EQ(target.error().text(), escapes);
    }
    for (const Result& r : {quick.Results[i], full->Results[i]}) {
      EXPECT_EQ(r.Status, expected[i].status);
      EXPECT_EQ(r.Reason, expected[i].reason);
      EXPECT_EQ(r.TargetPath.empty(), expected[i].reason == escapes);
    }
  }
  // The install folder itself may be a link: only what lies beyond it counts.
  fs::create_directory_symlink(install, tmp / "install-link");
  auto through = ResolveTargetPath((tmp / "install-link").string(), "inner/a.bin");
  ASSERT_TRUE(through) << through.error().text();
  EXPECT_EQ(*through, (tmp / "install-link/inner/a.bin").string());
  EXPECT_FALSE(ResolveTargetPath((tmp / "install-link").string(), "linked/secret.bin"));
}

// A NUL byte would cut the path short at the system call and land on another file.
TEST(ResolveTargetPath, NulBytesAreUnsafe) {
  for (const std::string& path : {std::string("a.bin\0.x", 7), std::string("..\0/x", 5), std::string("a\0", 2)}) {
    auto target = ResolveTargetPath("/games/x", path);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().text(), "manifest path is unsafe");
  }
}

TEST(ResolveTargetPath, RelativeInstallFoldersStartAtTheCurrentFolder) {
  auto target = ResolveTargetPath("games/../client", "a/b.bin");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (fs::current_path() / "client" / "a" / "b.bin").string());
}

TEST(ResolveTargetPath, BothPlatformsRulesAsPureFunctions) {
  struct Case {
    PathRules rules;
    const char* install;
    const char* path;
    const char* target;  // empty: refused with the error
    const char* error;
  };
  const Case cases[] = {
      {PathRules::Posix, "/games/x", "a/b.bin", "/games/x/a/b.bin", ""},
      {PathRules::Posix, "rel/../x", "a.bin", "/home/p/x/a.bin", ""},
      {PathRules::Posix, "", "a.bin", "/home/p/a.bin", ""},
      {PathRules::Posix, "/games/x", "../a", "", "manifest path is unsafe"},
      {PathRules::Windows, "C:\\Games\\X", "bin/game.exe", "C:\\Games\\X\\bin\\game.exe", ""},
      {PathRules::Windows, "C:/Games/./X/", "a.bin", "C:\\Games\\X\\a.bin", ""},
      {PathRules::Windows, "C:\\", "a.bin", "C:\\a.bin", ""},
      {PathRules::Windows, "\\\\nas\\share\\Games", "a/b.bin", "\\\\nas\\share\\Games\\a\\b.bin", ""},
      {PathRules::Windows, "\\\\nas\\share", "a.bin", "\\\\nas\\share\\a.bin", ""},
      {PathRules::Windows, "Games", "a.bin", "D:\\Users\\p\\Games\\a.bin", ""},
      {PathRules::Windows, "\\Games", "a.bin", "D:\\Games\\a.bin", ""},
      {PathRules::Windows, "D:Games", "a.bin", "D:\\Users\\p\\Games\\a.bin", ""},
      {PathRules::Windows, "E:Games", "a.bin", "E:\\Games\\a.bin", ""},
      {PathRules::Windows, "C:\\Games\\X", "..\\..\\Windows\\x.dll", "", "manifest path is unsafe"},
      {PathRules::Windows, "C:\\Games\\X", "C:/Windows/x.dll", "", "manifest path is unsafe"},
      {PathRules::Windows, "C:\\Games\\X", "a/../../x.dll", "", "manifest path is unsafe"},
      {PathRules::Windows, "C:\\Games\\X", "//nas/share/x", "", "manifest path is unsafe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.install) + " + " + c.path);
    const char* cwd = c.rules == PathRules::Posix ? "/home/p" : "D:\\Users\\p";
    auto target = ResolveTargetPathWith(c.rules, c.install, c.path, cwd);
    if (std::string(c.target).empty()) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().text(), c.error);
    } else {
      ASSERT_TRUE(target) << target.error().text();
      EXPECT_EQ(*target, c.target);
    }
  }
}

TEST(ResultJSON, LeavesOutEmptyOptionalFields) {
  Result r{.Path = "a.bin", .Status = Status::Missing, .ExpectedSize = 5, .ExpectedSHA256 = "h", .TargetPath = "/x/a.bin"};
  nlohmann::json j = r;
  EXPECT_EQ(j, (nlohmann::json{{"path", "a.bin"}, {"status", "missing"}, {"expectedSize", 5},
                               {"expectedSha256", "h"}, {"targetPath", "/x/a.bin"}}));
  r.Status = Status::PermissionError;
  r.Reason = "open /x/a.bin: permission denied";
  r.ActualSize = 5;
  r.ActualSHA256 = "g";
  j = r;
  EXPECT_EQ(j["status"], "permission_error");
  EXPECT_EQ(j["actualSize"], 5);
  EXPECT_EQ(j["actualSha256"], "g");
  EXPECT_EQ(nlohmann::json(j.get<Result>()), j);
}

TEST(ResultJSON, OrderedFormKeepsTheRecordOrder) {
  Result r{.Path = "a.bin", .Status = Status::HashMismatch, .Reason = "r", .ExpectedSize = 5, .ActualSize = 5,
           .ExpectedSHA256 = "h", .ActualSHA256 = "g", .TargetPath = "/x/a.bin"};
  EXPECT_EQ(nlohmann::ordered_json(r).dump(),
            R"({"path":"a.bin","status":"hash_mismatch","reason":"r","expectedSize":5,"actualSize":5,)"
            R"("expectedSha256":"h","actualSha256":"g","targetPath":"/x/a.bin"})");
  ScanResult s{.Results = {r}, .RepairFiles = {r}, .TotalFiles = 1, .RepairCount = 1, .TotalBytes = 5, .RepairBytes = 5};
  nlohmann::ordered_json j = s;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"results", "repairFiles", "totalFiles", "validFiles", "repairCount",
                                            "totalBytes", "repairBytes"}));
  EXPECT_EQ(j["repairFiles"][0].begin().key(), "path");
}

}  // namespace
}  // namespace launcher::verifier
