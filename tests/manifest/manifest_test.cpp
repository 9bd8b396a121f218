#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/manifest/manifest.hpp"

namespace launcher::manifest {
namespace {

const std::string kHash(64, 'a');

ClientManifest valid_manifest() {
  ClientManifest m;
  m.SchemaVersion = 1;
  m.Version = "1.4.0";
  m.GeneratedAt = "2025-03-01T18:04:05Z";
  m.BaseURL = "https://cdn.example.net/client/";
  m.LauncherMinVersion = "1.0.0";
  m.Game.Executable = "bin/game.exe";
  m.Files = {{.Path = "bin/game.exe", .Size = 10, .SHA256 = kHash}};
  return m;
}

TEST(SafeRelativePath, Table) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"game.exe", true},
      {"data/maps/a.bin", true},
      {"  data/x.bin  ", true},  // only the stripped text is judged
      {"\tdata/x.bin\n", true},
      {"a b/c d.txt", true},
      {"..a/b", true},
      {"a/..b", true},
      {"...", true},
      {".config/a", true},
      {"", false},
      {"   ", false},
      {".", false},
      {"..", false},
      {"../a", false},
      {"a/../b", false},
      {"a/..", false},
      {"./a", false},
      {"a/./b", false},
      {"a/.", false},
      {"a//b", false},
      {"a/", false},
      {"/etc/passwd", false},
      {"a\\b", false},
      {"..\\a", false},
      {"C:/game.exe", false},
      {"c:game.exe", false},
      {"https://x/y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe);
  }
  // Depth and length: 256 folders and 4,096 bytes are the most accepted.
  auto deep = [](std::size_t folders) {
    std::string p;
    for (std::size_t i = 0; i < folders; ++i) p += "d/";
    return p + "f";
  };
  EXPECT_TRUE(IsSafeRelativePath(deep(256)));
  EXPECT_FALSE(IsSafeRelativePath(deep(257)));
  EXPECT_FALSE(IsSafeRelativePath(deep(40'000)));
  EXPECT_TRUE(IsSafeRelativePath(std::string(4096, 'n')));
  EXPECT_FALSE(IsSafeRelativePath(std::string(4097, 'n')));
}

TEST(CleanSlashPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"a//b", "a/b"},   {"./a/", "a"},     {"a/../..", ".."}, {"../../a", "../../a"},
      {"/../a", "/a"},   {"/a/b/..", "/a"}, {"a/b/../../c", "c"}, {"//", "/"},     {"a/./b/.", "a/b"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CleanSlashPath(in), out);
  }
}

TEST(RFC3339, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"2025-03-01T18:04:05Z", true},
      {"2025-03-01T18:04:05.123456789-03:00", true},
      {"2025-03-01T18:04:05.5+05:30", true},
      {"2025-03-01T18:04:05.1234567890123Z", true},  // more digits than nanoseconds
      {"2024-02-29T00:00:00Z", true},
      {"2025-03-01 18:04:05Z", false},  // space for T
      {"2025-03-01T18:04:05", false},   // no zone
      {"2025-03-01", false},
      {"2025-02-29T00:00:00Z", false},
      {"2025-13-01T00:00:00Z", false},
      {"2025-03-01T24:00:00Z", false},
      {"2025-03-01T18:04:05.Z", false},
      {"2025-03-01T18:04:05+0300", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsRFC3339(text), ok);
  }
}

TEST(BaseURLRule, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"https://cdn.example.net/client/", true},
      {"HTTPS://cdn.example.net/client/", true},
      {"https://cdn.example.net/", true},
      {"https://127.0.0.1:8443/files/v1/", true},
      {"https://user@cdn.example.net/a/?x=1", true},
      {"https://cdn.example.net", false},          // empty path
      {"https://cdn.example.net/client", false},   // no trailing slash
      {"http://cdn.example.net/client/", false},
      {"https:///client/", false},                 // no host
      {"ftp://cdn.example.net/client/", false},
      {"cdn.example.net/client/", false},
      {"https://cdn.example.net/a%zz/", false},    // broken escape
      {"https://cdn.exa mple.net/a/", false},
      {"https://us%41r:p4ss@cdn.example.net/a/", true},
      {"https://us{e}r@cdn.example.net/a/", false},  // characters no user information may hold
      {"https://us%4@cdn.example.net/a/", false},    // broken escape in the user information
      {"", false},
  };
  for (const auto& [url, ok] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(IsHTTPSURLWithTrailingSlash(url), ok);
  }
}

TEST(FileURL, EscapesEachSegmentAndKeepsSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"bin/game.exe", "bin/game.exe"},
      {"my files/a b.txt", "my%20files/a%20b.txt"},
      {"x#1/y?z;w,v%", "x%231/y%3Fz%3Bw%2Cv%25"},
      {"keep-_.~$&+=@/A9", "keep-_.~$&+=@/A9"},
      {"m\xC3\xBAsica/\xE2\x82\xAC.ogg", "m%C3%BAsica/%E2%82%AC.ogg"},
      {"a'b(c)!*\"", "a%27b%28c%29%21%2A%22"},
  };
  ClientManifest m = valid_manifest();
  for (const auto& [path, escaped] : cases) {
    SCOPED_TRACE(path);
    auto url = m.FileURL({.Path = path, .Size = 1, .SHA256 = kHash});
    ASSERT_TRUE(url) << url.error().TechnicalMessage;
    EXPECT_EQ(*url, std::string("https://cdn.example.net/client/") + escaped);
  }
}

TEST(FileURL, RefusesUnsafePathOrBadBase) {
  ClientManifest m = valid_manifest();
  auto unsafe = m.FileURL({.Path = "../x", .SHA256 = kHash});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().Code, "INVALID_MANIFEST");
  EXPECT_EQ(unsafe.error().TechnicalMessage, "file path is unsafe: ../x");
  m.BaseURL = "http://cdn.example.net/client/";
  auto bad_base = m.FileURL({.Path = "x", .SHA256 = kHash});
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().TechnicalMessage, "baseUrl must be a valid HTTPS URL ending with /");
}

TEST(Validate, ReportsTheFirstBrokenRule) {
  std::string deepPath;
  for (int i = 0; i < 40'000; ++i) deepPath += "d/";
  deepPath += "f";
  const std::string deepMessage = "file path is unsafe: " + deepPath;
  struct Case {
    const char* name;
    std::function<void(ClientManifest&)> change;
    const char* message;  // empty: valid
  };
  const Case cases[] = {
      {"valid", [](ClientManifest&) {}, ""},
      {"empty file", [](ClientManifest& m) { m.Files[0].Size = 0; }, ""},
      {"fraction and offset", [](ClientManifest& m) { m.GeneratedAt = "2025-03-01T18:04:05.25-03:00"; }, ""},
      {"capital scheme", [](ClientManifest& m) { m.BaseURL = "HTTPS://cdn.example.net/c/"; }, ""},
      {"schema", [](ClientManifest& m) { m.SchemaVersion = 2; }, "unsupported schemaVersion"},
      // Several rules broken at once: the first in order decides.
      {"schema before version", [](ClientManifest& m) { m.SchemaVersion = 0, m.Version = ""; },
       "unsupported schemaVersion"},
      {"blank version", [](ClientManifest& m) { m.Version = " \t"; }, "version is required"},
      {"date with space", [](ClientManifest& m) { m.GeneratedAt = "2025-03-01 18:04:05Z"; },
       "generatedAt must be a valid RFC3339 timestamp"},
      {"http base", [](ClientManifest& m) { m.BaseURL = "http://cdn.example.net/c/"; },
       "baseUrl must be a valid HTTPS URL ending with /"},
      {"base without slash", [](ClientManifest& m) { m.BaseURL = "https://cdn.example.net/c"; },
       "baseUrl must be a valid HTTPS URL ending with /"},
      {"min version", [](ClientManifest& m) { m.LauncherMinVersion = ""; }, "launcherMinVersion is required"},
      {"executable", [](ClientManifest& m) { m.Game.Executable = "../game.exe"; },
       "game.executable is unsafe or empty"},
      {"no executable", [](ClientManifest& m) { m.Game.Executable = ""; }, "game.executable is unsafe or empty"},
      {"no files", [](ClientManifest& m) { m.Files.clear(); }, "files must not be empty"},
      {"unsafe file", [](ClientManifest& m) { m.Files.push_back({.Path = "a\\b", .SHA256 = kHash}); },
       "file path is unsafe: a\\b"},
      {"negative size", [](ClientManifest& m) { m.Files.push_back({.Path = "x.bin", .Size = -1, .SHA256 = kHash}); },
       "file size must not be negative: x.bin"},
      {"upper-case hash",
       [](ClientManifest& m) { m.Files.push_back({.Path = "x.bin", .SHA256 = std::string(64, 'A')}); },
       "sha256 must be lowercase hex with 64 characters: x.bin"},
      {"short hash", [](ClientManifest& m) { m.Files.push_back({.Path = "x.bin", .SHA256 = "abc"}); },
       "sha256 must be lowercase hex with 64 characters: x.bin"},
      {"first bad file decides",
       [](ClientManifest& m) {
         m.Files.push_back({.Path = "a.bin", .Size = -5, .SHA256 = kHash});
         m.Files.push_back({.Path = "/b.bin", .SHA256 = kHash});
       },
       "file size must not be negative: a.bin"},
      {"40,000 folders deep", [&](ClientManifest& m) { m.Files.push_back({.Path = deepPath, .SHA256 = kHash}); },
       deepMessage.c_str()},
      {"same path twice", [](ClientManifest& m) { m.Files.push_back(m.Files[0]); },
       "file path is listed twice: bin/game.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientManifest m = valid_manifest();
    c.change(m);
    auto result = m.Validate();
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(result) << result.error().TechnicalMessage;
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().TechnicalMessage, c.message);
    EXPECT_EQ(result.error().Code, "INVALID_MANIFEST");
    EXPECT_EQ(result.error().Title, "Invalid manifest");
    EXPECT_FALSE(result.error().Recoverable);
  }
}

// A large client is checked on several threads, in shares of the list: the file reported must still
// be the first one breaking a rule, wherever the shares end, and a file's own rules come before the
// comparison of its path with the others.
TEST(Validate, LargeClientsReportTheFirstBrokenRuleToo) {
  constexpr int kFiles = 20'000;
  auto path = [](int i) { return "d" + std::to_string(i % 17) + "/f" + std::to_string(i); };
  struct Case {
    const char* name;
    std::function<void(ClientManifest&)> change;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {"valid", [](ClientManifest&) {}, ""},
      {"listed twice before a bad hash",
       [&](ClientManifest& m) {
         m.Files[12'000].Path = path(100);
         m.Files[15'000].SHA256 = "x";
       },
       "file path is listed twice: " + path(100)},
      {"bad size before a path listed twice",
       [&](ClientManifest& m) {
         m.Files[12'000].Size = -1;
         m.Files[15'000].Path = path(100);
       },
       "file size must not be negative: " + path(12'000)},
      {"bad hash in the first share, bad path in the last",
       [&](ClientManifest& m) {
         m.Files[19'999].Path = "/abs";
         m.Files[4'999].SHA256 = "x";
       },
       "sha256 must be lowercase hex with 64 characters: " + path(4'999)},
      {"first file of a later share",
       [&](ClientManifest& m) { m.Files[kFiles / 2].Path = "a/../b"; }, "file path is unsafe: a/../b"},
      {"the last file", [&](ClientManifest& m) { m.Files[kFiles - 1].Size = -3; },
       "file size must not be negative: " + path(kFiles - 1)},
      {"listed twice and a bad hash on one file",
       [&](ClientManifest& m) {
         m.Files[9'000].Path = path(1);
         m.Files[9'000].SHA256 = "x";
       },
       "sha256 must be lowercase hex with 64 characters: " + path(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientManifest m = valid_manifest();
    m.Files.clear();
    for (int i = 0; i < kFiles; ++i) m.Files.push_back({.Path = path(i), .Size = i, .SHA256 = kHash});
    c.change(m);
    auto result = m.Validate();
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().TechnicalMessage;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().TechnicalMessage, c.message);
    }
  }
}

TEST(ManifestJSON, EncodesKeysAndLeavesOutEmptyOptionalText) {
  ClientManifest m = valid_manifest();
  nlohmann::json j = m;
  EXPECT_FALSE(j.contains("channel"));
  EXPECT_FALSE(j.contains("patchNotes"));
  for (const char* key : {"schemaVersion", "version", "generatedAt", "baseUrl", "launcherMinVersion", "game",
                          "preserve", "ignore", "files"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["preserve"], nlohmann::json::array());
  EXPECT_EQ(j["files"][0], (nlohmann::json{{"path", "bin/game.exe"}, {"size", 10}, {"sha256", kHash},
                                            {"required", false}, {"critical", false}}));
  m.Channel = "beta";
  m.PatchNotes = "Fixes";
  m.Game.Arguments = {"-windowed"};
  m.Ignore = {"logs/**"};
  m.Files[0].Critical = true;
  nlohmann::json full = m;
  EXPECT_EQ(full["channel"], "beta");
  EXPECT_EQ(full["patchNotes"], "Fixes");
  auto back = full.get<ClientManifest>();
  EXPECT_EQ(nlohmann::json(back), full);
  // The ordered form keeps the document's natural key order.
  nlohmann::ordered_json ordered = m;
  EXPECT_EQ(ordered.begin().key(), "schemaVersion");
  EXPECT_EQ((--ordered.end()).key(), "files");
}

TEST(ManifestJSON, ParseIgnoresUnknownKeysAndRefusesWrongTypes) {
  nlohmann::json doc = valid_manifest();
  doc["extra"] = {{"x", 1}};
  doc["files"][0]["mirror"] = "elsewhere";
  auto parsed = ParseClientManifest(doc.dump());
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->Files[0].Path, "bin/game.exe");

  doc["files"][0]["size"] = "10";
  EXPECT_FALSE(ParseClientManifest(doc.dump()));
  doc["files"][0]["size"] = 1.5;
  EXPECT_FALSE(ParseClientManifest(doc.dump()));
  EXPECT_FALSE(ParseClientManifest("[1,2]"));
  EXPECT_FALSE(ParseClientManifest("{\"schemaVersion\":1"));

  // Null stands for an absent value, so the rules name what is missing.
  auto null_file = ParseClientManifest(R"({"schemaVersion":1,"version":"1","generatedAt":"2025-03-01T00:00:00Z",)"
                                       R"("baseUrl":"https://c.example/f/","launcherMinVersion":"1",)"
                                       R"("game":{"executable":"g"},"files":[null]})");
  ASSERT_FALSE(null_file);
  EXPECT_EQ(null_file.error().text(), "file path is unsafe: ");
  auto null_doc = ParseClientManifest("null");
  ASSERT_FALSE(null_doc);
  EXPECT_EQ(null_doc.error().text(), "unsupported schemaVersion");

  // A validation failure reads as the rule's own text.
  doc = valid_manifest();
  doc["files"] = nlohmann::json::array();
  auto invalid = ParseClientManifest(doc.dump());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "files must not be empty");
}

TEST(TrimSpace, StripsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\n a b \r\v\f"), "a b");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break and ideographic spaces
  EXPECT_EQ(TrimSpace("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");  // an overlong space is not white space
}

}  // namespace
}  // namespace launcher::manifest
