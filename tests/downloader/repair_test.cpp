// Repair against a real HTTPS server on 127.0.0.1 and real files in a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/downloader/client.hpp"
#include "net/http.hpp"
#include "support/test_server.hpp"
#ifndef _WIN32
#include "support/h2_front.hpp"
#endif
#include "support/test_support.hpp"

namespace launcher::downloader {
namespace {

using namespace std::chrono_literals;
using testsupport::Reply;
namespace fs = std::filesystem;

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::set_development_ca_file(server.ca_file());
    manifest.SchemaVersion = 1;
    manifest.Version = "1.0.0";
    manifest.GeneratedAt = "2025-01-01T00:00:00Z";
    manifest.BaseURL = server.url("/files/");
    manifest.LauncherMinVersion = "1.0.0";
    manifest.Game.Executable = "game.bin";
  }

  // Lists a file in the manifest and lets the server answer it with its content.
  std::string addFile(const std::string& path, std::size_t size, std::uint32_t seed = 7) {
    std::string content = testsupport::random_bytes(size, seed);
    manifest.Files.push_back({.Path = path, .Size = static_cast<std::int64_t>(size),
                              .SHA256 = testsupport::sha256_hex(content)});
    server.serve("/files/" + path, Reply::ok(content));
    return content;
  }

  fs::path target(const std::string& path) const { return install / path; }
  fs::path part(const std::string& path) const { return install / (path + ".part"); }

  // Short retry delays and stall limit so failures are quick.
  Client fastClient(std::initializer_list<Option> extra = {}) {
    Settings s;
    s.retryDelay = [](int) { return 1ms; };
    s.stallLimit = 2s;
    for (const auto& o : extra) o(s);
    return Client(s);
  }

  RepairOutcome repair(const Client& client, std::stop_token token = {}) {
    return client.Repair(token, install.string(), manifest, [&](const Progress& p) {
      std::lock_guard lock(mu);
      reports.push_back(p);
    });
  }

  std::vector<Progress> downloadReports() {
    std::lock_guard lock(mu);
    std::vector<Progress> out;
    for (const auto& p : reports) {
      if (p.Phase.empty()) out.push_back(p);
    }
    return out;
  }

  testsupport::TestServer server;
  testsupport::TempDir dir;
  fs::path install = dir / "client";
  manifest::ClientManifest manifest;
  std::mutex mu;
  std::vector<Progress> reports;
};

// The same cases with each transfer on its worker's own connection, and with every transfer a
// stream of one HTTP/2 connection (through a real nginx in front of the test server).
class RepairWaysTest : public RepairTest, public ::testing::WithParamInterface<ConnectionSharing> {
 protected:
  void SetUp() override {
    RepairTest::SetUp();
    if (GetParam() != ConnectionSharing::Shared) return;
#ifdef _WIN32
    GTEST_SKIP() << "the Windows tests have no HTTP/2 server";
#else
    front = std::make_unique<testsupport::H2Front>(server);
    if (!front->running()) GTEST_SKIP() << front->why_not();
    manifest.BaseURL = front->url("/files/");
#endif
  }

  Client wayClient(std::initializer_list<Option> extra = {}) {
    Client base = fastClient(extra);
    Settings s = base.settings();
    s.connectionSharing = GetParam();
    return Client(s);
  }

  // Connections the client opened: at the test server directly, or at the front.
  std::size_t clientConnections() const {
#ifndef _WIN32
    if (front) return front->connections();
#endif
    return static_cast<std::size_t>(server.connections());
  }

#ifndef _WIN32
  std::unique_ptr<testsupport::H2Front> front;
#endif
};

INSTANTIATE_TEST_SUITE_P(Ways, RepairWaysTest, ::testing::Values(ConnectionSharing::Own, ConnectionSharing::Shared),
                         [](const auto& info) { return info.param == ConnectionSharing::Own ? "Own" : "Shared"; });

TEST_F(RepairTest, InstallsEveryFileAndCountsProgress) {
  std::string present = addFile("game.bin", 3000, 1);
  testsupport::write_file(target("game.bin"), present);  // already correct: not in the plan
  std::string a = addFile("data/a.bin", 70000, 2);
  std::string b = addFile("data/deep/b.bin", 1234, 3);
  addFile("empty.txt", 0);

  auto out = repair(fastClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(out.Result.DownloadedFiles, 3);
  EXPECT_EQ(out.Result.DownloadedBytes, 70000 + 1234);
  EXPECT_EQ(out.Result.FinalScan.RepairCount, 0);
  EXPECT_EQ(out.Result.FinalScan.ValidFiles, 4);
  for (const auto& r : out.Result.FinalScan.Results) {
    EXPECT_EQ(r.Status, verifier::Status::Valid) << r.Path;
  }
  EXPECT_EQ(testsupport::read_file(target("data/a.bin")), a);
  EXPECT_EQ(testsupport::read_file(target("data/deep/b.bin")), b);
  EXPECT_TRUE(fs::is_regular_file(target("empty.txt")));
  EXPECT_EQ(fs::file_size(target("empty.txt")), 0u);
  EXPECT_FALSE(fs::exists(part("data/a.bin")));
  EXPECT_EQ(server.request_count("/files/game.bin"), 0u);

  std::lock_guard lock(mu);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().Phase, "verify");
  auto firstDownload = std::find_if(reports.begin(), reports.end(), [](const Progress& p) { return p.Phase.empty(); });
  ASSERT_NE(firstDownload, reports.end());
  EXPECT_EQ(firstDownload->Path, "");
  EXPECT_EQ(firstDownload->TotalFiles, 3);
  EXPECT_EQ(firstDownload->TotalBytes, 70000 + 1234);
  EXPECT_EQ(firstDownload->DownloadedBytes, 0);
  std::int64_t lastBytes = 0;
  for (auto it = firstDownload; it != reports.end(); ++it) {
    EXPECT_GE(it->FileIndex, 0);
    EXPECT_LE(it->FileIndex, 3);  // plan positions, not manifest positions
    EXPECT_LE(it->DownloadedBytes, it->TotalBytes);
    lastBytes = it->DownloadedBytes;
  }
  const Progress& last = reports.back();
  EXPECT_EQ(last.DownloadedFiles, 3);
  EXPECT_EQ(lastBytes, 70000 + 1234);
  EXPECT_DOUBLE_EQ(last.Percent, 100);
}

TEST_F(RepairTest, PatternsDecideTheFinalCheckToo) {
  addFile("user.cfg", 50, 1);        // preserved: downloaded while missing, then left alone
  addFile("logs/old.log", 60, 2);    // ignored: never looked at, never fetched
  std::string a = addFile("a.bin", 70, 3);
  manifest.Preserve = {"user.cfg"};
  manifest.Ignore = {"logs/**"};
  auto out = repair(fastClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(out.Result.DownloadedFiles, 2);
  ASSERT_EQ(out.Result.FinalScan.Results.size(), 3u);
  EXPECT_EQ(out.Result.FinalScan.Results[0].Status, verifier::Status::Preserved);
  EXPECT_EQ(out.Result.FinalScan.Results[1].Status, verifier::Status::Ignored);
  EXPECT_EQ(out.Result.FinalScan.Results[2].Status, verifier::Status::Valid);
  EXPECT_EQ(out.Result.FinalScan.Results[2].ActualSHA256, testsupport::sha256_hex(a));
  EXPECT_EQ(out.Result.FinalScan.ValidFiles, 3);
  EXPECT_EQ(server.request_count("/files/logs/old.log"), 0u);
}

TEST_F(RepairTest, NothingToRepairMakesNoRequest) {
  std::string a = addFile("a.bin", 500);
  testsupport::write_file(target("a.bin"), a);
  auto out = repair(fastClient());
  ASSERT_FALSE(out.Error);
  EXPECT_EQ(out.Result.DownloadedFiles, 0);
  EXPECT_EQ(out.Result.FinalScan.ValidFiles, 1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(downloadReports().empty());
}

TEST_F(RepairTest, ResumesAFortyBytePart) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // for a 100-byte file
    std::vector<std::optional<std::string>> ranges;  // Range header of each request
  };
  std::string content = testsupport::random_bytes(100, 42);
  Reply whole = Reply::ok(content);
  whole.ranges = false;  // answers 200 with the whole body even to a range request
  Case cases[] = {
      {"206 appends the rest", {Reply::ok(content)}, {"bytes=40-"}},
      {"200 rewrites from byte 0", {whole}, {"bytes=40-"}},
      {"416 deletes the part, then starts over", {Reply::status_only(416), Reply::ok(content)},
       {"bytes=40-", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    server.clear_requests();
    manifest.Files = {{.Path = "f.bin", .Size = 100, .SHA256 = testsupport::sha256_hex(content)}};
    server.serve_sequence("/files/f.bin", c.replies);
    testsupport::write_file(part("f.bin"), content.substr(0, 40));

    auto out = repair(fastClient());
    ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
    EXPECT_EQ(testsupport::read_file(target("f.bin")), content);
    EXPECT_FALSE(fs::exists(part("f.bin")));
    EXPECT_EQ(out.Result.DownloadedBytes, 100);
    auto seen = server.requests("/files/f.bin");
    ASSERT_EQ(seen.size(), c.ranges.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].header("range"), c.ranges[i]) << i;
  }
}

TEST_F(RepairTest, PartsThatNeedNoResume) {
  std::string content = testsupport::random_bytes(100, 5);
  struct Case {
    const char* name;
    std::string part;
    std::size_t requests;
    std::optional<std::string> range;
  } cases[] = {
      {"a part larger than the file is deleted first", content + std::string(20, 'x'), 1, std::nullopt},
      {"a full-size part is checked and renamed without a request", content, 0, std::nullopt},
      {"a full-size part with wrong bytes is fetched again whole", std::string(100, 'z'), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    server.clear_requests();
    manifest.Files = {{.Path = "f.bin", .Size = 100, .SHA256 = testsupport::sha256_hex(content)}};
    server.serve("/files/f.bin", Reply::ok(content));
    testsupport::write_file(part("f.bin"), c.part);

    auto out = repair(fastClient());
    ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
    EXPECT_EQ(testsupport::read_file(target("f.bin")), content);
    auto seen = server.requests("/files/f.bin");
    ASSERT_EQ(seen.size(), c.requests);
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].header("range"), c.range);
    }
  }
}

// A link planted where a part belongs is never followed: the file it points to (outside the
// install folder) is neither read for a resume nor written, and the download starts afresh.
TEST_F(RepairTest, APartThatIsALinkIsReplacedNotFollowed) {
  LAUNCHER_SKIP_ON_WINDOWS("symbolic links need a privilege players do not have");
  const std::string content = addFile("f.bin", 100, 9);
  const fs::path outside = dir / "outside.txt";
  const std::string precious = content.substr(0, 40);  // a plausible prefix, to tempt a resume
  testsupport::write_file(outside, precious);
  fs::create_directories(install);
  fs::create_symlink(outside, part("f.bin"));

  auto out = repair(fastClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(testsupport::read_file(target("f.bin")), content);
  EXPECT_EQ(testsupport::read_file(outside), precious);
  auto seen = server.requests("/files/f.bin");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("range"), std::nullopt);
}

// Bytes on disk below a folder, links not followed.
std::uintmax_t bytesBelow(const fs::path& root) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}

// A server that sends more than the file: the part never grows past the manifest size, the attempt
// fails at once as a size mismatch (part deleted, retried, then "being published"), and the server
// is not read to its end.
TEST_F(RepairTest, ABodyLongerThanTheFileStopsAtTheManifestSize) {
  const std::string content = "0123456789";
  struct Case {
    const char* name;
    std::function<void(testsupport::TestServer&, std::atomic<std::size_t>&)> script;
    bool withPart;
  };
  const std::string zeros(4 << 20, '\0');  // gzip makes 4 KiB of it
  Case cases[] = {
      {"endless body",
       [](testsupport::TestServer& srv, std::atomic<std::size_t>& sent) {
         srv.serve("/files/f.bin", {.body_stream = [&sent](testsupport::BodyWriter& w) {
                                      const std::string block(64 * 1024, 'x');
                                      while (sent < (64u << 20) && w.write(block)) sent += block.size();
                                    }});
       },
       false},
      {"gzip bomb",
       [&zeros](testsupport::TestServer& srv, std::atomic<std::size_t>& sent) {
         sent = 0;
         srv.serve("/files/f.bin", {.body = zeros, .gzip = true});
       },
       false},
      {"206 longer than asked",
       [&zeros](testsupport::TestServer& srv, std::atomic<std::size_t>&) {
         srv.serve("/files/f.bin", {.status = 206, .headers = {{"Content-Range", "bytes 4-9/10"}},
                                    .body = zeros.substr(0, 1 << 20), .ranges = false});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    manifest.Files = {{.Path = "f.bin", .Size = 10, .SHA256 = testsupport::sha256_hex(content)}};
    std::atomic<std::size_t> sent{0};
    c.script(server, sent);
    if (c.withPart) testsupport::write_file(part("f.bin"), content.substr(0, 4));
    std::atomic<std::uintmax_t> largest{0};
    // Compressing the bomb takes the server a while on a busy machine: no stall limit of 2 s here.
    auto out = fastClient({WithMaxRetriesPerFile(2), WithStallLimit(30s)})
                   .Repair({}, install.string(), manifest, [&](const Progress&) {
                     largest = std::max<std::uintmax_t>(largest, bytesBelow(install));
                   });
    ASSERT_TRUE(out.Error);
    EXPECT_EQ(out.End, RepairEnd::Failed);
    EXPECT_EQ(out.Error->Title, "Client files are being published");
    EXPECT_NE(out.Error->TechnicalMessage.find("downloaded size mismatch for f.bin"), std::string::npos)
        << out.Error->TechnicalMessage;
    EXPECT_LE(largest.load(), 10u);
    EXPECT_EQ(bytesBelow(install), 0u);
    EXPECT_FALSE(fs::exists(part("f.bin")));
    EXPECT_EQ(server.request_count("/files/f.bin"), 2u);
    EXPECT_LT(sent.load(), 16u << 20);  // the client hung up instead of reading on
    server.clear_requests();
  }
}

// A folder swapped for a link after the scan must not redirect any write outside the install folder.
TEST_F(RepairTest, AFolderSwappedForALinkAfterTheScanIsNeverWrittenThrough) {
  LAUNCHER_SKIP_ON_WINDOWS("symbolic links need a privilege players do not have");
  addFile("data/a.bin", 5000, 4);
  const fs::path victim = dir / "victim";
  fs::create_directories(victim);
  fs::create_directories(install / "data");
  bool swapped = false;
  auto out = fastClient({WithMaxRetriesPerFile(1)})
                 .Repair({}, install.string(), manifest, [&](const Progress& p) {
                   // The first download report comes after the scan and before any transfer.
                   if (!swapped && p.Phase.empty()) {
                     swapped = true;
                     fs::remove_all(install / "data");
                     fs::create_directory_symlink(victim, install / "data");
                   }
                 });
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(out.Error);
  EXPECT_EQ(out.End, RepairEnd::Failed);
  EXPECT_TRUE(fs::is_empty(victim));
  EXPECT_TRUE(fs::is_symlink(install / "data"));
}

TEST_F(RepairTest, TheGameExecutableIsExecutableOnceInPlace) {
  LAUNCHER_SKIP_ON_WINDOWS("execute bits are POSIX file modes");
  addFile("game.bin", 3000, 5);
  addFile("data.bin", 100, 6);
  auto out = repair(fastClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  auto perms = fs::status(target("game.bin")).permissions();
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(perms & (fs::perms::group_exec | fs::perms::others_exec), fs::perms::group_exec | fs::perms::others_exec);
  EXPECT_EQ(fs::status(target("data.bin")).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// After a successful run no part file of a listed file is left (one from an older version of a file
// that is now whole would report an unfinished download at every start); other files stay.
TEST_F(RepairTest, LeftoverPartsOfListedFilesGoAfterASuccessfulRun) {
  const std::string whole = addFile("whole.bin", 300, 1);
  addFile("missing.bin", 300, 2);
  testsupport::write_file(target("whole.bin"), whole);
  testsupport::write_file(part("whole.bin"), "older version");
  testsupport::write_file(install / "notes.part", "the player's own file");
  testsupport::write_file(install / "gone.bin.part", "a file no longer listed");

  auto out = repair(fastClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(out.End, RepairEnd::Done);
  EXPECT_FALSE(fs::exists(part("whole.bin")));
  EXPECT_TRUE(fs::exists(install / "notes.part"));
  EXPECT_TRUE(fs::exists(install / "gone.bin.part"));
}

// A configuration asking for a million transfers gets at most 16 at a time.
TEST_F(RepairTest, ConcurrentTransfersAreBoundedWhateverIsAsked) {
  for (int i = 0; i < 24; ++i) {
    std::string path = "f" + std::to_string(i) + ".bin";
    std::string content = testsupport::random_bytes(100, static_cast<std::uint32_t>(i));
    manifest.Files.push_back({.Path = path, .Size = 100, .SHA256 = testsupport::sha256_hex(content)});
    server.serve("/files/" + path, {.body = content, .delay = 300ms});
  }
  auto out = repair(fastClient({WithMaxConcurrentDownloads(1'000'000)}));
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(out.Result.DownloadedFiles, 24);
  EXPECT_LE(server.max_concurrent(), 16);
  EXPECT_GE(server.max_concurrent(), 2);
}

TEST_F(RepairTest, WrongBytesUseEveryAttemptThenReportPublishing) {
  addFile("f.bin", 5000);
  server.serve("/files/f.bin", Reply::ok(testsupport::random_bytes(5000, 999)));  // other content
  auto out = repair(fastClient({WithMaxRetriesPerFile(3)}));
  ASSERT_TRUE(out.Error);
  EXPECT_EQ(out.Error->Code, "CLIENT_DOWNLOAD_FAILED");
  EXPECT_EQ(out.Error->Title, "Client files are being published");
  EXPECT_EQ(out.Error->SuggestedAction, "Continue");
  EXPECT_TRUE(out.Error->Recoverable);
  EXPECT_NE(out.Error->TechnicalMessage.find("downloaded hash mismatch for f.bin"), std::string::npos)
      << out.Error->TechnicalMessage;
  EXPECT_EQ(out.Error->TechnicalMessage.rfind("verify downloaded file \"f.bin\" from ", 0), 0u);
  auto seen = server.requests("/files/f.bin");
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_FALSE(r.header("range"));  // each bad part was deleted
  EXPECT_FALSE(fs::exists(part("f.bin")));
  EXPECT_FALSE(fs::exists(target("f.bin")));
  EXPECT_EQ(out.Result.DownloadedFiles, 0);
  EXPECT_EQ(out.Result.FinalScan.RepairCount, 1);
}

TEST_P(RepairWaysTest, PauseKeepsPartsAndTheNextRunResumesThem) {
  std::string small = addFile("a-small.bin", 300, 1);
  std::map<std::string, std::string> big;
  for (const char* name : {"b1.bin", "b2.bin", "b3.bin"}) {
    big[name] = addFile(name, 200000, static_cast<std::uint32_t>(name[1]));
    Reply stalling = Reply::ok(big[name]);
    stalling.stall_after = 1000;
    server.serve(std::string("/files/") + name, stalling);
  }

  std::stop_source pause;
  auto client = wayClient({WithStallLimit(10s)});
  std::optional<RepairOutcome> out;
  std::thread run([&] { out = repair(client, pause.get_token()); });
  // Wait until the small file is in place and all three big ones hold their first 1000 bytes.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  auto ready = [&] {
    std::lock_guard lock(mu);
    std::set<std::string> started;
    bool smallDone = false;
    for (const auto& p : reports) {
      if (p.Phase.empty() && p.CurrentFileBytes == 1000 && big.contains(p.Path)) started.insert(p.Path);
      if (p.Phase.empty() && p.Path == "a-small.bin" && p.DownloadedFiles >= 1) smallDone = true;
    }
    return started.size() == 3 && smallDone;
  };
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ready());
  EXPECT_EQ(server.in_flight(), 3);
  pause.request_stop();
  run.join();

  ASSERT_TRUE(out && out->Error);
  EXPECT_EQ(out->Error->Title, "Client download paused");
  EXPECT_EQ(out->Error->TechnicalMessage, "client download paused");
  EXPECT_EQ(out->Error->SuggestedAction, "Continue");
  EXPECT_EQ(testsupport::read_file(target("a-small.bin")), small);
  for (const auto& [name, content] : big) {
    ASSERT_TRUE(fs::exists(part(name))) << name;
    EXPECT_EQ(testsupport::read_file(part(name)), content.substr(0, 1000)) << name;
  }

  for (const auto& [name, content] : big) server.serve("/files/" + name, Reply::ok(content));
  server.clear_requests();
  auto resumed = repair(wayClient());
  ASSERT_FALSE(resumed.Error) << resumed.Error->TechnicalMessage;
  EXPECT_EQ(resumed.Result.DownloadedFiles, 3);
  EXPECT_EQ(resumed.Result.DownloadedBytes, 3 * 200000);
  for (const auto& [name, content] : big) {
    auto seen = server.requests("/files/" + name);
    ASSERT_EQ(seen.size(), 1u) << name;
    EXPECT_EQ(seen[0].header("range"), "bytes=1000-") << name;
    EXPECT_EQ(testsupport::read_file(target(name)), content) << name;
  }
  EXPECT_EQ(server.request_count("/files/a-small.bin"), 0u);
}

TEST_F(RepairTest, AnOldCopyThatCannotBeReplacedFailsClearly) {
  std::string a = addFile("a.bin", 4000, 1);
  std::string b = addFile("b.bin", 4000, 2);
  addFile("c.bin", 4000, 3);
  // A folder with content stands where c.bin belongs.
  testsupport::write_file(install / "c.bin" / "keep.txt", "player data");

  auto out = repair(fastClient({WithMaxConcurrentDownloads(1)}));
  ASSERT_TRUE(out.Error);
  EXPECT_EQ(out.Error->Code, "CLIENT_DOWNLOAD_FAILED");
  EXPECT_EQ(out.Error->Title, "Client download failed");
  EXPECT_NE(out.Error->TechnicalMessage.find("c.bin"), std::string::npos) << out.Error->TechnicalMessage;
  EXPECT_NE(out.Error->TechnicalMessage.find("not empty"), std::string::npos) << out.Error->TechnicalMessage;
  EXPECT_EQ(server.request_count("/files/c.bin"), 1u);  // putting in place is not retried
  EXPECT_EQ(testsupport::read_file(target("a.bin")), a);
  EXPECT_EQ(testsupport::read_file(target("b.bin")), b);
  EXPECT_EQ(testsupport::read_file(install / "c.bin" / "keep.txt"), "player data");
  EXPECT_EQ(out.Result.DownloadedFiles, 2);
}

TEST_P(RepairWaysTest, TenFilesWithFourWorkersNeverExceedFourTransfers) {
  addFile("valid-first.bin", 10, 100);
  testsupport::write_file(target("valid-first.bin"), testsupport::random_bytes(10, 100));
  for (int i = 0; i < 10; ++i) {
    std::string name = fmt::format("f{}.bin", i);
    std::string content = addFile(name, 64 * 1024, static_cast<std::uint32_t>(i + 1));
    Reply slow = Reply::ok(content);
    slow.chunk_size = 16 * 1024;
    slow.chunk_delay = 5ms;
    server.serve("/files/" + name, slow);
  }
  auto out = repair(wayClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(out.Result.DownloadedFiles, 10);
  EXPECT_LE(server.max_concurrent(), 4);
  EXPECT_GE(server.max_concurrent(), 2);
  // Each worker keeps its connection, or all share one.
  EXPECT_LE(clientConnections(), GetParam() == ConnectionSharing::Shared ? 1u : 4u);
  std::set<int> indexes;
  for (const auto& p : downloadReports()) {
    if (!p.Path.empty()) {
      indexes.insert(p.FileIndex);
      EXPECT_EQ(p.Path, fmt::format("f{}.bin", p.FileIndex - 1));  // plan position, not manifest position
    }
  }
  EXPECT_EQ(indexes, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(RepairTest, AStalledTransferIsRetriedAndResumed) {
  std::string content = addFile("f.bin", 100000);
  Reply stalling = Reply::ok(content);
  stalling.stall_after = 30000;
  server.serve_sequence("/files/f.bin", {stalling, Reply::ok(content)});
  auto start = std::chrono::steady_clock::now();
  auto out = repair(fastClient({WithStallLimit(300ms)}));
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(testsupport::read_file(target("f.bin")), content);
  auto seen = server.requests("/files/f.bin");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].header("range"));
  EXPECT_EQ(seen[1].header("range"), "bytes=30000-");
}

// Transfers run side by side; one of them cut short must cost only its own file a second attempt,
// never its neighbours' transfers: on connections of their own, and as streams of one shared HTTP/2
// connection, where the cut stream is reset alone while its neighbours on the connection go on.
TEST_P(RepairWaysTest, ACutTransferFailsOnlyItsOwnAttempt) {
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.push_back(addFile("f" + std::to_string(i) + ".bin", 150000, 20 + i));
  for (int i = 0; i < 8; ++i) {
    Reply slow = Reply::ok(contents[static_cast<std::size_t>(i)]);
    slow.chunk_delay = 20ms;
    slow.chunk_size = 30000;
    Reply cut = slow;
    cut.cut_after = 60000;
    if (i == 3) {
      server.serve_sequence("/files/f3.bin", {cut, slow});
    } else {
      server.serve("/files/f" + std::to_string(i) + ".bin", slow);
    }
  }
  auto out = repair(wayClient());
  ASSERT_FALSE(out.Error) << out.Error->TechnicalMessage;
  EXPECT_EQ(out.Result.DownloadedFiles, 8);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::read_file(target(name)), contents[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(fs::exists(part(name)));
    EXPECT_EQ(server.request_count("/files/" + name), i == 3 ? 2u : 1u);
  }
  auto again = server.requests("/files/f3.bin");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].header("range"), "bytes=60000-");
  EXPECT_LE(server.max_concurrent(), 4);
  EXPECT_GE(server.max_concurrent(), 2);
  // A cut HTTP/1.1 answer takes its connection with it; a reset stream leaves the shared one.
  if (GetParam() == ConnectionSharing::Shared) {
    EXPECT_EQ(clientConnections(), 1u);
  }
}

TEST_F(RepairTest, ServerErrorsExhaustTheAttempts) {
  addFile("f.bin", 100);
  server.serve("/files/f.bin", Reply::status_only(503));
  auto out = repair(fastClient({WithMaxRetriesPerFile(2)}));
  ASSERT_TRUE(out.Error);
  EXPECT_EQ(out.Error->Title, "Client download failed");
  EXPECT_EQ(out.Error->SuggestedAction, "Retry");
  EXPECT_EQ(out.Error->TechnicalMessage,
            fmt::format("download \"f.bin\" from {}: download failed with status 503", server.url("/files/f.bin")));
  EXPECT_EQ(server.request_count("/files/f.bin"), 2u);
}

TEST(RepairOptions, DefaultsAndNonPositiveValues) {
  Settings defaults = New().settings();
  EXPECT_EQ(defaults.maxConcurrentDownloads, 4);
  EXPECT_EQ(defaults.maxRetriesPerFile, 8);
  EXPECT_EQ(defaults.stallLimit, 30s);
  Settings kept = New({WithMaxConcurrentDownloads(0), WithMaxRetriesPerFile(-1)}).settings();
  EXPECT_EQ(kept.maxConcurrentDownloads, 4);
  EXPECT_EQ(kept.maxRetriesPerFile, 8);
  Settings set = New({WithMaxConcurrentDownloads(2), WithMaxRetriesPerFile(3)}).settings();
  EXPECT_EQ(set.maxConcurrentDownloads, 2);
  EXPECT_EQ(set.maxRetriesPerFile, 3);
}

TEST(RepairErrors, Classification) {
  struct Case {
    const char* name;
    Error err;
    bool callerCancelled;
    const char* code;
    const char* title;
    const char* technical;
  };
  Error wrappedCancel = wrapf(cancelled_error(), "download {} from {}: {}", quote("a"), "https://x/a");
  Case cases[] = {
      {"cancellation anywhere in the chain", wrappedCancel, false, "CLIENT_DOWNLOAD_FAILED", "Client download paused",
       "client download paused"},
      {"caller cancelled", Error(ErrorKind::Network, "connection reset"), true, "CLIENT_DOWNLOAD_FAILED",
       "Client download paused", "client download paused"},
      {"disk full", Error::from_errno(ENOSPC, "write /x.part: no space left on device"), false, "DISK_FULL",
       "Operation failed", "write /x.part: no space left on device"},
      {"mismatch",
       Error(ErrorKind::InvalidData, "verify downloaded file \"a\" from u: Downloaded Size Mismatch for a")
           .with_tag(std::string(kRemoteMismatchTag)),
       false, "CLIENT_DOWNLOAD_FAILED", "Client files are being published",
       "verify downloaded file \"a\" from u: Downloaded Size Mismatch for a"},
      {"expired deadline is no pause", deadline_error(), false, "CLIENT_DOWNLOAD_FAILED", "Client download failed",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = ClassifyDownloadError(c.err, c.callerCancelled);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Title, c.title);
    EXPECT_EQ(e.TechnicalMessage, c.technical ? std::string(c.technical) : c.err.text());
    EXPECT_TRUE(e.Recoverable);
  }
}

}  // namespace
}  // namespace launcher::downloader
