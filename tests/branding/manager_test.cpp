#include <gtest/gtest.h>

#include "branding_fixture.hpp"
#include "core/branding/manifest.hpp"

namespace launcher::branding {
namespace {

using remoteconfig::UIAsset;
using remoteconfig::UIConfig;
using testing::Jpeg;
using testing::Png;

class Sync : public testing::BrandingTest {};

TEST_F(Sync, DownloadsVerifiesRecordsAndReusesImages) {
  const std::string logo = Png(300, 100, 500);
  const std::string background = Jpeg(1280, 720, 900);
  UIConfig ui;
  ui.background_effect = {"Snow", "#ABCDEF", "#FFFFFF"};
  ui.logo = publish("/logo.png", logo, "image/png", 300, 100);
  ui.background = publish("/bg.jpg", background, "image/jpeg", 1280, 720);
  // Letter case of the remote hash does not matter; the file name is always lower case.
  for (auto& c : ui.logo->sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto first = manager.Sync({}, ui);
  ASSERT_FALSE(first.error) << first.error->text();
  EXPECT_EQ(first.resolved, (Resolved{{"none", "#abcdef", "#ffffff"}, "/runtime-branding/logo",
                                      "/runtime-branding/background"}));
  const std::string logo_file = "logo-" + testsupport::sha256_hex(logo) + ".png";
  const std::string bg_file = "background-" + testsupport::sha256_hex(background) + ".jpg";
  EXPECT_EQ(files(), (std::vector<std::string>{bg_file, logo_file, "manifest.json"}));
  EXPECT_EQ(testsupport::read_file(manifest_path),
            R"({"backgroundEffect":{"type":"none","color":"#abcdef","secondaryColor":"#ffffff"},)"
            R"("logo":{"fileName":")" + logo_file + R"(","sha256":")" + ui.logo->sha256 +
                R"(","contentType":"image/png","size":500,"width":300,"height":100},)"
                R"("background":{"fileName":")" + bg_file + R"(","sha256":")" + ui.background->sha256 +
                R"(","contentType":"image/jpeg","size":900,"width":1280,"height":720}})");
  EXPECT_EQ(std::filesystem::status(dir / "cache/branding" / logo_file).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Unchanged images are checked from disk, not downloaded again, even with the hash's case flipped.
  auto lower_ui = ui;
  lower_ui.logo->sha256 = testsupport::sha256_hex(logo);
  auto second = manager.Sync({}, lower_ui);
  EXPECT_FALSE(second.error);
  EXPECT_EQ(server.request_count("/logo.png"), 1u);
  EXPECT_EQ(server.request_count("/bg.jpg"), 1u);
  EXPECT_EQ(manager.Current(), first.resolved);
  EXPECT_EQ(get("/runtime-branding/logo"), std::make_pair(200, logo));
}

TEST_F(Sync, FailedLogoUpdateKeepsServingTheOldLogo) {
  const std::string old_logo = Png(200, 80, 400, 1);
  UIConfig ui;
  ui.logo = publish("/logo-v1.png", old_logo, "image/png", 200, 80);
  ASSERT_FALSE(manager.Sync({}, ui).error);

  // The new logo's description names a new hash, but the server's file is longer than the size it
  // announces.
  const std::string new_logo = Png(200, 80, 450, 2);
  ui.logo = publish("/logo-v2.png", new_logo + "trailing", "image/png", 200, 80);
  ui.logo->sha256 = testsupport::sha256_hex(new_logo);
  ui.logo->size = static_cast<std::int64_t>(new_logo.size());
  auto synced = manager.Sync({}, ui);
  ASSERT_TRUE(synced.error);
  EXPECT_EQ(synced.error->text(), "logo: invalid branding size");
  EXPECT_EQ(synced.resolved.logo_path, "/runtime-branding/logo");

  auto res = manager.Serve({.method = "GET", .path = "/runtime-branding/logo", .headers = {}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("Content-Type"), "image/png");
  EXPECT_EQ(body_of(*res), old_logo);
}

TEST_F(Sync, EveryCheckFailsWithItsMessageAndKeepsTheCachedImage) {
  const std::string good = Png(64, 32, 300, 1);
  UIConfig ui;
  ui.logo = publish("/good.png", good, "image/png", 64, 32);
  ASSERT_FALSE(manager.Sync({}, ui).error);

  const std::string fresh = Png(64, 32, 320, 2);
  testsupport::Reply cut = testsupport::Reply::ok(fresh, "image/png");
  cut.cut_after = 100;
  server.serve("/cut.png", cut);
  struct Case {
    const char* name;
    std::function<void(UIAsset&)> change;
    const char* error;
    bool requested;  // whether the check needs the download
  };
  const Case cases[] = {
      {"http url", [](UIAsset& a) { a.url.replace(0, 5, "http"); }, "logo: invalid branding metadata", false},
      {"webp", [](UIAsset& a) { a.content_type = "image/webp"; }, "logo: invalid branding metadata", false},
      {"too many pixels", [](UIAsset& a) { a.width = 40'000'001; a.height = 1; }, "logo: invalid branding metadata", false},
      {"size above the limit", [](UIAsset& a) { a.size = kLogoMaxBytes + 1; }, "logo: invalid branding metadata", false},
      {"short hash", [](UIAsset& a) { a.sha256.pop_back(); }, "logo: invalid branding metadata", false},
      {"zero size", [](UIAsset& a) { a.size = 0; }, "logo: invalid branding metadata", false},
      {"not found", [](UIAsset& a) { a.url += "-missing"; }, "logo: unexpected status 404", true},
      {"shorter body", [](UIAsset& a) { a.size += 1; }, "logo: invalid branding size", true},
      {"connection cut", [this](UIAsset& a) { a.url = server.url("/cut.png"); }, "logo: invalid branding size", true},
      {"other bytes", [](UIAsset& a) { a.sha256 = std::string(64, 'a'); }, "logo: branding sha256 mismatch", true},
      {"other dimensions", [](UIAsset& a) { a.width = 65; }, "logo: invalid branding image", true},
      {"png as jpeg", [](UIAsset& a) { a.content_type = "image/jpeg"; }, "logo: branding content type mismatch", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UIConfig next = ui;
    next.logo = publish("/fresh.png", fresh, "image/png", 64, 32);
    c.change(*next.logo);
    server.clear_requests();
    auto synced = manager.Sync({}, next);
    ASSERT_TRUE(synced.error);
    EXPECT_EQ(synced.error->text(), c.error);
    EXPECT_EQ(server.requests().empty(), !c.requested);
    EXPECT_EQ(synced.resolved.logo_path, "/runtime-branding/logo");
    EXPECT_EQ(get("/runtime-branding/logo"), std::make_pair(200, good));
  }
}

TEST_F(Sync, BackgroundSizeLimitIsInclusive) {
  const std::string exact = Png(2000, 1000, static_cast<std::size_t>(kBackgroundMaxBytes), 1);
  UIConfig ui;
  ui.background = publish("/exact.png", exact, "image/png", 2000, 1000);
  auto accepted = manager.Sync({}, ui);
  ASSERT_FALSE(accepted.error) << accepted.error->text();
  EXPECT_EQ(accepted.resolved.background_path, "/runtime-branding/background");

  // One byte more than the limit, described as if it were within it: the body read stops there.
  const std::string over = Png(2000, 1000, static_cast<std::size_t>(kBackgroundMaxBytes) + 1, 2);
  ui.background = publish("/over.png", over, "image/png", 2000, 1000);
  ui.background->size = kBackgroundMaxBytes;
  auto refused = manager.Sync({}, ui);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->text(), "background: invalid branding size");
  EXPECT_EQ(get("/runtime-branding/background").second, exact);
}

TEST_F(Sync, RemovedAssetsLeaveTheManifestAndOldLogosAreDeleted) {
  UIConfig ui;
  ui.logo = publish("/l1.png", Png(10, 10, 200, 1), "image/png", 10, 10);
  ui.background = publish("/b1.png", Png(20, 20, 200, 2), "image/png", 20, 20);
  ASSERT_FALSE(manager.Sync({}, ui).error);
  const auto first_files = files();

  // A second logo replaces the first file; a stray logo file goes too, other files stay.
  testsupport::write_file(dir / "cache/branding/logo-stray.png", "x");
  testsupport::write_file(dir / "cache/branding/notes.txt", "x");
  ui.logo = publish("/l2.png", Png(10, 10, 210, 3), "image/png", 10, 10);
  ASSERT_FALSE(manager.Sync({}, ui).error);
  auto now = files();
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const std::string& f) { return f.starts_with("logo-"); }), 1);
  EXPECT_NE(std::find(now.begin(), now.end(), "notes.txt"), now.end());

  ui.logo.reset();
  ui.background->url = "  ";
  auto synced = manager.Sync({}, ui);
  EXPECT_FALSE(synced.error);
  EXPECT_EQ(synced.resolved.logo_path, "");
  EXPECT_EQ(synced.resolved.background_path, "");
  now = files();
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const std::string& f) { return f.starts_with("logo-"); }), 0);
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [](const std::string& f) { return f.starts_with("background-"); }),
            1);
  EXPECT_EQ(get("/runtime-branding/logo").first, 404);
}

TEST_F(Sync, UnwritableFolderReportsTheSystemErrorPerAsset) {
  testsupport::write_file(dir / "blocker", "x");
  Manager blocked((dir / "blocker/branding").string(), (dir / "blocker/branding/manifest.json").string(), http,
                  std::chrono::seconds(3));
  UIConfig ui;
  ui.logo = publish("/l.png", Png(10, 10), "image/png", 10, 10);
  auto synced = blocked.Sync({}, ui);
  ASSERT_TRUE(synced.error);
  EXPECT_TRUE(synced.error->text().starts_with("logo: ")) << synced.error->text();
  // The logo error and the manifest error, one per line.
  EXPECT_NE(synced.error->text().find('\n'), std::string::npos) << synced.error->text();
  EXPECT_EQ(synced.resolved.logo_path, "");
}

TEST_F(Sync, CurrentDropsImagesThatNoLongerMatchTheirRecord) {
  UIConfig ui;
  ui.background_effect.type = "ashes";
  ui.logo = publish("/l.png", Png(10, 10, 200, 1), "image/png", 10, 10);
  ui.background = publish("/b.png", Png(20, 20, 200, 2), "image/png", 20, 20);
  ASSERT_FALSE(manager.Sync({}, ui).error);
  auto manifest = LoadManifest(manifest_path);
  ASSERT_TRUE(manifest.logo);
  testsupport::write_file(dir / "cache/branding" / manifest.logo->file_name, Png(10, 10, 200, 9));
  auto current = manager.Current();
  EXPECT_EQ(current.background_effect.type, "ashes");
  EXPECT_EQ(current.logo_path, "");
  EXPECT_EQ(current.background_path, "/runtime-branding/background");
}

TEST_F(Sync, ManifestRecordsMustNameBareFiles) {
  UIConfig ui;
  ui.logo = publish("/l.png", Png(10, 10), "image/png", 10, 10);
  ASSERT_FALSE(manager.Sync({}, ui).error);
  auto text = testsupport::read_file(manifest_path);
  auto at = text.find("logo-");
  text.insert(at, "../branding/");
  testsupport::write_file(manifest_path, text);
  EXPECT_FALSE(LoadManifest(manifest_path).logo);
  EXPECT_EQ(manager.Current().logo_path, "");
  EXPECT_EQ(get("/runtime-branding/logo"), std::make_pair(404, std::string("404 page not found")));

  // A manifest that does not parse is an empty cache.
  testsupport::write_file(manifest_path, "{");
  EXPECT_EQ(manager.Current(), (Resolved{{"none", "#4d6bff", "#ffffff"}, "", ""}));
}

}  // namespace
}  // namespace launcher::branding
