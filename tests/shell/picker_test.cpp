// The window's folder picker starts in the nearest folder that exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/gtk/folder_picker.hpp"

namespace launcher {
namespace {

TEST(FolderPicker, StartsInNearestExistingFolder) {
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
