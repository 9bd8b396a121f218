// An App of its own for each test, with its folders in a temporary directory and its update server
// in process.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "net/http.hpp"
#include "test_server.hpp"
#include "test_support.hpp"

namespace launcher::app {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Keeps every event it is given.
class RecordingSink final : public events::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& [n, p] : events)
      if (n == name) out.push_back(p);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
};

struct ServedFile {
  std::string path;
  std::string bytes;
  bool critical = false;
};

class AppTest : public ::testing::Test {
 protected:
  static constexpr const char* kConfigPath = "/config";
  static constexpr const char* kManifestPath = "/client/manifest.json";

  testsupport::TempDir dir;
  testsupport::TestServer server;
  testsupport::ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  testsupport::ScopedEnv roaming{"APPDATA", (dir / "roaming").string()};
  testsupport::ScopedEnv profile{"USERPROFILE", (dir / "profile").string()};
  testsupport::ScopedEnv home{"HOME", (dir / "home").string()};
  RecordingSink sink;
  std::vector<ServedFile> files;
  Json config;
  std::string slug = "eldmar-brimvale";

  void SetUp() override {
    net::set_development_ca_file(server.ca_file());
    files = {{"bin/game", testsupport::read_file(SAMPLE_GAME_PATH), true},
             {"data/a.dat", testsupport::random_bytes(20000, 1)},
             {"data/b.dat", testsupport::random_bytes(10000, 2)}};
    config = {{"schemaVersion", 1},
              {"gameSlug", slug},
              {"serverName", "Brimvale"},
              {"displayName", "Eldmar: Brimvale Online"},
              {"cdnBaseUrl", server.url("/cdn/")},
              {"clientManifestUrl", server.url(kManifestPath)},
              {"launcherManifestUrl", server.url("/launcher/manifest.json")},
              {"statusUrl", server.url("/status.json")},
              {"defaultInstallPath", (dir / "games/default").string()},
              {"gameExecutable", "bin/game"}};
    serveConfig();
    server.serve("/status.json", testsupport::Reply::json(R"({"status":"online","message":"ok"})"));
    server.serve("/launcher/manifest.json",
                 testsupport::Reply::json(testsupport::current_launcher_manifest(server.url("/launcher/files/"))));
    serveClient("2026.12.1");
  }

  void serveConfig() { server.serve(kConfigPath, testsupport::Reply::json(config.dump())); }

  Json manifestJson(const std::string& version, const std::vector<std::string>& arguments = {}) {
    Json list = Json::array();
    for (const auto& f : files)
      list.push_back({{"path", f.path},
                      {"size", f.bytes.size()},
                      {"sha256", testsupport::sha256_hex(f.bytes)},
                      {"required", true},
                      {"critical", f.critical}});
    return {{"schemaVersion", 1},
            {"version", version},
            {"generatedAt", "2026-12-01T10:00:00Z"},
            {"baseUrl", server.url("/client/files/")},
            {"launcherMinVersion", "1.0.0"},
            {"game", {{"executable", "bin/game"}, {"arguments", arguments}}},
            {"preserve", Json::array()},
            {"ignore", Json::array()},
            {"files", list}};
  }

  void serveClient(const std::string& version, const std::string& path = kManifestPath) {
    for (const auto& f : files) server.serve("/client/files/" + f.path, testsupport::Reply::ok(f.bytes));
    server.serve(path, testsupport::Reply::json(manifestJson(version).dump()));
  }

  buildidentity::Identity identity() {
    buildidentity::Metadata meta{.GameSlug = slug, .ConfigURL = server.url(kConfigPath)};
    if (slug == "eldmar-brimvale") {
      meta.ProductName = "Eldmar Brimvale";
      meta.DisplayName = "Eldmar: Brimvale";
    }
    auto id = buildidentity::New(meta);
    EXPECT_TRUE(id) << id.error().text();
    return *id;
  }

  std::unique_ptr<App> makeApp(Options options = {}) {
    auto app = std::make_unique<App>("1.0.3", identity(), std::move(options));
    app->Startup({.events = &sink, .folder_picker = nullptr});
    return app;
  }

  fs::path storage() const { return dir / "local" / (identity_storage()); }
  std::string identity_storage() const {
    return slug == "eldmar-brimvale" ? "Eldmar Brimvale Launcher" : "eldmar-quellmoor Launcher";
  }
  fs::path install() const { return dir / "local/Eldmar Brimvale (eldmar-brimvale)"; }
  Json configJson() const { return Json::parse(testsupport::read_file(storage() / "config.json")); }
  void installClient() {
    for (const auto& f : files) testsupport::write_file(install() / f.path, f.bytes);
  }
};

}  // namespace launcher::app
