// The folder dialog's output becomes a folder path; the window's picker starts in the nearest folder
// that exists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folderdialog.hpp"
#include "shell/gtk/folder_picker.hpp"

namespace launcher {
namespace {

TEST(FolderDialog, NormalizeSelectedPath) {
  struct Case {
    std::string output;
    std::string path;
  } cases[] = {
      {"", ""},
      {"\r\n", ""},
      {"C:\\Games\\Eldmar\r\n", "C:\\Games\\Eldmar"},
      {"\xEF\xBB\xBF" "C:\\Users\\Jos\xC3\xA9\\Juegos\r\n", "C:\\Users\\Jos\xC3\xA9\\Juegos"},
      {"\xEF\xBB\xBF\r\n", ""},
      {"\xEF\xBB\xBF", ""},
      // Two bytes are too short to hold a mark and stay as they are.
      {"\xEF\xBB", "\xEF\xBB"},
      {"  /home/player/Games \n", "/home/player/Games"},
      {"D:\\Spiele mit Leerzeichen\\  \r\n", "D:\\Spiele mit Leerzeichen\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(platform::folderdialog::normalizeSelectedPath(c.output), c.path);
  }
}

TEST(FolderDialog, PickerStartsInNearestExistingFolder) {
  auto root = std::filesystem::temp_directory_path() / ("folderpicker-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "Games");
  std::filesystem::create_directories(root / "file-parent");
  { std::ofstream(root / "file-parent" / "a.txt") << "x"; }
  struct Case {
    std::string input;
    std::string start;
  } cases[] = {
      {(root / "Games").string(), (root / "Games").string()},
      {(root / "Games" / "Eldmar" / "Client").string(), (root / "Games").string()},
      {(root / "Games" / ".." / "Games" / "New").string(), (root / "Games").string()},
      {(root / "file-parent" / "a.txt").string(), (root / "file-parent").string()},
      {"", ""},
      {"relative/folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shell::nearest_existing_folder(c.input), c.start);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace launcher
