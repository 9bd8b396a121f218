#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/game/launcher.hpp"
#include "test_support.hpp"

namespace launcher::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

manifest::ClientManifest manifestFor(std::string executable, std::vector<std::string> args = {}) {
  manifest::ClientManifest m;
  m.Game.Executable = std::move(executable);
  m.Game.Arguments = std::move(args);
  return m;
}

TEST(Launch, StartsTheGameInItsFolderWithEachArgumentWholeAndExecuteBitsAdded) {
  testsupport::TempDir dir;
  fs::path install = dir / "install";
  fs::create_directories(install / "system");
  fs::copy_file(SAMPLE_GAME_PATH, install / "system/game");
  ::chmod((install / "system/game").c_str(), 0644);  // as the downloader leaves files
  fs::path record = dir / "record.txt";

  auto started = New().Launch({}, install.string(),
                              manifestFor("system/game", {"--record", record.string(), "two words"}));
  ASSERT_TRUE(started) << started.error().TechnicalMessage;
  EXPECT_EQ(started->executable_path, (install / "system/game").string());
  EXPECT_EQ(started->working_dir, (install / "system").string());
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  std::string text = testsupport::read_file(record);
  EXPECT_NE(text.find("arg=two words\n"), std::string::npos) << text;
  EXPECT_NE(text.find("cwd=" + (install / "system").string() + "\n"), std::string::npos) << text;
  EXPECT_TRUE(ProcessRunning(started->process.get()));
  ASSERT_TRUE(StopProcess(started->process.get()));
  for (int i = 0; i < 200 && ProcessRunning(started->process.get()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(ProcessRunning(started->process.get()));
}

TEST(Launch, FailuresBecomeGameLaunchFailedWithTheReason) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "install/folder");
  struct Case {
    const char* executable;
    const char* technical;
  } cases[] = {
      {"missing.exe", "game executable is missing"},
      {"folder", "game executable path is a directory"},
      {"../outside", "manifest path is unsafe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto started = New().Launch({}, (dir / "install").string(), manifestFor(c.executable));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().Code, "GAME_LAUNCH_FAILED");
    EXPECT_EQ(started.error().Message, "The launcher could not start the game. Repair the client and try again.");
    EXPECT_EQ(started.error().TechnicalMessage, c.technical);
  }
}

TEST(Launch, StopProcessWithoutAGameIsRefused) {
  auto st = StopProcess(nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "game process id is not available");
  EXPECT_FALSE(ProcessRunning(nullptr));
}

}  // namespace
}  // namespace launcher::game
