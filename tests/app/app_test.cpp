#include <set>
#include <thread>

#include "app_fixture.hpp"
#include "core/events/records.hpp"

namespace launcher::app {
namespace {

using namespace std::chrono_literals;

std::string state(const events::LauncherState& s) { return s.state + ": " + s.message; }

TEST_F(AppTest, InitializationMapsTheInstalledClientToItsState) {
  auto app = makeApp();
  auto first = app->InitializeLauncher();
  EXPECT_EQ(state(first), "CLIENT_NOT_INSTALLED: Client is not installed.");
  EXPECT_EQ(first.remoteConfigSource, "remote");
  ASSERT_TRUE(first.news);  // never null on the page
  EXPECT_TRUE(first.news->empty());
  EXPECT_EQ(first.newsSource, "");  // no news URL: nothing loaded
  EXPECT_EQ(first.serverStatus.status, "online");
  EXPECT_EQ(first.clientManifest.filesCount, 3);
  EXPECT_EQ(first.clientManifest.totalBytes, static_cast<std::int64_t>(files[0].bytes.size() + 30000));
  EXPECT_FALSE(configJson().contains("clientVersion"));

  installClient();
  auto ready = app->InitializeLauncher();
  EXPECT_EQ(state(ready), "READY_TO_PLAY: Ready to play.");
  EXPECT_EQ(configJson()["clientVersion"], "2026.12.1");  // a ready client is recorded as verified
  // With the version already recorded, initialization leaves the check time alone.
  auto checked_at = configJson()["lastSuccessfulCheckAt"];
  std::this_thread::sleep_for(1100ms);
  app->InitializeLauncher();
  EXPECT_EQ(configJson()["lastSuccessfulCheckAt"], checked_at);

  testsupport::write_file(install() / "data/a.dat.part", "partial");
  EXPECT_EQ(state(app->InitializeLauncher()), "READY_TO_DOWNLOAD: Client download can continue.");
  fs::remove(install() / "data/a.dat.part");
  testsupport::write_file(install() / "data/b.dat", "short");
  auto damaged = app->InitializeLauncher();
  EXPECT_EQ(state(damaged), "UPDATE_AVAILABLE: Client files need repair.");
  EXPECT_EQ(damaged.clientCheck.repairFiles, 1);
  EXPECT_EQ(damaged.clientCheck.repairBytes, 10000);
}

TEST_F(AppTest, FailuresBeforeTheManifestBecomeErrorStates) {
  server.serve(kConfigPath, testsupport::Reply::status_only(503));
  auto app = makeApp();
  auto offline = app->InitializeLauncher();
  EXPECT_EQ(state(offline),
            "ERROR: The launcher could not load the update configuration. Check your connection and try again.");
  EXPECT_EQ(offline.errorCode, "");
  EXPECT_EQ(offline.displayName, "Eldmar: Brimvale");
  EXPECT_EQ(offline.installPath, install().string());

  serveConfig();
  server.serve(kManifestPath, testsupport::Reply::status_only(404));
  auto no_manifest = app->InitializeLauncher();
  EXPECT_EQ(no_manifest.state, "ERROR");
  EXPECT_EQ(no_manifest.errorCode, "CLIENT_MANIFEST_UNAVAILABLE");
  EXPECT_EQ(no_manifest.remoteConfigSource, "remote");

  testsupport::write_file(storage() / "config.json", "{not json");
  EXPECT_EQ(state(app->InitializeLauncher()), "ERROR: Could not load local launcher configuration.");
  EXPECT_EQ(testsupport::read_file(storage() / "config.json"), "{not json");  // left for the player
}

TEST_F(AppTest, LegacyInstallFolderMovesToTheRemoteDefault) {
  testsupport::write_file(storage() / "config.json",
                          R"({"schemaVersion":1,"installPath":"C:\\Program Files\\Eldmar Toskar"})");
  auto app = makeApp();
  auto s = app->InitializeLauncher();
  EXPECT_EQ(s.installPath, (dir / "games/default").string());
  EXPECT_TRUE(fs::is_directory(dir / "games/default"));  // made by the write probe
  EXPECT_EQ(configJson()["installPath"], (dir / "games/default").string());
}

TEST_F(AppTest, VerificationHashesFilesAndCanBePaused) {
  installClient();
  std::string damaged = files[1].bytes;
  damaged[100] ^= 0x55;  // same size, other bytes: only the full check sees it
  testsupport::write_file(install() / files[1].path, damaged);
  auto app = makeApp();
  ASSERT_EQ(app->InitializeLauncher().state, "READY_TO_PLAY");
  auto verified = app->VerifyClientFiles();
  EXPECT_EQ(state(verified), "UPDATE_AVAILABLE: Client files need repair.");
  EXPECT_EQ(verified.clientCheck.repairFiles, 1);
  auto progress = sink.payloads("client-download-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front()["phase"], "verify");
  EXPECT_EQ(progress.back()["percent"], 100.0);

  auto repaired = app->RepairClientFiles();
  EXPECT_EQ(state(repaired), "READY_TO_PLAY: Ready to play.");
  EXPECT_EQ(testsupport::read_file(install() / files[1].path), files[1].bytes);

  // Pausing from the first progress report stops the verification.
  struct PausingSink final : events::EventSink {
    App* app = nullptr;
    void emit(std::string_view, const nlohmann::ordered_json&) override { app->PauseClientAction(); }
  } pausing;
  pausing.app = app.get();
  app->Startup({.events = &pausing});
  auto paused = app->VerifyClientFiles();
  EXPECT_EQ(state(paused), "READY_TO_DOWNLOAD: Client download paused.");
  EXPECT_EQ(paused.clientCheck.status, "download_incomplete");
  EXPECT_EQ(app->PauseClientAction().message, "No client download is running.");
}

TEST_F(AppTest, ProgressEventsArePacedButEveryFileCompletionAndTheLastReportArrive) {
  for (int i = 0; i < 12; ++i)
    files.push_back({"data/many/" + std::to_string(i) + ".dat", testsupport::random_bytes(70000, 10 + i)});
  serveClient("2026.12.1");
  auto app = makeApp({.progress_interval = std::chrono::hours(1)});
  auto s = app->RunClientAction();
  ASSERT_EQ(s.state, "READY_TO_PLAY");
  std::vector<Json> downloads;
  for (const auto& p : sink.payloads("client-download-progress"))
    if (!p.contains("phase")) downloads.push_back(p);
  std::set<int> completed;
  for (const auto& p : downloads) completed.insert(p["downloadedFiles"].get<int>());
  EXPECT_EQ(completed.size(), files.size() + 1);  // 0, 1, ..., 15
  EXPECT_LE(downloads.size(), files.size() + 2);   // the reads in between were held back
  EXPECT_EQ(downloads.back().dump(), Json(app->GetClientDownloadProgress()).dump());
  EXPECT_EQ(app->GetClientDownloadProgress().percent, 100.0);
}

TEST_F(AppTest, LaunchRefusesAClientThatIsNotReady) {
  auto app = makeApp();
  installClient();
  fs::remove(install() / "bin/game");
  EXPECT_EQ(state(app->LaunchGame()), "UPDATE_AVAILABLE: Client files need repair.");
  installClient();
  testsupport::write_file(install() / "data/a.dat.part", "");
  auto partial = app->LaunchGame();
  EXPECT_EQ(state(partial), "READY_TO_DOWNLOAD: Client download can continue.");
  EXPECT_EQ(partial.gameLaunch.processId, 0);
  EXPECT_EQ(app->GetGameStatus().message, "Game is not running.");
}

TEST_F(AppTest, InstallPathChanges) {
  auto app = makeApp();
  app->InitializeLauncher();
  auto relative = app->UpdateInstallPath("games/here");
  EXPECT_FALSE(relative.success);
  EXPECT_EQ(relative.message, "install path must be absolute");
  EXPECT_EQ(Json(relative)["state"]["launcherUpdate"], Json::object());

  std::string target = (dir / "Games/Brimvale Here").string();
  auto moved = app->UpdateInstallPath("  " + target + "  ");
  EXPECT_TRUE(moved.success);
  EXPECT_EQ(moved.message, "Install path updated.");
  EXPECT_EQ(moved.path, target);
  EXPECT_EQ(moved.state.message, "Install path updated.");
  EXPECT_EQ(moved.state.state, "CLIENT_NOT_INSTALLED");
  EXPECT_EQ(moved.state.installPath, target);
  EXPECT_EQ(configJson()["installPath"], target);

  EXPECT_EQ(app->SelectInstallPath("/anything"), "");  // no picker in this host
  EXPECT_EQ(state(app->SelectClientEdition("classic")), "ERROR: Client selection is locked.");
  auto presentation = Json(app->GetStartupPresentation());
  EXPECT_FALSE(presentation.contains("clientKey"));
  EXPECT_TRUE(presentation.contains("branding"));
}

TEST_F(AppTest, FolderPickerStartsInTheNearestExistingFolder) {
  struct Picker final : events::FolderPicker {
    std::string title, start;
    std::string pick_folder(const std::string& t, const std::string& s) override {
      title = t;
      start = s;
      return "/chosen";
    }
  } picker;
  auto app = makeApp();
  app->Startup({.events = &sink, .folder_picker = &picker});
  fs::create_directories(dir / "exists");
  struct Case {
    std::string initial, start;
  } cases[] = {
      {(dir / "exists").string(), (dir / "exists").string()},
      {(dir / "exists/not/yet").string(), (dir / "exists").string()},
      {"   ", ""},
      {"$LOCALAPPDATA/../exists/x", (dir / "exists").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial);
    EXPECT_EQ(app->SelectInstallPath(c.initial), "/chosen");
    EXPECT_EQ(picker.start, c.start);
  }
  EXPECT_EQ(picker.title, "Select Eldmar: Brimvale install folder");
}

class EditionAppTest : public AppTest {
 protected:
  void SetUp() override {
    slug = "eldmar-quellmoor";
    AppTest::SetUp();
    config["clientEditions"] = {{{"key", "classic"}, {"available", true}, {"manifestUrl", server.url("/classic.json")}},
                                {{"key", "interlude"}, {"available", true}, {"manifestUrl", server.url("/interlude.json")}}};
    serveConfig();
    serveClient("classic-1", "/classic.json");
    serveClient("interlude-1", "/interlude.json");
  }
};

TEST_F(EditionAppTest, EditionsAreChosenSavedAndKeptApart) {
  auto app = makeApp();
  auto presentation = Json(app->GetStartupPresentation());
  EXPECT_EQ(presentation["clientKey"], "classic");
  EXPECT_EQ(presentation["clientEditions"].size(), 2u);

  auto first = app->InitializeLauncher();
  EXPECT_EQ(first.clientKey, "classic");
  ASSERT_EQ(first.clientEditions.size(), 2u);
  EXPECT_TRUE(first.clientEditions[1].available);
  EXPECT_EQ(first.clientManifest.version, "classic-1");
  EXPECT_TRUE(fs::exists(storage() / "cache/client-classic-manifest.json"));

  auto switched = app->SelectClientEdition("interlude");
  EXPECT_EQ(switched.clientKey, "interlude");
  EXPECT_EQ(switched.clientManifest.version, "interlude-1");
  EXPECT_EQ(configJson()["selectedClient"], "interlude");
  EXPECT_TRUE(fs::exists(storage() / "cache/client-interlude-manifest.json"));
  EXPECT_EQ(state(app->SelectClientEdition("unknown")), "ERROR: Client is not available.");

  // The other edition's folder (and anything inside it) is refused; a sibling sharing its name
  // prefix is fine.
  std::string classic = configJson()["clients"]["classic"]["installPath"];
  auto inside = app->UpdateInstallPath(classic + "/Sub");
  EXPECT_FALSE(inside.success);
  EXPECT_EQ(inside.message, "Choose a folder separate from Classic.");
  EXPECT_FALSE(Json(inside)["state"].contains("clientKey"));  // refused before applying: an empty state
  // An empty folder is the path rules' to refuse; it lies inside no edition's folder.
  EXPECT_EQ(app->UpdateInstallPath("").message, "install path is required");
  auto sibling = app->UpdateInstallPath((dir / "Quellmoor/ClassicPlus").string());
  EXPECT_TRUE(sibling.success) << sibling.message;

  // An edition that becomes unavailable falls back to the first available one.
  config["clientEditions"][1]["available"] = false;
  serveConfig();
  auto fallback = app->InitializeLauncher();
  EXPECT_EQ(fallback.clientKey, "classic");
  EXPECT_EQ(configJson()["selectedClient"], "classic");
}

}  // namespace
}  // namespace launcher::app

namespace launcher::app {
namespace {

TEST_F(AppTest, BrandingComesFromTheCacheBeforeInitialization) {
  EXPECT_EQ(Json(makeApp()->GetBranding())["backgroundEffect"]["type"], "");  // nothing cached, nothing stored
  config["ui"] = {{"backgroundEffect", {{"type", "ashes"}, {"color", "#ABCDEF"}, {"secondaryColor", "#ffffff"}}}};
  serveConfig();
  auto first = makeApp();
  first->InitializeLauncher();
  EXPECT_EQ(Json(first->GetBranding()).dump(),
            R"({"backgroundEffect":{"type":"ashes","color":"#abcdef","secondaryColor":"#ffffff"}})");
  // A new launcher run shows the cached branding before it initializes.
  auto second = makeApp();
  EXPECT_EQ(Json(second->GetBranding())["backgroundEffect"]["type"], "ashes");
  EXPECT_EQ(Json(second->GetStartupPresentation())["branding"]["backgroundEffect"]["type"], "ashes");
}

}  // namespace
}  // namespace launcher::app

namespace launcher::app {
namespace {

// A launcher update that the test decides.
class ScriptedUpdates final : public LauncherUpdates {
 public:
  std::string status;
  std::vector<std::string> operations;
  std::expected<events::LauncherUpdateSummary, errors::UserFacingError> Evaluate(std::stop_token, logger::Logger*,
                                                                                std::string_view operation,
                                                                                const paths::Paths&,
                                                                                const remoteconfig::Config&) override {
    operations.emplace_back(operation);
    events::LauncherUpdateSummary s;
    s.status = status;
    s.latestVersion = "9.9.9";
    return s;
  }
  events::LauncherUpdateApplyStatus RecoverApply(const paths::Paths&) override { return {}; }
};

TEST_F(AppTest, MandatoryLauncherUpdateStopsInitializationAndDownloadsButNotRepairOrVerify) {
  auto updates = std::make_shared<ScriptedUpdates>();
  updates->status = "required";
  auto app = makeApp({.updates = updates});
  auto init = app->InitializeLauncher();
  EXPECT_EQ(state(init), "LAUNCHER_UPDATE_REQUIRED: Launcher update required.");
  EXPECT_EQ(init.launcherUpdate.latestVersion, "9.9.9");
  EXPECT_EQ(init.serverStatus.message, "Server status unavailable");
  EXPECT_EQ(server.request_count("/status.json"), 0u);  // stopped before news and status
  EXPECT_EQ(state(app->RunClientAction()), "LAUNCHER_UPDATE_REQUIRED: Launcher update required.");
  EXPECT_EQ(server.request_count(kManifestPath), 0u);
  EXPECT_EQ(app->RepairClientFiles().state, "LAUNCHER_UPDATE_REQUIRED");  // ends with a fresh initialization
  EXPECT_EQ(testsupport::read_file(install() / "data/a.dat"), files[1].bytes);  // but the repair ran
  EXPECT_EQ(updates->operations, (std::vector<std::string>{"initialize", "client-action", "initialize"}));
}

TEST_F(AppTest, RunningGameLocksTheClientAndItsFolder) {
  installClient();
  auto app = makeApp();
  auto launched = app->LaunchGame();
  ASSERT_EQ(launched.state, "LAUNCHING_GAME") << launched.message;
  auto moved = app->UpdateInstallPath((dir / "elsewhere").string());
  EXPECT_FALSE(moved.success);
  EXPECT_EQ(moved.message, "Close the game before changing its installation path.");
  auto verify = app->VerifyClientFiles();
  EXPECT_EQ(verify.errorCode, "FILE_IN_USE");
  EXPECT_EQ(state(app->SelectClientEdition("classic")), "ERROR: Client selection is locked.");
  EXPECT_TRUE(app->StopGame().success);
  EXPECT_TRUE(app->UpdateInstallPath((dir / "elsewhere").string()).success);
}

TEST_F(EditionAppTest, TheGameShortcutIsNamedAfterTheActiveEdition) {
  auto app = makeApp();
  app->InitializeLauncher();
  ASSERT_EQ(app->SelectClientEdition("interlude").clientKey, "interlude");
  ASSERT_TRUE(app->UpdateInstallPath((dir / "Quellmoor/Interlude").string()).success);
  auto done = app->RunClientAction();
  EXPECT_EQ(done.state, "READY_TO_PLAY") << done.message;
  EXPECT_EQ(done.clientManifest.version, "interlude-1");
  EXPECT_TRUE(fs::exists(dir / "profile/Desktop/Quellmoor Interlude.desktop"));
  EXPECT_EQ(configJson()["clients"]["interlude"]["clientVersion"], "interlude-1");

  // The edition of a running game stays active even when the configuration withdraws it.
  ASSERT_EQ(app->LaunchGame().state, "LAUNCHING_GAME");
  config["clientEditions"][1]["available"] = false;
  serveConfig();
  auto running = app->InitializeLauncher();
  EXPECT_EQ(state(running), "LAUNCHING_GAME: Game is running.");
  EXPECT_EQ(running.clientKey, "interlude");
  EXPECT_TRUE(running.gameLaunch.running);
  EXPECT_TRUE(app->StopGame().success);
  EXPECT_EQ(app->InitializeLauncher().clientKey, "classic");
}

}  // namespace
}  // namespace launcher::app

namespace launcher::app {
namespace {

TEST_F(AppTest, DownloadLimitsBelowOneFallBackToTheDefaults) {
  config["behavior"] = {{"maxConcurrentDownloads", 0}, {"maxRetriesPerFile", -1}};
  serveConfig();
  for (int i = 0; i < 8; ++i) files.push_back({"slow/" + std::to_string(i), testsupport::random_bytes(40000, 50 + i)});
  serveClient("2026.12.1");
  for (int i = 0; i < 8; ++i) {
    testsupport::Reply slow = testsupport::Reply::ok(files[3 + i].bytes);
    slow.chunk_size = 10000;
    slow.chunk_delay = 40ms;
    server.serve("/client/files/slow/" + std::to_string(i), slow);
  }
  testsupport::Reply unavailable = testsupport::Reply::status_only(503);
  unavailable.delay = 50ms;  // keeps its worker busy while the others run
  server.serve("/client/files/data/b.dat", unavailable);
  auto app = makeApp({.downloader_options = {downloader::WithRetryDelay([](int) { return 1ms; })}});
  auto failed = app->RunClientAction();
  EXPECT_EQ(failed.state, "ERROR");
  EXPECT_EQ(failed.errorCode, "CLIENT_DOWNLOAD_FAILED");
  EXPECT_EQ(failed.message,
            "The launcher could not download or repair the client files. Check your connection and try again.");
  EXPECT_EQ(failed.clientCheck.status, "needs_repair");
  EXPECT_GE(failed.clientCheck.repairFiles, 1);
  ASSERT_TRUE(failed.news);
  EXPECT_EQ(server.request_count("/client/files/data/b.dat"), 8u);  // eight attempts
  EXPECT_EQ(server.max_concurrent(), 4);                             // four transfers at once
}

}  // namespace
}  // namespace launcher::app
