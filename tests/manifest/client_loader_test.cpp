#include <filesystem>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "core/manifest/client_loader.hpp"
#include "net/http.hpp"
#include "support/test_server.hpp"
#include "support/test_support.hpp"

namespace launcher::manifest {
namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

std::string manifest_doc(const std::string& version) {
  nlohmann::json doc = {
      {"schemaVersion", 1},
      {"version", version},
      {"generatedAt", "2025-03-01T18:04:05Z"},
      {"baseUrl", "https://cdn.example.net/client/"},
      {"launcherMinVersion", "1.0.0"},
      {"game", {{"executable", "game.exe"}, {"arguments", {"-a"}}}},
      {"preserve", nlohmann::json::array()},
      {"ignore", nlohmann::json::array()},
      {"files", {{{"path", "game.exe"}, {"size", 3}, {"sha256", std::string(64, 'b')}}}},
  };
  // Indented, so a byte-for-byte copy is told apart from a re-encoding.
  return doc.dump(2) + "\n";
}

class ClientLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { net::set_development_ca_file(server.ca_file()); }
  void TearDown() override { net::set_development_ca_file(""); }

  ClientLoader loader(const std::string& path, std::string cache) {
    return NewClientLoader(server.url(path), std::move(cache), {WithTimeout(3s)});
  }
  std::string cache_file() const { return (dir / "cache/client-manifest.json").string(); }

  testsupport::TestServer server;
  testsupport::TempDir dir;
};

TEST_F(ClientLoaderTest, FetchedDocumentIsCachedByteForByte) {
  const std::string doc = manifest_doc("2.0.0");
  server.serve("/m.json", Reply::json(doc));
  auto loaded = loader("/m.json", cache_file()).Load();
  ASSERT_TRUE(loaded) << loaded.error().TechnicalMessage;
  EXPECT_EQ(loaded->Source, "remote");
  EXPECT_EQ(loaded->Manifest.Version, "2.0.0");
  EXPECT_EQ(loaded->Manifest.Game.Arguments, std::vector<std::string>{"-a"});
  EXPECT_EQ(testsupport::read_file(cache_file()), doc);
#ifndef _WIN32  // Windows files have no mode bits
  auto perms = std::filesystem::status(cache_file()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0644));
#endif
  auto req = server.requests("/m.json").at(0);
  EXPECT_EQ(req.method, "GET");
}

TEST_F(ClientLoaderTest, FollowsRedirectsAndDecodesCompressedBodies) {
  Reply gz = Reply::json(manifest_doc("3.1.0"));
  gz.gzip = true;
  server.serve("/real.json", gz);
  server.serve("/m.json", Reply::redirect(server.url("/real.json")));
  auto loaded = loader("/m.json", cache_file()).Load();
  ASSERT_TRUE(loaded) << loaded.error().TechnicalMessage;
  EXPECT_EQ(loaded->Manifest.Version, "3.1.0");
  EXPECT_EQ(testsupport::read_file(cache_file()), manifest_doc("3.1.0"));
}

TEST_F(ClientLoaderTest, FallsBackToTheCacheWhenTheServerFails) {
  testsupport::write_file(cache_file(), manifest_doc("1.0.0"));
  struct Case {
    const char* name;
    Reply reply;
  };
  std::string huge = manifest_doc("9.9.9");
  huge.insert(huge.size() - 2, std::string(kMaxClientManifestBytes, ' '));
  nlohmann::json invalid = nlohmann::json::parse(manifest_doc("9.9.9"));
  invalid["files"] = nlohmann::json::array();
  const Case cases[] = {
      {"404", Reply::status_only(404)},
      {"503", Reply::status_only(503, manifest_doc("9.9.9"))},
      {"not json", Reply::ok("<html>")},
      {"fails validation", Reply::json(invalid.dump())},
      {"over 4 MiB", Reply::json(huge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/m.json", c.reply);
    auto loaded = loader("/m.json", cache_file()).Load();
    ASSERT_TRUE(loaded) << loaded.error().TechnicalMessage;
    EXPECT_EQ(loaded->Source, "cache");
    EXPECT_EQ(loaded->Manifest.Version, "1.0.0");
    // A document that was refused never replaces the good copy.
    EXPECT_EQ(testsupport::read_file(cache_file()), manifest_doc("1.0.0"));
  }
}

TEST_F(ClientLoaderTest, BodiesAreCutAtFourMebibytes) {
  // Padding inside the object, so the cut falls before its closing brace.
  auto padded = [](std::size_t total) {
    std::string doc = manifest_doc("5.0.0");
    doc.pop_back();  // the closing brace is the last byte
    std::size_t brace = doc.rfind('}');
    doc.insert(brace, std::string(total - doc.size(), ' '));
    return doc;
  };
  server.serve("/m.json", Reply::json(padded(kMaxClientManifestBytes)));
  auto at_cap = loader("/m.json", "").Load();
  ASSERT_TRUE(at_cap) << at_cap.error().TechnicalMessage;
  EXPECT_EQ(at_cap->Manifest.Version, "5.0.0");

  server.serve("/m.json", Reply::json(padded(kMaxClientManifestBytes + 1)));
  auto over = loader("/m.json", cache_file()).Load();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().TechnicalMessage.rfind("client manifest failed: [json.exception.parse_error", 0), 0u)
      << over.error().TechnicalMessage;
}

TEST_F(ClientLoaderTest, ReportsBothFailuresWithoutCache) {
  server.serve("/m.json", Reply::status_only(404));
  auto loaded = loader("/m.json", cache_file()).Load();
  ASSERT_FALSE(loaded);
  const auto& err = loaded.error();
  EXPECT_EQ(err.Code, "CLIENT_MANIFEST_UNAVAILABLE");
  EXPECT_EQ(err.Title, "Client manifest unavailable");
  EXPECT_EQ(err.SuggestedAction, "Retry");
  EXPECT_TRUE(err.Recoverable);
  const std::string prefix = "client manifest failed: unexpected status code 404; cache failed: ";
  ASSERT_EQ(err.TechnicalMessage.rfind(prefix, 0), 0u) << err.TechnicalMessage;
  EXPECT_NE(err.TechnicalMessage.find(cache_file()), std::string::npos) << err.TechnicalMessage;
}

TEST_F(ClientLoaderTest, AnInvalidCacheReadsAsItsRule) {
  nlohmann::json invalid = nlohmann::json::parse(manifest_doc("1.0.0"));
  invalid["files"] = nlohmann::json::array();
  testsupport::write_file(cache_file(), invalid.dump());
  auto loaded = NewClientLoader("  ", cache_file()).Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().TechnicalMessage,
            "client manifest failed: client manifest URL is empty; cache failed: files must not be empty");
}

TEST_F(ClientLoaderTest, CacheWriteFailureFailsTheLoad) {
  server.serve("/m.json", Reply::json(manifest_doc("2.0.0")));
  testsupport::write_file(dir / "blocker", "a file where the cache folder should be");
  auto loaded = loader("/m.json", (dir / "blocker/cache/client-manifest.json").string()).Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Code, "CLIENT_MANIFEST_UNAVAILABLE");
  EXPECT_EQ(loaded.error().TechnicalMessage.rfind("could not write client manifest cache: ", 0), 0u)
      << loaded.error().TechnicalMessage;
}

// A cache write that cannot be finished (the process may not write past 64 bytes, as with a full
// disk) fails the load and keeps the last good copy for the next offline start.
TEST_F(ClientLoaderTest, CacheWriteCutShortKeepsTheLastGoodCopy) {
  LAUNCHER_SKIP_ON_WINDOWS("a full disk is played by a per-process file size limit (RLIMIT_FSIZE)");
  testsupport::write_file(cache_file(), manifest_doc("1.0.0"));
  server.serve("/m.json", Reply::json(manifest_doc("2.0.0")));
  std::expected<LoadedManifest, errors::UserFacingError> loaded;
  testsupport::with_file_size_limit(64, [&] { loaded = loader("/m.json", cache_file()).Load(); });
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().TechnicalMessage.rfind("could not write client manifest cache: ", 0), 0u);
  EXPECT_EQ(testsupport::read_file(cache_file()), manifest_doc("1.0.0"));
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(cache_file()).parent_path())) {
    EXPECT_EQ(entry.path(), std::filesystem::path(cache_file())) << "left behind: " << entry.path();
  }
}

TEST_F(ClientLoaderTest, BlankCachePathSkipsTheCache) {
  server.serve("/m.json", Reply::json(manifest_doc("2.0.0")));
  auto loaded = loader("/m.json", "").Load();
  ASSERT_TRUE(loaded) << loaded.error().TechnicalMessage;
  EXPECT_EQ(loaded->Source, "remote");
}

TEST_F(ClientLoaderTest, CancellationFallsBackToTheCache) {
  testsupport::write_file(cache_file(), manifest_doc("1.0.0"));
  Reply slow = Reply::json(manifest_doc("2.0.0"));
  slow.delay = 2s;
  server.serve("/m.json", slow);
  std::stop_source stop;
  stop.request_stop();
  auto start = std::chrono::steady_clock::now();
  auto loaded = loader("/m.json", cache_file()).Load(stop.get_token());
  ASSERT_TRUE(loaded) << loaded.error().TechnicalMessage;
  EXPECT_EQ(loaded->Source, "cache");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

}  // namespace
}  // namespace launcher::manifest
