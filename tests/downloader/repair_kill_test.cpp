// A repair process killed at any moment never leaves a file at its final name with wrong bytes,
// and the next Repair completes the install from what it left (parts included).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/downloader/client.hpp"
#include "killed_client.hpp"
#include "net/http.hpp"
#include "support/test_server.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace launcher::downloader {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Files at their final name (not parts) below `install`.
int placedFiles(const fs::path& install) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(install, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() != ".part") ++n;
  }
  return n;
}

TEST(RepairKill, AKilledRepairLeavesNoWrongFileAndTheNextRunCompletesIt) {
  testsupport::TestServer server;
  net::set_development_ca_file(server.ca_file());
  std::vector<std::string> contents;
  const auto manifest = killtest::killedClient(server.url("/files/"), &contents);
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    // Slow bodies: at any moment some transfers are half written and some parts wait for their rename.
    auto reply = testsupport::Reply::ok(contents[i]);
    reply.chunk_size = 8192;
    reply.chunk_delay = 1ms;
    server.serve("/files/" + manifest.Files[i].Path, reply);
  }
  testsupport::TempDir dir;
  const fs::path install = dir / "client";

  // Killed at three points of the run, each time after more files were in place.
  for (int quarter : {1, 2, 3}) {
    SCOPED_TRACE(quarter);
    const std::string base = server.url("/files/"), ca = server.ca_file(), folder = install.string();
    const char* argv[] = {REPAIR_CHILD_PATH, base.c_str(), ca.c_str(), folder.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, REPAIR_CHILD_PATH, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const int goal = killtest::kFiles * quarter / 4;
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (placedFiles(install) < goal && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the repair ended before it could be killed";

    int placed = 0;
    for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
      const fs::path target = install / manifest.Files[i].Path;
      if (!fs::exists(target)) continue;
      ++placed;
      EXPECT_EQ(testsupport::read_file(target), contents[i]) << manifest.Files[i].Path;
    }
    EXPECT_GE(placed, goal);
    EXPECT_LT(placed, killtest::kFiles);
  }

  auto outcome = New({}).Repair({}, install.string(), manifest, nullptr);
  ASSERT_FALSE(outcome.Error) << outcome.Error->TechnicalMessage;
  EXPECT_EQ(outcome.Result.FinalScan.ValidFiles, killtest::kFiles);
  for (std::size_t i = 0; i < manifest.Files.size(); ++i) {
    EXPECT_EQ(testsupport::read_file(install / manifest.Files[i].Path), contents[i]) << manifest.Files[i].Path;
  }
  EXPECT_EQ(placedFiles(install), killtest::kFiles);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(install, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    EXPECT_NE(it->path().extension(), ".part") << it->path();
  }
}

}  // namespace
}  // namespace launcher::downloader
