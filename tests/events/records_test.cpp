#include <gtest/gtest.h>

#include "core/events/records.hpp"

namespace launcher::events {
namespace {

TEST(Records, ErrorStateWritesEveryNestedRecordAndAnEmptyNewsList) {
  Json j = errorState("1.0.3", "Could not resolve local launcher storage.");
  EXPECT_EQ(j.dump(),
            R"({"state":"ERROR","message":"Could not resolve local launcher storage.","displayName":"",)"
            R"("launcherVersion":"1.0.3","installPath":"","news":[],"serverStatus":{"status":"","message":""},)"
            R"("socialLinks":{},"launcherUpdate":{},"launcherUpdateApply":{},)"
            R"("clientManifest":{"version":"","filesCount":0,"totalBytes":0,"gameExecutable":"","baseUrl":""},)"
            R"("clientCheck":{"status":"","message":"","criticalResults":null,"repairFiles":0,"repairBytes":0},)"
            R"("clientProgress":{"path":"","fileIndex":0,"totalFiles":0,"downloadedFiles":0,"downloadedBytes":0,)"
            R"("totalBytes":0,"currentFileBytes":0,"currentFileTotalBytes":0,"bytesPerSecond":0.0,"percent":0.0},)"
            R"("gameLaunch":{}})");
  Json withPath = errorStateWithInstallPath("1.0.3", "x", "/games/eldmar");
  EXPECT_EQ(withPath["installPath"], "/games/eldmar");
}

TEST(Records, NewsNeverFilledIsNullAndCriticalResultsFilledIsAList) {
  LauncherState s;
  s.state = kStateReadyToPlay;
  s.clientCheck.criticalResults = std::vector<VerificationItem>{};
  Json j = s;
  EXPECT_TRUE(j["news"].is_null());
  EXPECT_EQ(j["clientCheck"]["criticalResults"], Json::array());
}

TEST(Records, FilledOmitFieldsAreWrittenInOrder) {
  LauncherState s;
  s.clientKey = "classic";
  s.clientEditions = {{"classic", "Classic", true, "https://x/m.json", "/c"}};
  s.state = kStateReadyToPlay;
  s.errorCode = "FILE_IN_USE";
  s.news = std::vector<NewsItem>{{"n1", "T", "2025-01-01", "D", "", "https://u", 1, true}};
  s.socialLinks.forum = "https://forum";
  s.socialLinks.facebook = "https://fb";
  s.serverStatus = {"online", "ok", 12, ""};
  s.gameLaunch = {"/g/game", "/g", 42, true};
  s.clientCheck.criticalResults = std::vector<VerificationItem>{{"game", "valid", "", "/g/game"}};
  Json j = s;
  EXPECT_EQ(j["clientKey"], "classic");
  EXPECT_EQ(j["clientEditions"].dump(),
            R"([{"key":"classic","name":"Classic","available":true,"manifestUrl":"https://x/m.json","defaultInstallPath":"/c"}])");
  EXPECT_EQ(j["errorCode"], "FILE_IN_USE");
  EXPECT_EQ(j["news"].dump(),
            R"([{"id":"n1","title":"T","date":"2025-01-01","description":"D","url":"https://u","priority":1,"enabled":true}])");
  EXPECT_EQ(j["socialLinks"].dump(), R"({"facebook":"https://fb","forum":"https://forum"})");
  EXPECT_EQ(j["serverStatus"].dump(), R"({"status":"online","message":"ok","playersOnline":12})");
  EXPECT_EQ(j["gameLaunch"].dump(),
            R"({"executablePath":"/g/game","workingDir":"/g","processId":42,"running":true})");
  EXPECT_EQ(j["clientCheck"]["criticalResults"].dump(),
            R"([{"path":"game","status":"valid","targetPath":"/g/game"}])");
  // Key order of the whole record.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"clientKey", "clientEditions", "state", "message", "errorCode",
                                            "displayName", "launcherVersion", "installPath", "news",
                                            "serverStatus", "socialLinks", "launcherUpdate",
                                            "launcherUpdateApply", "clientManifest", "clientCheck",
                                            "clientProgress", "gameLaunch"}));
}

TEST(Records, ResultRecords) {
  EXPECT_EQ(Json(GameStatusResult{false, 0, "Game is not running."}).dump(),
            R"({"running":false,"message":"Game is not running."})");
  EXPECT_EQ(Json(GameStatusResult{true, 7, "Game is running."}).dump(),
            R"({"running":true,"processId":7,"message":"Game is running."})");
  EXPECT_EQ(Json(ClientActionControlResult{true, "Download paused."}).dump(),
            R"({"success":true,"message":"Download paused."})");
  InstallPathUpdateResult failed{false, "install path must be absolute", "", {}};
  Json j = failed;
  EXPECT_FALSE(j.contains("path"));
  EXPECT_TRUE(j["state"].is_object());
  EXPECT_EQ(j["state"]["launcherUpdate"], Json::object());
  LauncherUpdateSummary update;
  update.status = "available";
  update.size = 10;
  EXPECT_EQ(Json(update).dump(), R"({"status":"available","size":10})");
}

}  // namespace
}  // namespace launcher::events
