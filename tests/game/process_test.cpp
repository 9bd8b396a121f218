#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Folder {
 public:
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "game-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Waits until the sample game wrote its record, then reads it as key=value lines (args in order).
std::multimap<std::string, std::string> read_record(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  std::multimap<std::string, std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

bool ends_within(const ChildProcess& child, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (child.running()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SpawnDetached, PassesArgumentsOneByOneInItsOwnSessionWithNothingInherited) {
  Folder dir;
  fs::path record = dir.path() / "record.txt";
  fs::path work = dir.path() / "work folder";
  fs::create_directories(work);
  int leaked = ::open("/dev/null", O_RDONLY);  // opened without close-on-exec on purpose
  auto child = spawn_detached(
      {SAMPLE_GAME_PATH, work.string(), {"--record", record.string(), "two words", "$HOME;`x`", "\"q\""}});
  ::close(leaked);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_GT(child->pid(), 0);
  auto rec = read_record(record);
  std::vector<std::string> args;
  for (auto [it, end] = rec.equal_range("arg"); it != end; ++it) args.push_back(it->second);
  EXPECT_EQ(args, (std::vector<std::string>{"--record", record.string(), "two words", "$HOME;`x`", "\"q\""}));
  EXPECT_EQ(rec.find("cwd")->second, work.string());
  EXPECT_EQ(rec.find("stdin")->second, "/dev/null");
  EXPECT_EQ(rec.find("fds")->second.size(), std::string("0,1,2").size()) << rec.find("fds")->second;
  EXPECT_EQ(rec.find("sid")->second, rec.find("pid")->second);

  EXPECT_TRUE(child->running());
  ASSERT_TRUE(child->kill());
  EXPECT_TRUE(ends_within(*child, 2s));
}

TEST(SpawnDetached, ProcessThatEndsByItselfIsReapedAndReportedEnded) {
  Folder dir;
  auto child = spawn_detached({SAMPLE_GAME_PATH, dir.path().string(), {"--exit-after-ms", "50"}});
  ASSERT_TRUE(child);
  EXPECT_TRUE(ends_within(*child, 2s));
  // No zombie is left behind: the waiter reaped it.
  for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(child->pid())); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child->pid())));
  // Killing an ended process fails rather than reaching anything else.
  EXPECT_FALSE(child->kill());
}

TEST(SpawnDetached, MissingExecutableFails) {
  Folder dir;
  auto child = spawn_detached({(dir.path() / "nope").string(), dir.path().string(), {}});
  EXPECT_FALSE(child);
}

TEST(SpawnDetached, EmptyHandleIsNotRunningAndCannotBeKilled) {
  ChildProcess none;
  EXPECT_FALSE(none.running());
  auto st = none.kill();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "game process id is not available");
}

TEST(EnsureExecutable, AddsMissingExecuteBitsAndKeepsTheRest) {
  Folder dir;
  fs::path file = dir.path() / "game";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(ensure_executable(file.string()));
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_FALSE(ensure_executable((dir.path() / "missing").string()));
}

TEST(RunCapture, ReturnsStandardOutput) {
  auto out = run_capture("echo", {"a b", "c"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "a b c\n");
  EXPECT_FALSE(run_capture("false", {}));
}

}  // namespace
}  // namespace launcher::platform
