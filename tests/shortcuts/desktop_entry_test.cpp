// Desktop Entry quoting, checked against a table and by reading the written file back with GLib's
// key-file reader and shell-argument parser, the way desktop environments read it.
#include <glib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop.hpp"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, QuotesExecArgumentsAndEscapesStrings) {
  struct Case {
    const char* arg;
    const char* exec;
  } cases[] = {
      {"/opt/game/run", "/opt/game/run"},
      {"/home/a b/run", "\"/home/a b/run\""},
      {"/g/100%", "/g/100%%"},
      {"/g/$HOME", "\"/g/\\$HOME\""},
      {"/g/a\"b", "\"/g/a\\\"b\""},
      {"/g/`x`", "\"/g/\\`x\\`\""},
      {"/g/back\\slash", "\"/g/back\\\\slash\""},
      {"/g/it's", "\"/g/it's\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(desktop_quote_exec_arg(c.arg), c.exec);
  }
  EXPECT_EQ(desktop_escape_string("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
  EXPECT_EQ(desktop_escape_string("  lead mid"), "\\s\\slead mid");
}

std::string read_string(GKeyFile* kf, const char* key) {
  GError* err = nullptr;
  gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, &err);
  if (err) {
    ADD_FAILURE() << key << ": " << err->message;
    g_error_free(err);
    return "";
  }
  std::string out = v;
  g_free(v);
  return out;
}

// Exec as a launcher runs it: %% becomes %, then the line is split by shell rules.
std::vector<std::string> exec_argv(const std::string& exec) {
  std::string expanded;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    expanded += exec[i];
  }
  gint argc = 0;
  gchar** argv = nullptr;
  GError* err = nullptr;
  std::vector<std::string> out;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, &err)) {
    ADD_FAILURE() << exec << ": " << err->message;
    g_error_free(err);
    return out;
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  g_strfreev(argv);
  return out;
}

TEST(DesktopEntry, HostileInstallPathsReadBackExactly) {
  const char* folders[] = {
      "/home/p/Games/Eldmar Brimvale",
      "/home/p/\"quoted\" games",
      "/home/p/$USER/100% ready",
      "/home/p/back\\slash\\`tick`",
      "/home/p/semi;colon & (paren) #hash ~tilde",
      " /lead/space",
  };
  std::string tmpl = (fs::temp_directory_path() / "desktop-entry-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    ShortcutSpec link{.path = (dir / "entry.desktop").string(),
                      .name = "Eldmar: Brimvale (eldmar-brimvale)",
                      .target = std::string(folder) + "/bin/game",
                      .arguments = "",
                      .working_dir = std::string(folder) + "/bin",
                      .icon = std::string(folder) + "/icon.png",
                      .description = "Game\nline"};
    ASSERT_TRUE(write_shortcut(link, {}));
    EXPECT_TRUE((fs::status(link.path).permissions() & fs::perms::owner_exec) != fs::perms::none);
    GKeyFile* kf = g_key_file_new();
    GError* err = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(kf, link.path.c_str(), G_KEY_FILE_NONE, &err))
        << (err ? err->message : "");
    EXPECT_EQ(exec_argv(read_string(kf, "Exec")), std::vector<std::string>{link.target});
    EXPECT_EQ(read_string(kf, "Path"), link.working_dir);
    EXPECT_EQ(read_string(kf, "Icon"), link.icon);
    EXPECT_EQ(read_string(kf, "Name"), link.name);
    EXPECT_EQ(read_string(kf, "Comment"), link.description);
    EXPECT_EQ(read_string(kf, "Type"), "Application");
    g_key_file_free(kf);
  }
  fs::remove_all(dir);
}

TEST(DesktopEntry, WritersOfTheSameShortcutAtOnceAllSucceed) {
  std::string tmpl = (fs::temp_directory_path() / "desktop-entry-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  ShortcutSpec link{.path = (dir / "Game.desktop").string(), .name = "Game", .target = "/opt/game/run"};
  std::atomic<int> failures = 0;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&] {
        for (int i = 0; i < 50; ++i)
          if (!write_shortcut(link, {})) ++failures;
      });
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
  fs::remove_all(dir);
}

TEST(DesktopEntry, EmptyTargetIsRefused) {
  auto st = write_shortcut({.path = "/nonexistent/x.desktop", .target = "  "}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "shortcut target is empty");
}

}  // namespace
}  // namespace launcher::platform
