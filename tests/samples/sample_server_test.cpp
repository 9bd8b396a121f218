// The sample game server must speak exactly what the launcher expects: its documents pass the
// launcher's own validation, and its injected faults still let a download complete.
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/downloader/client.hpp"
#include "core/manifest/client_loader.hpp"
#include "core/manifest/launcher_loader.hpp"
#include "core/update/evaluate.hpp"
#include "core/update/stager.hpp"
#include "core/remoteconfig/client.hpp"
#include "net/http.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SampleServer {
 public:
  explicit SampleServer(const fs::path& state, std::vector<std::string> extra) {
    ready_ = state / "ready.json";
    std::vector<std::string> args = {SAMPLE_SERVER_EXE, "--state", state.string(), "--game-program", SAMPLE_GAME_EXE,
                                     "--publish-tool", PUBLISH_EXE, "--client-mib", "1", "--ready-file", ready_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 600 && !fs::exists(ready_); ++i) std::this_thread::sleep_for(50ms);
    if (fs::exists(ready_)) info_ = nlohmann::json::parse(testsupport::read_file(ready_));
  }
  ~SampleServer() {
    if (pid_ > 0 && !stopped_) stop();
  }
  // Stops the server and returns its exit status.
  int stop() {
    stopped_ = true;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool ready() const { return !info_.is_null(); }
  std::string origin() const { return info_.value("origin", ""); }
  std::string config_url() const { return info_.value("configUrl", ""); }
  std::string ca_file() const { return info_.value("caFile", ""); }

 private:
  pid_t pid_ = 0;
  bool stopped_ = false;
  fs::path ready_;
  nlohmann::json info_;
};

TEST(SampleServer, ServesDocumentsTheLauncherAcceptsForEveryGame) {
  testsupport::TempDir tmp;
  SampleServer server(tmp / "state", {});
  ASSERT_TRUE(server.ready());
  net::set_development_ca_file(server.ca_file());
  net::Client http;

  struct Case {
    std::string slug, url;
  } cases[] = {
      {LAUNCHER_GAME_SLUG, server.config_url()},
      {"eldmar-toskar", server.origin() + "/api/public/config"},
      {"eldmar-quellmoor", server.origin() + "/api/public/games/eldmar-quellmoor/config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    auto client = remoteconfig::NewClient((tmp / (c.slug + ".json")).string(), http,
                                          {remoteconfig::WithConfigURL(c.url), remoteconfig::WithExpectedGameSlug(c.slug)});
    auto loaded = client.Load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().TechnicalMessage;
    EXPECT_EQ(loaded->source, "remote");
    auto manifest = manifest::NewClientLoader(loaded->config.client_manifest_url, (tmp / (c.slug + "-m.json")).string()).Load();
    ASSERT_TRUE(manifest.has_value()) << manifest.error().TechnicalMessage;
    EXPECT_FALSE(manifest->Manifest.Files.empty());
    // The running launcher build is published as the current one.
    auto launcher = manifest::NewLauncherLoader(loaded->config.launcher_manifest_url, (tmp / (c.slug + "-l.json")).string()).Load();
    ASSERT_TRUE(launcher.has_value()) << launcher.error().TechnicalMessage;
    EXPECT_EQ(update::Evaluate(LAUNCHER_VERSION, launcher->Manifest).status, "current");
  }

  // The maintenance switch is a file in the state folder.
  std::ofstream(tmp / "state" / "maintenance").put('\n');
  auto status = http.fetch({.url = server.origin() + "/api/public/games/" LAUNCHER_GAME_SLUG "/status"}, {}, 1 << 16);
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(nlohmann::json::parse(status->body).value("status", ""), "maintenance");
  EXPECT_EQ(server.stop(), 0);
}

// With a newer launcher build offered, the running launcher sees an update and can stage it.
TEST(SampleServer, OffersANewerLauncherBuild) {
  testsupport::TempDir tmp;
  SampleServer server(tmp / "state", {"--offer-launcher", SAMPLE_GAME_EXE, "--offer-launcher-version", "9.9.9"});
  ASSERT_TRUE(server.ready());
  net::set_development_ca_file(server.ca_file());
  auto launcher = manifest::NewLauncherLoader(server.origin() + "/api/public/games/" LAUNCHER_GAME_SLUG "/launcher-manifest",
                                              (tmp / "l.json").string())
                      .Load();
  ASSERT_TRUE(launcher.has_value()) << launcher.error().TechnicalMessage;
  EXPECT_EQ(update::Evaluate(LAUNCHER_VERSION, launcher->Manifest).status, "available");
  auto staged = update::Stager(std::make_shared<net::Client>()).Stage({}, (tmp / "updates").string(), {}, launcher->Manifest);
  ASSERT_TRUE(staged.has_value()) << staged.error().TechnicalMessage;
  EXPECT_EQ(testsupport::read_file(fs::path(staged->Dir) / fs::path(SAMPLE_GAME_EXE).filename()),
            testsupport::read_file(SAMPLE_GAME_EXE));
  EXPECT_EQ(server.stop(), 0);
}

TEST(SampleServer, DownloadCompletesThroughCutConnectionsAndBusyAnswers) {
  testsupport::TempDir tmp;
  SampleServer server(tmp / "state", {"--drop-after", "200000", "--fail-rate", "0.3"});
  ASSERT_TRUE(server.ready());
  net::set_development_ca_file(server.ca_file());
  net::Client http;
  auto cfg = remoteconfig::NewClient((tmp / "cfg.json").string(), http,
                                     {remoteconfig::WithConfigURL(server.config_url()),
                                      remoteconfig::WithExpectedGameSlug(LAUNCHER_GAME_SLUG)})
                 .Load();
  ASSERT_TRUE(cfg.has_value());
  auto m = manifest::NewClientLoader(cfg->config.client_manifest_url, (tmp / "m.json").string()).Load();
  ASSERT_TRUE(m.has_value());

  auto client = downloader::New({downloader::WithMaxRetriesPerFile(40),
                                 downloader::WithRetryDelay([](int) { return std::chrono::milliseconds(5); })});
  auto outcome = client.Repair({}, (tmp / "install").string(), m->Manifest, {});
  ASSERT_FALSE(outcome.Error.has_value()) << outcome.Error->TechnicalMessage;
  EXPECT_EQ(outcome.Result.DownloadedFiles, static_cast<int>(m->Manifest.Files.size()));
  EXPECT_TRUE(outcome.Result.FinalScan.RepairFiles.empty());
}

}  // namespace
}  // namespace launcher
