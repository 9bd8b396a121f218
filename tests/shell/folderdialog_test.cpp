// The folder dialog's output becomes a folder path.
#include <gtest/gtest.h>

#include <string>

#include "platform/folderdialog.hpp"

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

}  // namespace
}  // namespace launcher
