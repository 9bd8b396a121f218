// The Windows halves of the file layer with the paths players have: folders named in any script,
// paths longer than the classic 260-character limit, and SHA-256 on the system's BCrypt.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config/config.hpp"
#include "core/verifier/sha256.hpp"
#include "platform/durable_file.hpp"
#include "platform/filescan.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards; its path as UTF-8 text.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    path_ = fs::path(base) / (L"launcher-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(fs::path(L"\\\\?\\" + path_.wstring()), ec);
  }
  std::string text() const { return platform::path_text(path_); }

 private:
  fs::path path_;
};

const std::string kJose = "J\xC3\xB6s\xC3\xA9\xE4\xB8\x96";  // "Jösé世"

TEST(WindowsFiles, NonAsciiFolderThroughEveryFileCall) {
  TempFolder tmp;
  const std::string dir = tmp.text() + "\\" + kJose + "\\data";
  ASSERT_TRUE(platform::make_dirs(dir));
  const std::string file = dir + "\\" + kJose + ".txt";
  ASSERT_TRUE(platform::write_file_atomic(file, "abc"));
  // The folder carries its real name on disk, not a garbled one.
  EXPECT_TRUE(fs::exists(fs::path(L"\\\\?\\" + platform::to_path(tmp.text()).wstring()) / L"J\u00f6s\u00e9\u4e16" / L"data"));
  auto read = platform::read_file(file, 100);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "abc");
  auto hash = verifier::HashFile(file);
  ASSERT_TRUE(hash) << hash.error().text();
  EXPECT_EQ(*hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(platform::rename_file(file, dir + "\\renamed.txt"));
  EXPECT_EQ(platform::exists(file).value_or(true), false);
  EXPECT_EQ(platform::exists(dir + "\\renamed.txt").value_or(false), true);
  // The text of a path built from the folder comes back as the same UTF-8.
  EXPECT_EQ(platform::path_text(platform::to_path(dir) / "x"), dir + "\\x");

  config::LocalConfig cfg = config::DefaultLocalConfig();
  cfg.InstallPath = dir;
  const std::string cfg_file = tmp.text() + "\\" + kJose + "\\config.json";
  ASSERT_TRUE(config::SaveLocalConfig(cfg_file, cfg));
  auto loaded = config::LoadLocalConfigWithDefaults(cfg_file, config::DefaultLocalConfig());
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->InstallPath, dir);
}

TEST(WindowsFiles, PathsLongerThanTheClassicLimit) {
  TempFolder tmp;
  std::string dir = tmp.text();
  while (dir.size() < 400) dir += "\\" + std::string(40, 'd') + kJose;
  ASSERT_TRUE(platform::make_dirs(dir)) << dir.size();
  const std::string file = dir + "\\client.bin";
  ASSERT_GT(file.size(), 260u);
  ASSERT_TRUE(platform::write_file_atomic(file, "long"));
  EXPECT_EQ(platform::read_file(file, 100).value_or(""), "long");
  EXPECT_EQ(verifier::HashFile(file).value_or(""), verifier::Sha256Hex("long"));
  auto out = platform::OutputFile::open(platform::to_path(file + ".part"), platform::OpenMode::Truncate);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->write(std::string_view("part")));
  ASSERT_TRUE(out->close());
  ASSERT_TRUE(platform::rename_file(file + ".part", file));
  EXPECT_EQ(platform::read_file(file, 100).value_or(""), "part");
  auto status = platform::stat_path(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size, 4);
  // The walk reaches the file at the bottom, named by its path below the root.
  std::string found;
  EXPECT_TRUE(platform::walk_until(tmp.text(), [&](std::string_view rel, bool) {
    if (!rel.ends_with("/client.bin")) return false;
    found = rel;
    return true;
  }));
  EXPECT_EQ(tmp.text() + "\\" + found, [&] {
    std::string s = file;
    for (char& c : s) c = c == '\\' ? '/' : c;
    return tmp.text() + "\\" + s.substr(tmp.text().size() + 1);
  }());
}

TEST(WindowsFiles, Sha256OnBcrypt) {
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  verifier::Sha256 reused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(verifier::Sha256Hex(c.data), c.hex);
    // Fed in pieces, and again on a hasher that finished before.
    for (std::size_t at = 0; at < c.data.size(); at += 4099) reused.update(std::string_view(c.data).substr(at, 4099));
    EXPECT_EQ(reused.final_hex(), c.hex);
  }
}

}  // namespace
}  // namespace launcher
